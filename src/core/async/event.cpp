/*
 * Pairs an atomic flag with a channel: the flag answers whether the event is set, and closing the
 * channel wakes the suspended tasks. Threads block on the flag itself. The timed waits race the
 * plain wait against a deadline.
 */
#include "core/async/event.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async/executor.h"
#include "core/async/sleep.h"

namespace orvo::core::async {

namespace asio = boost::asio;

Event::Event() : closed_(fallback_executor(), 1) {}
Event::Event(asio::any_io_executor executor) : closed_(std::move(executor), 1) {}

void Event::set() {
    // Only the first caller sees false here and closes the channel. The flag is raised before
    // that, so a task woken by the close finds `is_set` true.
    if (!set_.exchange(true)) {
        set_.notify_all();
        closed_.close();
    }
}

bool Event::is_set() const { return set_.load(); }

void Event::wait_blocking() const { set_.wait(false); }

asio::awaitable<void> Event::wait() {
    if (is_set())
        co_return;
    // Completes with "closed" once set, or with the cancellation; neither is an error to the waiter.
    co_await closed_.async_receive(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<bool> Event::wait_until(std::chrono::steady_clock::time_point deadline) {
    if (is_set())
        co_return true;
    if (std::chrono::steady_clock::now() >= deadline)
        co_return false;
    auto set = wait();
    auto waiting = until_deadline(std::move(set), deadline);
    co_await std::move(waiting);
    // The wait may also have ended by deadline or cancellation, so the flag decides the answer.
    co_return is_set();
}

asio::awaitable<bool> Event::wait_for(std::chrono::milliseconds limit) {
    auto waited = wait_until(std::chrono::steady_clock::now() + limit);
    co_return co_await std::move(waited);
}

}  // namespace orvo::core::async
