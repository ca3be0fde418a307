// An awaitable wake-up with one stored permit, for tasks that sleep until someone on any thread tells them
// to go on: a notify given while nobody waits makes the next wait return at once.
#pragma once

#include <chrono>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace orvo::core {

class Wakeup {
public:
    Wakeup();
    // The same with its pending waits kept by `context`'s executor: they end with that context rather than
    // at process exit, so a task still waiting when its runtime stops is freed with the runtime.
    explicit Wakeup(boost::asio::any_io_executor context);
    Wakeup(Wakeup const&) = delete;
    Wakeup& operator=(Wakeup const&) = delete;

    // Stores the permit (one, however often it is given) and wakes a waiter.
    void notify();
    // Takes the stored permit without waiting; false when there is none.
    bool try_take();
    // Returns once a permit is taken; holds no thread meanwhile.
    boost::asio::awaitable<void> wait();
    // False when the deadline passed without a permit.
    boost::asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point deadline);
    boost::asio::awaitable<bool> wait_for(std::chrono::milliseconds limit);

private:
    boost::asio::awaitable<void> nudged();

    std::mutex mutex_;
    bool permit_ = false;
    // Only a nudge to look at `permit_` again: a nudge lost to a timeout or a stale one costs one more look.
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> nudge_;
};

}  // namespace orvo::core
