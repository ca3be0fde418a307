#include "core/runtime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/log.h"

namespace orvo {

namespace asio = boost::asio;

namespace {
// The two pools with their services' shutdown in reach, so that the handlers left in both can go first.
struct AsyncPool : asio::io_context {
    using asio::io_context::shutdown;
};
struct BlockingPool : asio::thread_pool {
    using asio::thread_pool::thread_pool;
    using asio::thread_pool::shutdown;
};
}  // namespace

struct Runtime::Impl {
    AsyncPool io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    BlockingPool blocking;
    std::vector<std::thread> threads;
    std::atomic<bool> stopped{false};
    std::atomic<bool> ended{false};  // every thread of both pools has been joined

    explicit Impl(std::size_t blocking_threads) : blocking(blocking_threads) {}
    // A handler left in one pool may hold objects of the other (a coroutine waiting on the asynchronous pool
    // holds a strand of the blocking one, work on the blocking pool resumes a coroutine of the asynchronous one):
    // the handlers of both go while both pools' services are still there.
    ~Impl() {
        io.shutdown();
        blocking.shutdown();
    }
};

namespace {
std::size_t cores() { return std::max(1u, std::thread::hardware_concurrency()); }
}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) {
    auto async_threads = options.async_threads ? options.async_threads : std::clamp<std::size_t>(cores(), 2, 4);
    auto blocking_threads =
        options.blocking_threads ? options.blocking_threads : std::clamp<std::size_t>(cores() * 2, 4, 8);
    impl_ = std::make_unique<Impl>(blocking_threads);
    for (std::size_t i = 0; i < async_threads; ++i) {
        impl_->threads.emplace_back([this] {
            pthread_setname_np(pthread_self(), "orvo-async");
            for (;;) {
                try {
                    impl_->io.run();
                    return;
                } catch (std::exception const& e) {
                    // A task let an exception escape its handler; keep the runtime alive for the others.
                    log::error("mivor_lib::runtime", "unhandled exception in a task: {}", e.what());
                }
            }
        });
    }
}

Runtime::~Runtime() {
    // Pools a thread still runs in are never destroyed under it.
    if (!stop())
        (void)impl_.release();
}

asio::io_context& Runtime::io() { return impl_->io; }
asio::thread_pool& Runtime::blocking() { return impl_->blocking; }

void Runtime::post(std::function<void()> work) { asio::post(impl_->io, std::move(work)); }
void Runtime::post_blocking(std::function<void()> work) { asio::post(impl_->blocking, std::move(work)); }

bool Runtime::stopped() const { return impl_->stopped.load(); }

bool Runtime::stop(std::chrono::milliseconds limit) {
    if (impl_->stopped.exchange(true))
        return impl_->ended.load();
    impl_->guard.reset();
    impl_->io.stop();
    impl_->blocking.stop();
    // Joined on a thread of their own, so that one that never returns holds up the exit only `limit` long.
    struct Joined {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto joined = std::make_shared<Joined>();
    std::thread joiner([impl = impl_.get(), joined] {
        for (auto& t : impl->threads)
            if (t.joinable())
                t.join();
        impl->blocking.join();
        std::lock_guard lock(joined->mutex);
        joined->done = true;
        joined->changed.notify_all();
    });
    std::unique_lock lock(joined->mutex);
    if (joined->changed.wait_for(lock, limit, [&] { return joined->done; })) {
        lock.unlock();
        joiner.join();
        impl_->ended = true;
        return true;
    }
    lock.unlock();
    joiner.detach();
    log::error("mivor_lib::runtime", "a task still held a runtime thread {} ms after the stop; left to the exit",
               limit.count());
    return false;
}

}  // namespace orvo
