// Starting a task that nobody awaits: an exception that escapes it is logged at error level with the task's
// name, never dropped. A task whose caller needs its result is awaited instead (`spawn_awaited`).
#pragma once

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvo {
class App;
}

namespace orvo::core::async {

inline constexpr char const* log_target = "mivor_lib::runtime";

// Runs `task` on a strand of its own on the asynchronous pool: the waits it races against each other may
// complete on different threads, and the loser's cancellation must not run beside its completion. `what`
// names the task in the log; it must outlive the task (a literal).
void spawn(App& app, boost::asio::awaitable<void> task, char const* what);
// The same on `executor`, for a task that shares a strand with others.
void spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task, char const* what);

// Runs `task` on `executor` (a strand other than the caller's, where what the task touches lives) and resumes
// the awaiting caller on its own executor with the task's value, or rethrows its exception there: the caller
// hears the failure, so nothing is logged.
template <class T>
boost::asio::awaitable<T> spawn_awaited(boost::asio::any_io_executor executor, boost::asio::awaitable<T> task) {
    auto running = boost::asio::co_spawn(std::move(executor), std::move(task), boost::asio::use_awaitable);
    co_return co_await std::move(running);
}

}  // namespace orvo::core::async
