// Tool activity labels: the short phrase shown while Claude Code uses a tool ("Reading notes.md"), made from the
// tool's name and input, and the file-name and host helpers that approval texts share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::claude::protocol {

std::string describe_tool_use(std::string_view name, nlohmann::json const& input);
std::string file_name(std::string_view path);
std::optional<std::string> url_host(std::string_view url);

}  // namespace orvo::claude::protocol
