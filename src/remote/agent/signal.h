// A watched flag: set once, never cleared, and every task waiting on it wakes. A task that starts waiting
// after it was set returns at once. The agent's stop signal and each session's cancel signal are one.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <boost/asio/experimental/concurrent_channel.hpp>

namespace orvo::remote {

class Signal {
public:
    void set();
    bool is_set() const;
    // Returns once the flag is set; cancellable, so it can race other waits.
    boost::asio::awaitable<void> wait();

private:
    mutable std::mutex mutex_;
    bool set_ = false;
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    std::vector<std::shared_ptr<Channel>> waiters_;
};

// Waits on the calling coroutine's executor; cancellable.
boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds span);

}  // namespace orvo::remote
