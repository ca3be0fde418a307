// The process-wide runtime: the asynchronous pool that carries commands, network, timers and child I/O,
// and the blocking pool for work that must not hold an asynchronous thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace orvo {

class Runtime {
public:
    struct Options {
        std::size_t async_threads = 0;     // 0: two to four, by the machine
        std::size_t blocking_threads = 0;  // 0: four to eight, by the machine
    };

    explicit Runtime(Options options);
    Runtime();
    ~Runtime();
    Runtime(Runtime const&) = delete;
    Runtime& operator=(Runtime const&) = delete;

    boost::asio::io_context& io();
    boost::asio::thread_pool& blocking();

    // Runs `work` on the asynchronous pool.
    void post(std::function<void()> work);
    // Runs `work` on the blocking pool.
    void post_blocking(std::function<void()> work);

    // Stops both pools and joins their threads; later posts are dropped. Called once at exit. A thread still in
    // its task after `limit` (a call that never answers) is logged and left to the process's end, and so are the
    // pools it runs in: false then.
    bool stop(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Whether `stop` was called: nothing posted runs any more.
    bool stopped() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvo
