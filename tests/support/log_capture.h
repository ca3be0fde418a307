// LogCapture: the log records written while it lives (the log's observer sees Info and above).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"

namespace orvo::test {

struct LogRecord {
    log::Level level;
    std::string target;
    std::string message;
};

class LogCapture {
public:
    LogCapture() {
        log::set_observer([this](log::Level level, std::string_view target, std::string_view message) {
            std::lock_guard lock(mutex_);
            records_.push_back({level, std::string(target), std::string(message)});
        });
    }
    ~LogCapture() { log::set_observer(nullptr); }
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    std::vector<LogRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    // A record whose message is `message`.
    bool has(std::string_view message) const {
        return any([&](LogRecord const& r) { return r.message == message; });
    }
    bool has_prefix(std::string_view prefix) const {
        return any([&](LogRecord const& r) { return r.message.starts_with(prefix); });
    }
    // A record whose message holds `fragment`; the second at `level` only.
    bool contains(std::string_view fragment) const {
        return any([&](LogRecord const& r) { return r.message.find(fragment) != std::string::npos; });
    }
    bool contains(log::Level level, std::string_view fragment) const {
        return any([&](LogRecord const& r) { return r.level == level && r.message.find(fragment) != std::string::npos; });
    }
    // The messages of the records at `level`, in order.
    std::vector<std::string> messages(log::Level level) const {
        return messages_where([&](LogRecord const& r) { return r.level == level; });
    }
    // The messages of `target`'s records at `level`, in order: what one part wrote, whatever else runs beside it.
    std::vector<std::string> messages(log::Level level, std::string_view target) const {
        return messages_where([&](LogRecord const& r) { return r.level == level && r.target == target; });
    }
    // How many records of `target` at `level` begin with `prefix`.
    std::size_t count(std::string_view target, log::Level level, std::string_view prefix) const {
        std::size_t n = 0;
        for (auto const& r : records())
            if (r.level == level && r.target == target && r.message.starts_with(prefix)) ++n;
        return n;
    }

private:
    template <class Match>
    std::vector<std::string> messages_where(Match match) const {
        std::vector<std::string> out;
        for (auto const& r : records())
            if (match(r)) out.push_back(r.message);
        return out;
    }
    template <class Match>
    bool any(Match match) const {
        for (auto const& r : records())
            if (match(r)) return true;
        return false;
    }

    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

}  // namespace orvo::test
