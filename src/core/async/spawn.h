// Starting a task that nobody awaits: an exception that escapes it is logged at error level with the task's
// name, never dropped.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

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

}  // namespace orvo::core::async
