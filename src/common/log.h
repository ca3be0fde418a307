// The program log: one file `Orvo.log` (begun anew past its size limit) plus standard output, UTC stamps.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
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

// A message longer than this is cut, on a character boundary, and ends in "…".
inline constexpr std::size_t max_message_bytes = 4096;
// The message as it is written: ill-formed UTF-8 as U+FFFD, cut past `max_message_bytes`.
std::string printable_message(std::string_view message);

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

namespace orvo::log {

// One record for a run of like events (refused connections, say): the first `burst` are written at once, the
// rest of the run are counted and written as one line with their number when the run's window has passed (at
// the next event, or at `flush`). Safe to call from any thread.
class RunOfRecords {
public:
    using Clock = std::chrono::steady_clock;

    RunOfRecords(Level level, std::string target, Clock::duration window = std::chrono::seconds(60),
                 std::uint32_t burst = 1);
    RunOfRecords(RunOfRecords const&) = delete;
    RunOfRecords& operator=(RunOfRecords const&) = delete;
    // Writes what is still counted.
    ~RunOfRecords();

    void record(std::string_view message, Clock::time_point now = Clock::now());
    // Writes the count of the open run, if any, and ends the run.
    void flush();

private:
    void write_count_locked();

    Level level_;
    std::string target_;
    Clock::duration window_;
    std::uint32_t burst_;
    std::mutex mutex_;
    bool open_ = false;
    std::uint32_t written_ = 0;
    Clock::time_point started_;
    std::uint64_t counted_ = 0;
    std::string last_;
};

}  // namespace orvo::log
