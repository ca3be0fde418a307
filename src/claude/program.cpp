/*
 * Walks a PATH list folder by folder, falls back to the home folder, and answers the first file
 * this process may execute. The environment is read in one outer function, while the search takes
 * its values as arguments and can run on any list. Finding nothing gives an empty optional, not an
 * error.
 */
#include "claude/program.h"

#include <unistd.h>

#include <cstdlib>

namespace orvo::claude {
namespace {

bool is_executable_file(std::filesystem::path const& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // Folders are ruled out here because X_OK on a folder means it may be searched, so they could
    // pass the access test below.
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_var) {
    while (!path_var.empty()) {
        auto colon = path_var.find(':');
        auto dir = path_var.substr(0, colon);
        // Without a colon the rest becomes empty and the loop ends. "/a::/b" gives "/a", an empty
        // entry, then "/b".
        path_var = colon == std::string_view::npos ? std::string_view() : path_var.substr(colon + 1);
        if (dir.empty()) continue;
        auto candidate = std::filesystem::path(dir) / name;
        if (is_executable_file(candidate)) {
            std::error_code ec;
            auto absolute = std::filesystem::absolute(candidate, ec);
            return ec ? candidate : absolute;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> locate_cli_in(std::string_view path_var, std::optional<std::filesystem::path> home) {
    if (auto hit = find_on_path(cli_name, path_var)) return hit;
    if (home && !home->empty()) {
        auto candidate = *home / ".local" / "bin" / cli_name;
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> locate_cli() {
    char const* path = std::getenv("PATH");
    char const* home = std::getenv("HOME");
    return locate_cli_in(path ? path : "", home ? std::optional<std::filesystem::path>(home) : std::nullopt);
}

}  // namespace orvo::claude
