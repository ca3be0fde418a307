// Running coroutines of the core from a test's thread: start one on the application's runtime, or start it and
// wait for its result; and a coroutine's own wait for a condition.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "core/app.h"
#include "core/runtime.h"

namespace orvo::test {

// The future of co_spawn needs a value with an empty state, which our results lack.
template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

// Starts a coroutine of the core on its runtime, on a strand of its own as every task of the core starts (the
// waits it races may complete on different threads); the future holds its result.
template <class T>
std::future<std::optional<T>> spawn(App& app, boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(boost::asio::make_strand(app.runtime().io()), as_optional(std::move(task)),
                                 boost::asio::use_future);
}

// Runs a coroutine of the core on its runtime and waits for its result.
template <class T>
T await(App& app, boost::asio::awaitable<T> task) {
    return std::move(*spawn(app, std::move(task)).get());
}

// What `eventually` is to a test's thread, inside a coroutine: polls `done`, holding no thread while it waits,
// until it holds or `limit` has passed; answers its last value. Named before it is awaited
// (`auto waiting = await_eventually(...); co_await std::move(waiting);`): GCC 12 mishandles a coroutine call
// with by-value arguments inside a co_await expression.
inline boost::asio::awaitable<bool> await_eventually(std::function<bool()> done,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) co_return true;
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    co_return done();
}

}  // namespace orvo::test
