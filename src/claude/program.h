// Where the Claude Code program is: looked up along PATH, else in the profile's ".local/bin".
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvo::claude {

// The executable's file name.
inline constexpr std::string_view cli_name = "claude";

// Looks the program up with the process's own PATH and HOME.
std::optional<std::filesystem::path> locate_cli();

// The first executable file named `name` along a PATH list (empty entries skipped), made absolute.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_var);

// The same with the values given: `path_var` is a PATH list, `home` the profile folder when it is known. A PATH
// hit comes first, then `<home>/.local/bin/claude`; a hit must be a file (links followed) that may be executed.
// Empty PATH entries are skipped: the current folder is searched only when PATH names it.
std::optional<std::filesystem::path> locate_cli_in(std::string_view path_var, std::optional<std::filesystem::path> home);

}  // namespace orvo::claude
