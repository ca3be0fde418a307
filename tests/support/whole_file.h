// Files handed between a test and a process it starts: written whole under a passing name, then renamed into
// place, so a reader that polls for the file never sees it half written.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace orvo::test {

inline void write_text(std::filesystem::path const& path, std::string_view text) {
    static std::atomic<unsigned> written{0};
    std::filesystem::create_directories(path.parent_path());
    auto passing = path;
    passing += ".writing-" + std::to_string(::getpid()) + "-" + std::to_string(++written);
    {
        std::ofstream out(passing, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::filesystem::rename(passing, path);
}

}  // namespace orvo::test
