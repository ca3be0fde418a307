// Time on the calling task's executor: a pause that holds no thread, cancellable so that it can race other
// waits, and a wait raced against a deadline.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace orvo::core::async {

boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds span);
boost::asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point when);

// Returns once `wait` completed or `deadline` passed, the other one cancelled. The two race on a strand of the
// caller's executor: they may complete on different threads, and the loser's cancellation must not run beside
// its completion.
boost::asio::awaitable<void> until_deadline(boost::asio::awaitable<void> wait,
                                            std::chrono::steady_clock::time_point deadline);

}  // namespace orvo::core::async
