/*
 * Implements a set-up lock that coroutines can wait for without blocking a thread. A flag under a
 * short-lived mutex marks the holder, and each release wakes waiters to try again.
 */
#include "lab/home/research_runtime.h"

#include "core/wakeup.h"

namespace orvo::lab::runtime {

struct SetupLock::Impl {
    std::mutex mutex;
    bool held = false;
    core::Wakeup released;
};

SetupLock::SetupLock() : impl_(std::make_unique<Impl>()) {}
SetupLock::~SetupLock() = default;

std::optional<SetupLock::Guard> SetupLock::try_lock() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->held) return std::nullopt;
    impl_->held = true;
    return Guard(this);
}

boost::asio::awaitable<std::optional<SetupLock::Guard>> SetupLock::lock_for(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto guard = try_lock()) co_return std::move(guard);
        auto woken = co_await impl_->released.wait_until(deadline);
        if (!woken) {
            // A release can coincide with the deadline, so one last try comes before giving up.
            if (auto guard = try_lock()) co_return std::move(guard);
            co_return std::nullopt;
        }
    }
}

void SetupLock::release() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->held = false;
    }
    // Notified after the mutex is dropped, so a woken waiter doesn't find it still held here.
    impl_->released.notify();
}

}  // namespace orvo::lab::runtime
