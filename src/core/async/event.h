// A flag set once and never cleared, that any number of tasks wait for. A wait that starts after it was set
// returns at once; setting it again does nothing.
#pragma once

#include <atomic>
#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

namespace orvo::core::async {

class Event {
public:
    // Its pending waits are kept by the toolkit's own executor until the process exits.
    Event();
    // Its pending waits are kept by `executor`'s context: a task still waiting when the runtime stops is freed
    // with the runtime.
    explicit Event(boost::asio::any_io_executor executor);
    Event(Event const&) = delete;
    Event& operator=(Event const&) = delete;

    void set();
    bool is_set() const;
    // Returns once the event is set, or when the wait is cancelled, so that it can race other waits; callers
    // that need to know ask `is_set`.
    boost::asio::awaitable<void> wait();
    // True when the event was set by `deadline`.
    boost::asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point deadline);
    boost::asio::awaitable<bool> wait_for(std::chrono::milliseconds limit);
    // Blocks the calling thread until the event is set: for a thread outside the runtime (an exit step).
    void wait_blocking() const;

private:
    std::atomic<bool> set_{false};
    // Never carries a message: closing it completes every pending receive and every later one at once.
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> closed_;
};

}  // namespace orvo::core::async
