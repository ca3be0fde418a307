#include "core/wakeup.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async/executor.h"
#include "core/async/sleep.h"

namespace orvo::core {

namespace asio = boost::asio;

Wakeup::Wakeup() : nudge_(async::fallback_executor(), 1) {}
Wakeup::Wakeup(asio::any_io_executor context) : nudge_(std::move(context), 1) {}

void Wakeup::notify() {
    {
        std::lock_guard lock(mutex_);
        permit_ = true;
    }
    nudge_.try_send(boost::system::error_code{});
}

bool Wakeup::try_take() {
    std::lock_guard lock(mutex_);
    return std::exchange(permit_, false);
}

asio::awaitable<void> Wakeup::wait() {
    while (!try_take())
        co_await nudge_.async_receive(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<bool> Wakeup::wait_until(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (try_take())
            co_return true;
        if (std::chrono::steady_clock::now() >= deadline)
            co_return false;
        auto nudge = nudged();
        auto waiting = async::until_deadline(std::move(nudge), deadline);
        co_await std::move(waiting);
    }
}

asio::awaitable<bool> Wakeup::wait_for(std::chrono::milliseconds limit) {
    auto waited = wait_until(std::chrono::steady_clock::now() + limit);
    co_return co_await std::move(waited);
}

asio::awaitable<void> Wakeup::nudged() {
    (void)co_await nudge_.async_receive(asio::as_tuple(asio::use_awaitable));
}

}  // namespace orvo::core
