// The stop token of one computer-control operation and the process-wide stop signal: a counter that every
// control stop advances, which operations compare against and requests in flight (to paired PCs) watch.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "common/result.h"

namespace orvo::system::ops {

class StopSignal {
public:
    std::uint64_t value() const { return value_.load(); }
    std::atomic<std::uint64_t> const& counter() const { return value_; }
    // Advances the counter by one and wakes every watcher.
    void advance();
    // Waits until the counter differs from `seen` or `limit` passes; answers whether it did.
    bool wait_changed(std::uint64_t seen, std::chrono::milliseconds limit);
    // Runs `woken` once, at the next advance (on the stopping thread); `unwatch` withdraws it.
    std::uint64_t watch(std::function<void()> woken);
    void unwatch(std::uint64_t id);

private:
    std::atomic<std::uint64_t> value_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_watch_ = 1;
    std::map<std::uint64_t, std::function<void()>> watchers_;
};

StopSignal& stop_signal();

// The counter itself, read by the tokens.
inline std::atomic<std::uint64_t> const& stop_generation() { return stop_signal().counter(); }

struct OpStopToken {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t generation = stop_generation().load();

    bool stopped() const { return stop_generation().load() != generation || cancel->load(); }
};

inline constexpr char const* control_stopped_text =
    "Computer control was stopped (the Stop button or the stop shortcut). Input is paused for a moment — wait, "
    "then the owner can ask again.";

AppError control_stopped();

// Fails with control_stopped when a stop came after the token was made or its operation ended.
Result<void> check_stop(OpStopToken const& token);

}  // namespace orvo::system::ops
