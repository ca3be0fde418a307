// Running coroutines of the core from a test's thread: start one on the application's runtime, or start it and
// wait for its result.
#pragma once

#include <future>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/app.h"
#include "core/runtime.h"

namespace orvo::test {

// The future of co_spawn needs a value with an empty state, which our results lack.
template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

// Starts a coroutine of the core on its runtime; the future holds its result.
template <class T>
std::future<std::optional<T>> spawn(App& app, boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(app.runtime().io(), as_optional(std::move(task)), boost::asio::use_future);
}

// Runs a coroutine of the core on its runtime and waits for its result.
template <class T>
T await(App& app, boost::asio::awaitable<T> task) {
    return std::move(*spawn(app, std::move(task)).get());
}

}  // namespace orvo::test
