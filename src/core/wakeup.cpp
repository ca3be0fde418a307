#include "core/wakeup.h"

#include <pthread.h>

#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvo::core {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// The channel executor of wake-ups made without one. Every wait completes on the waiting coroutine's own
// executor, so this one only has to exist: one idle thread of its own, where the system executor would
// start two threads per core for the rest of the process.
asio::any_io_executor fallback_executor() {
    struct Fallback {
        asio::io_context io{1};
        asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
        std::thread thread{[this] {
            pthread_setname_np(pthread_self(), "orvo-wakeup");
            io.run();
        }};
        ~Fallback() {
            guard.reset();
            io.stop();
            thread.join();
        }
    };
    static Fallback fallback;
    return fallback.io.get_executor();
}

}  // namespace

Wakeup::Wakeup() : nudge_(fallback_executor(), 1) {}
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
    // The race runs on a strand: the nudge and the timer may complete on different threads, and the
    // loser's cancellation must not run beside its completion.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    for (;;) {
        if (try_take())
            co_return true;
        if (std::chrono::steady_clock::now() >= deadline)
            co_return false;
        auto race = race_until(deadline);
        co_await asio::co_spawn(strand, std::move(race), asio::use_awaitable);
    }
}

asio::awaitable<bool> Wakeup::wait_for(std::chrono::milliseconds limit) {
    auto waited = wait_until(std::chrono::steady_clock::now() + limit);
    co_return co_await std::move(waited);
}

asio::awaitable<void> Wakeup::race_until(std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto nudged = nudge_.async_receive(asio::as_tuple(asio::use_awaitable));
    auto timed_out = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)co_await (std::move(nudged) || std::move(timed_out));
}

}  // namespace orvo::core
