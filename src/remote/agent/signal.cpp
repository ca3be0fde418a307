#include "remote/agent/signal.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvo::remote {

void Signal::set() {
    std::vector<std::shared_ptr<Channel>> waiting;
    {
        std::lock_guard lock(mutex_);
        set_ = true;
        waiting = waiters_;
    }
    for (auto const& w : waiting) w->try_send(boost::system::error_code{});
}

bool Signal::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

boost::asio::awaitable<void> Signal::wait() {
    // A wait that is cancelled simply ends: the channel's receive completes with the cancellation.
    auto wakeup = std::make_shared<Channel>(co_await boost::asio::this_coro::executor, 1);
    {
        std::lock_guard lock(mutex_);
        if (set_) co_return;
        waiters_.push_back(wakeup);
    }
    // Unregisters however the wait ends, cancellation included.
    struct Leave {
        Signal& signal;
        Channel* wakeup;
        ~Leave() {
            std::lock_guard lock(signal.mutex_);
            std::erase_if(signal.waiters_, [&](auto const& w) { return w.get() == wakeup; });
        }
    } leave{*this, wakeup.get()};
    co_await wakeup->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
}

boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds span) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, span);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace orvo::remote
