// A throw-away home for a benchmark's core: a fresh temporary folder that HOME and the XDG data and state
// folders point into.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::bench {

// None when no temporary folder could be made.
inline std::optional<std::filesystem::path> make_temp_home(std::string_view name) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return std::nullopt;
    fs::path root = pattern;
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    return root;
}

}  // namespace orvo::bench
