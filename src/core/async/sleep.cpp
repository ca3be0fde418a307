/*
 * Pauses a coroutine, or bounds another wait in time, with a steady timer made on whatever
 * executor the coroutine runs on. `until_deadline` moves the contest onto a new strand, where
 * `race` sets its timer against the wait.
 */
#include "core/async/sleep.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvo::core::async {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

asio::awaitable<void> race(asio::awaitable<void> wait, std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    // `as_tuple` turns a timer error into a value, so cancelling this side raises no exception.
    auto timed_out = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)co_await (std::move(wait) || std::move(timed_out));
}

}  // namespace

asio::awaitable<void> sleep_for(std::chrono::milliseconds span) {
    asio::steady_timer timer(co_await asio::this_coro::executor, span);
    // The error code is discarded: a cancelled wait ends here just as an elapsed one does.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point when) {
    asio::steady_timer timer(co_await asio::this_coro::executor, when);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> until_deadline(asio::awaitable<void> wait, std::chrono::steady_clock::time_point deadline) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto racing = race(std::move(wait), deadline);
    // `race` runs on `strand`, so its timer does too.
    co_await asio::co_spawn(strand, std::move(racing), asio::use_awaitable);
}

}  // namespace orvo::core::async
