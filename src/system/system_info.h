// What this PC is called and which operating system it runs, for the `info` operation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvo::system::ops {

// The naming rule: "Windows 10" becomes "Windows 11" from build 22000, and a display version follows in
// parentheses; absent or blank pieces fall back to "Windows" and no correction.
std::string describe_os(std::optional<std::string> product, std::optional<std::string> build,
                        std::optional<std::string> display_version);

// A trimmed computer name, or "this PC".
std::string computer_name(std::optional<std::string> raw);

// The PRETTY_NAME of an os-release text (else NAME and VERSION), or nothing.
std::optional<std::string> os_release_name(std::string_view os_release);

// Host name from gethostname and the description from /etc/os-release; never fails.
std::pair<std::string, std::string> read_system_info();

}  // namespace orvo::system::ops
