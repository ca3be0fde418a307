// The program log: one file `Orvo.log` (begun anew past its size limit) plus standard output, UTC stamps.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace orvo::log {

enum class Level { Error, Warn, Info, Debug };

struct Config {
    std::filesystem::path dir;  // the file goes here; empty: standard output only
    bool to_stdout = true;
    std::uint64_t max_bytes = 2'000'000;
    std::string file_name = "Orvo.log";
};

// Starts logging; later calls replace the configuration. Safe to call before any record is written.
void init(Config const& config);
// Flushes and closes the file.
void shutdown();

// One line as it is written: [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message (UTC).
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                        std::string_view message);

void write(Level level, std::string_view target, std::string_view message);

// Tests watch records through an observer; it sees every record at Info and above.
using Observer = std::function<void(Level, std::string_view target, std::string_view message)>;
void set_observer(Observer observer);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    write(Level::Error, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    write(Level::Warn, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    write(Level::Info, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    write(Level::Debug, target, fmt::format(f, std::forward<A>(args)...));
}

}  // namespace orvo::log
