#include "core/runtime.h"

#include <algorithm>
#include <atomic>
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

Runtime::~Runtime() { stop(); }

asio::io_context& Runtime::io() { return impl_->io; }
asio::thread_pool& Runtime::blocking() { return impl_->blocking; }

void Runtime::post(std::function<void()> work) { asio::post(impl_->io, std::move(work)); }
void Runtime::post_blocking(std::function<void()> work) { asio::post(impl_->blocking, std::move(work)); }

bool Runtime::stopped() const { return impl_->stopped.load(); }

void Runtime::stop() {
    if (impl_->stopped.exchange(true))
        return;
    impl_->guard.reset();
    impl_->io.stop();
    for (auto& t : impl_->threads)
        if (t.joinable())
            t.join();
    impl_->blocking.stop();
    impl_->blocking.join();
}

}  // namespace orvo
