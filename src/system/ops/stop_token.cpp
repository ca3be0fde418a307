#include "system/ops/stop_token.h"

#include <vector>

namespace orvo::system::ops {

StopSignal& stop_signal() {
    static StopSignal signal;
    return signal;
}

void StopSignal::advance() {
    std::map<std::uint64_t, std::function<void()>> woken;
    {
        std::lock_guard lock(mutex_);
        value_.fetch_add(1);
        woken.swap(watchers_);
    }
    changed_.notify_all();
    for (auto& [id, f] : woken)
        if (f) f();
}

bool StopSignal::wait_changed(std::uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return value_.load() != seen; });
}

std::uint64_t StopSignal::watch(std::function<void()> woken) {
    std::lock_guard lock(mutex_);
    auto id = next_watch_++;
    watchers_.emplace(id, std::move(woken));
    return id;
}

void StopSignal::unwatch(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    watchers_.erase(id);
}

AppError control_stopped() { return AppError::coded("control_stopped", control_stopped_text); }

Result<void> check_stop(OpStopToken const& token) {
    if (token.stopped())
        return control_stopped();
    return ok();
}

}  // namespace orvo::system::ops
