/*
 * Log records become UTC-stamped lines that go to standard output, to one size-limited file, and
 * to an optional observer. Sinks and one cached logger per target live in a shared registry, which
 * init fills and shutdown empties; outside that span a record reaches the observer alone. write
 * cleans the message, fetches the logger under the registry lock, logs after releasing it, then
 * calls the observer under a second lock. RunOfRecords sits on top of write and turns a flood of
 * records into a few lines and a count.
 */
#include "common/log.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/stat.h>

#include <spdlog/details/file_helper.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "common/unicode.h"

namespace orvo::log {
namespace {

char const* level_word(Level level) {
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    }
    return "INFO";
}

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return Level::Error;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::info: return Level::Info;
    // Trace and off land here along with debug.
    default: return Level::Debug;
    }
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    }
    return spdlog::level::info;
}

// Our level words (ERROR, WARN, INFO) in place of spdlog's own.
class LevelWordFlag final : public spdlog::custom_flag_formatter {
public:
    void format(spdlog::details::log_msg const& msg, std::tm const&, spdlog::memory_buf_t& dest) override {
        std::string_view word = level_word(from_spdlog(msg.level));
        dest.append(word.data(), word.data() + word.size());
    }
    // A pattern_formatter clones its custom flags when it is cloned itself, so copies keep these
    // words.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelWordFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag must be added before set_pattern, which compiles the pattern and looks up `*` at
    // that moment. `%n` prints the logger's name, which is the target given to write.
    formatter->add_flag<LevelWordFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    return formatter;
}

// Keeps exactly one file: when a line would take it past the limit, the file is deleted and begun anew.
class SingleFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    SingleFileSink(std::filesystem::path path, std::uint64_t max_bytes) : path_(std::move(path)), max_bytes_(max_bytes) {
        std::error_code ec;
        std::filesystem::create_directories(path_.parent_path(), ec);
        // A missing file sets ec, which skips the removal.
        auto existing = std::filesystem::file_size(path_, ec);
        if (!ec && existing >= max_bytes_)
            std::filesystem::remove(path_, ec);
        // False means append: a file below the limit is continued across restarts, and size_
        // starts from the bytes it already holds.
        file_.open(path_.string(), false);
        size_ = file_.size();
    }

protected:
    // base_sink holds its mutex around this call, so file_ and size_ need no lock of their own.
    void sink_it_(spdlog::details::log_msg const& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        // With a limit of 1000 and 950 bytes in the file, a 50-byte line still fits and a 51-byte
        // one starts the file anew. A line longer than the limit is written whole.
        if (size_ + line.size() > max_bytes_) {
            file_.close();
            std::error_code ec;
            std::filesystem::remove(path_, ec);
            file_.open(path_.string(), false);
            size_ = 0;
        }
        file_.write(line);
        size_ += line.size();
        file_.flush();
    }
    void flush_() override { file_.flush(); }

private:
    std::filesystem::path path_;
    std::uint64_t max_bytes_;
    spdlog::details::file_helper file_;
    std::uint64_t size_ = 0;
};

// What stands at the log's path when it is something other than a regular file (a FIFO would make the
// open wait for a reader for good); none when it is a file or nothing.
std::optional<std::string> not_a_file(std::filesystem::path const& path) {
    // stat follows symbolic links, so a link to a FIFO counts as a FIFO.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode))
        return std::nullopt;
    if (S_ISDIR(info.st_mode)) return "a folder";
    if (S_ISFIFO(info.st_mode)) return "a FIFO";
    if (S_ISSOCK(info.st_mode)) return "a socket";
    return "a device";
}

struct Registry {
    // Guards sinks and loggers. It is never held together with observer_mutex.
    std::mutex mutex;
    std::vector<spdlog::sink_ptr> sinks;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    // Held while the observer runs, so that once `set_observer` returns no thread is still inside the old one.
    std::mutex observer_mutex;
    Observer observer;
};

Registry& registry() {
    static auto* r = new Registry;  // outlives every static destructor that may still log
    return *r;
}

}  // namespace

void init(Config const& config) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.sinks.clear();
    // Cached loggers hold pointers to the old sinks, so they go too; write makes new ones on
    // demand.
    r.loggers.clear();
    if (config.to_stdout)
        r.sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    std::optional<std::string> refused;
    if (!config.dir.empty()) {
        auto path = config.dir / config.file_name;
        if (auto found = not_a_file(path))
            refused = path.string() + " is " + *found + "; the log goes to standard output only";
        else
            r.sinks.push_back(std::make_shared<SingleFileSink>(path, config.max_bytes));
    }
    for (auto& sink : r.sinks)
        sink->set_formatter(make_formatter());
    if (refused && !r.sinks.empty()) {
        // A local logger is used because write would lock r.mutex again, and this thread already
        // holds it.
        spdlog::logger logger("mivor_lib", r.sinks.begin(), r.sinks.end());
        logger.warn(*refused);
    }
}

void shutdown() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& sink : r.sinks)
        sink->flush();
    r.loggers.clear();
    r.sinks.clear();
}

// Uses the sinks' own formatter, so the result matches a logged line, line ending included.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                        std::string_view message) {
    auto formatter = make_formatter();
    spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                                 to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
    msg.time = when;
    spdlog::memory_buf_t out;
    formatter->format(msg, out);
    return fmt::to_string(out);
}

std::string printable_message(std::string_view message) {
    // Comes before the cut, which relies on well-formed UTF-8 to find character boundaries.
    std::string text = unicode::to_utf8_lossy(message);
    if (text.size() <= max_message_bytes)
        return text;
    // Cut on a character boundary: never inside a UTF-8 sequence.
    std::size_t end = max_message_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // If the limit falls on the third byte of a three-byte character, end has moved back two and
    // the whole character is dropped. The ellipsis then adds three bytes beyond the limit.
    text.resize(end);
    text += "…";
    return text;
}

void write(Level level, std::string_view target, std::string_view raw) {
    if (level == Level::Debug)  // the log runs at Info
        return;
    auto printable = printable_message(raw);
    std::string_view message = printable;
    std::shared_ptr<spdlog::logger> logger;
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (!r.sinks.empty()) {
            auto found = r.loggers.find(target);
            if (found == r.loggers.end()) {
                auto made = std::make_shared<spdlog::logger>(std::string(target), r.sinks.begin(), r.sinks.end());
                made->set_level(spdlog::level::info);
                found = r.loggers.emplace(std::string(target), std::move(made)).first;
            }
            // The shared pointer keeps the logger and its sinks alive if init or shutdown clears
            // the registry before the line is logged.
            logger = found->second;
        }
    }
    if (logger)
        logger->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
    // The observer runs under this lock, so it must not call write or set_observer itself.
    std::lock_guard calling(r.observer_mutex);
    if (r.observer)
        r.observer(level, target, message);
}

void set_observer(Observer observer) {
    auto& r = registry();
    std::lock_guard calling(r.observer_mutex);
    r.observer = std::move(observer);
}

}  // namespace orvo::log

namespace orvo::log {

// The record that opens a window is written in any case, so a burst below 1 counts as 1.
RunOfRecords::RunOfRecords(Level level, std::string target, Clock::duration window, std::uint32_t burst)
    : level_(level), target_(std::move(target)), window_(window), burst_(burst < 1 ? 1 : burst) {}

RunOfRecords::~RunOfRecords() { flush(); }

// With a burst of 2 and a 10 s window, records at 0, 1, 2 and 3 s give two lines and a count of 2.
// One at 12 s first writes that count, then itself. No timer runs: a count waits for the next
// window, flush or the destructor.
void RunOfRecords::record(std::string_view message, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // The window is measured from its first record and does not slide; a record exactly window_
    // later opens a new one.
    if (open_ && now - started_ < window_) {
        if (written_ < burst_) {
            ++written_;
            write(level_, target_, message);
            return;
        }
        ++counted_;
        last_ = std::string(message);
        return;
    }
    write_count_locked();
    open_ = true;
    started_ = now;
    written_ = 1;
    write(level_, target_, message);
}

void RunOfRecords::flush() {
    std::lock_guard lock(mutex_);
    write_count_locked();
    // The next record opens a fresh window and is written at once.
    open_ = false;
}

// The caller must hold mutex_.
void RunOfRecords::write_count_locked() {
    if (counted_ == 0)
        return;
    // Whole seconds, rounded down: a 1500 ms window reads as 1 s.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window_).count();
    write(level_, target_,
          fmt::format("{} more like this within {} s; the last: {}", counted_, seconds, last_));
    counted_ = 0;
    last_.clear();
}

}  // namespace orvo::log
