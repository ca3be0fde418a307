// An application clock that moves only when the test says so; timers fire as their time is passed. The local
// zone is the C library's, so the clock holds TZ at UTC while it lives, until the test names another zone
// (a name, a path or a rule, as TZ takes it), and then puts back what TZ was; the wall clock may also jump on
// its own (a suspend, a clock change).
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "core/clock.h"

namespace orvo::test {

class ManualClock : public core::Clock {
public:
    ManualClock() { set_zone("UTC"); }
    // Starts the wall clock at `wall`.
    explicit ManualClock(std::chrono::system_clock::time_point wall) : wall_(wall) { set_zone("UTC"); }
    ~ManualClock() override {
        if (saved_zone_) ::setenv("TZ", saved_zone_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    ManualClock(ManualClock const&) = delete;
    ManualClock& operator=(ManualClock const&) = delete;

    std::chrono::steady_clock::time_point now() override {
        std::lock_guard lock(mutex_);
        auto read = steady_;
        steady_ += step_;
        return read;
    }
    std::chrono::system_clock::time_point wall() override {
        std::lock_guard lock(mutex_);
        auto read = wall_;
        wall_ += step_;
        return read;
    }
    // The local zone from now on; an empty name unsets TZ, leaving /etc/localtime.
    void set_zone(std::string const& name) {
        std::lock_guard lock(mutex_);
        if (!saved_) {
            saved_ = true;
            if (char const* was = std::getenv("TZ")) saved_zone_ = was;
        }
        if (name.empty()) ::unsetenv("TZ");
        else ::setenv("TZ", name.c_str(), 1);
        ::tzset();
    }
    // From now on each reading of either clock moves that clock on by `step` afterwards, so that times read
    // one after the other differ (no timer runs on such a step).
    void step_each_reading(std::chrono::milliseconds step) {
        std::lock_guard lock(mutex_);
        step_ = step;
    }
    // Sets the wall clock without moving the steady one.
    void set_wall(std::chrono::system_clock::time_point when) {
        std::lock_guard lock(mutex_);
        wall_ = when;
    }
    void after(App&, std::chrono::milliseconds delay, std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        timers_.push_back({steady_ + delay, order_++, std::move(work)});
    }

    // Moves both clocks forward and runs, in due order, every timer whose time has come.
    void advance(std::chrono::milliseconds by) {
        std::vector<Timer> due;
        {
            std::lock_guard lock(mutex_);
            steady_ += by;
            wall_ += by;
            auto split = std::stable_partition(timers_.begin(), timers_.end(),
                                               [&](Timer const& t) { return t.when > steady_; });
            due.assign(std::make_move_iterator(split), std::make_move_iterator(timers_.end()));
            timers_.erase(split, timers_.end());
        }
        std::sort(due.begin(), due.end(), [](Timer const& a, Timer const& b) {
            return a.when != b.when ? a.when < b.when : a.order < b.order;
        });
        for (auto& timer : due)
            timer.work();
    }
    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return timers_.size();
    }

private:
    struct Timer {
        std::chrono::steady_clock::time_point when;
        int order;
        std::function<void()> work;
    };
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point steady_{std::chrono::hours(1000)};
    std::chrono::system_clock::time_point wall_{std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} +
                                                std::chrono::hours(9)};
    std::chrono::milliseconds step_{0};
    std::vector<Timer> timers_;
    int order_ = 0;
    bool saved_ = false;
    std::optional<std::string> saved_zone_;
};

}  // namespace orvo::test
