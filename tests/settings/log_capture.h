// Collects log records for the duration of a test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"

namespace orvo::test {

class LogCapture {
public:
    struct Record {
        log::Level level;
        std::string target;
        std::string message;
    };
    LogCapture() {
        log::set_observer([this](log::Level level, std::string_view target, std::string_view message) {
            std::lock_guard lock(mutex_);
            records_.push_back({level, std::string(target), std::string(message)});
        });
    }
    ~LogCapture() { log::set_observer(nullptr); }
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    std::vector<Record> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    // How many records of the settings store at `level` begin with `prefix` (other subsystems start too).
    std::size_t count(log::Level level, std::string_view prefix) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (auto const& r : records_)
            if (r.level == level && r.target == "mivor_lib::settings" && r.message.rfind(prefix, 0) == 0) ++n;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace orvo::test
