#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "core/wakeup.h"

namespace orvo::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One thread runs every wait, so a wait that held it would stall the others.
class OneThread : public ::testing::Test {
protected:
    ~OneThread() override {
        guard_.reset();
        thread_.join();
    }
    template <class T>
    std::future<T> start(asio::awaitable<T> task) {
        return asio::co_spawn(io_, std::move(task), asio::use_future);
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
    std::thread thread_{[this] { io_.run(); }};
};

TEST_F(OneThread, APermitGivenEarlyIsKeptOnceAndATimeoutReturnsFalse) {
    Wakeup wakeup;
    wakeup.notify();
    wakeup.notify();
    EXPECT_TRUE(start(wakeup.wait_for(0ms)).get());
    auto started = Clock::now();
    EXPECT_FALSE(start(wakeup.wait_for(100ms)).get());
    EXPECT_GE(Clock::now() - started, 100ms);
    EXPECT_FALSE(wakeup.try_take());
}

TEST_F(OneThread, WaitersHoldNoThreadAndANotifyFromAnotherThreadWakesThem) {
    Wakeup first, second;
    auto long_wait = start(first.wait_for(10s));
    auto plain_wait = start(second.wait());
    // Both waits are parked on the one thread; a timer on it still runs at once.
    auto started = Clock::now();
    auto tick = [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io_, 10ms);
        co_await timer.async_wait(asio::use_awaitable);
    };
    start(tick()).get();
    EXPECT_LT(Clock::now() - started, 1s);

    std::thread([&] { second.notify(); }).join();
    EXPECT_EQ(plain_wait.wait_for(5s), std::future_status::ready);
    std::thread([&] { first.notify(); }).join();
    ASSERT_EQ(long_wait.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(long_wait.get());
    EXPECT_LT(Clock::now() - started, 5s);
}

// The threads of this process, as the kernel lists them.
std::size_t thread_count() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                  std::filesystem::directory_iterator{}));
}

TEST_F(OneThread, WakeupsMadeWithoutAnExecutorShareOneThreadAtMost) {
    auto before = thread_count();
    {
        Wakeup a, b, c;
        c.notify();
        EXPECT_TRUE(start(c.wait_for(0ms)).get());
        EXPECT_FALSE(start(a.wait_for(10ms)).get());
        EXPECT_LE(thread_count(), before + 1);
    }
    Wakeup later;
    EXPECT_LE(thread_count(), before + 1);
}

}  // namespace
}  // namespace orvo::core
