#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "core/app.h"
#include "core/async/async.h"
#include "core/async/executor.h"
#include "core/runtime.h"
#include "support/log_capture.h"
#include "support/processes.h"

namespace orvo::core::async {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using IoStrand = asio::strand<asio::io_context::executor_type>;

constexpr auto patience = 10s;  // how long a test waits for what it expects before it fails

// Three threads run the waits, so that a set, a send or a push from one thread meets waiters on others.
class Pool : public ::testing::Test {
protected:
    ~Pool() override {
        guard_.reset();
        for (auto& thread : threads_) thread.join();
    }
    template <class T>
    std::future<T> start(asio::awaitable<T> task) {
        return asio::co_spawn(asio::make_strand(io_), std::move(task), asio::use_future);
    }
    template <class T>
    static bool finishes(std::future<T>& future) {
        return future.wait_for(patience) == std::future_status::ready;
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
    std::vector<std::thread> threads_ = [this] {
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i) threads.emplace_back([this] { io_.run(); });
        return threads;
    }();
};

TEST_F(Pool, AnEventSetOnceWakesEveryWaiterAndALateWaiterReturnsAtOnce) {
    for (bool with_executor : {true, false}) {
        SCOPED_TRACE(with_executor ? "with an executor" : "on the fallback executor");
        auto event = with_executor ? std::make_unique<Event>(io_.get_executor()) : std::make_unique<Event>();
        std::vector<std::future<void>> waits;
        for (int i = 0; i < 8; ++i) waits.push_back(start(event->wait()));
        auto timed = start(event->wait_for(patience * 2));
        for (auto& wait : waits) EXPECT_EQ(wait.wait_for(0ms), std::future_status::timeout);
        EXPECT_FALSE(event->is_set());

        std::thread([&] { event->set(); }).join();
        event->set();  // a second time changes nothing
        for (auto& wait : waits) EXPECT_TRUE(finishes(wait));
        ASSERT_TRUE(finishes(timed));
        EXPECT_TRUE(timed.get());

        auto late = start(event->wait());
        EXPECT_TRUE(finishes(late));
        EXPECT_TRUE(start(event->wait_for(0ms)).get());
        EXPECT_TRUE(event->is_set());
    }
}

TEST_F(Pool, AThreadOutsideTheRuntimeBlocksUntilTheEventIsSet) {
    Event event(io_.get_executor());
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        event.wait_blocking();
        returned = true;
    });
    EXPECT_FALSE(returned.load());
    asio::post(io_, [&] { event.set(); });
    EXPECT_TRUE(test::eventually([&] { return returned.load(); }, patience));
    waiter.join();
    // Once set, a wait returns at once.
    event.wait_blocking();
    EXPECT_TRUE(event.is_set());
}

TEST_F(Pool, AnEventsDeadlineDecidesTheRace) {
    Event never(io_.get_executor());
    auto started = Clock::now();
    EXPECT_FALSE(start(never.wait_for(50ms)).get());
    EXPECT_GE(Clock::now() - started, 50ms);
    EXPECT_FALSE(start(never.wait_until(Clock::now() - 1s)).get());

    // Set while the deadline is still far off: the wait answers true without running out its limit.
    Event soon(io_.get_executor());
    auto waiting = start(soon.wait_for(patience * 2));
    EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
    std::thread([&] { soon.set(); }).join();
    ASSERT_TRUE(finishes(waiting));
    EXPECT_TRUE(waiting.get());
}

TEST_F(Pool, AnEventsWaitIsCancelledByTheRaceItLosesAndByItsCaller) {
    Event event(io_.get_executor());
    auto race = [&]() -> asio::awaitable<std::size_t> {
        auto set = event.wait();
        auto slept = sleep_for(10ms);
        auto first = co_await (std::move(set) || std::move(slept));
        co_return first.index();
    };
    EXPECT_EQ(start(race()).get(), 1u);  // the timer won and the wait ended with it

    // The signal is emitted on the strand the wait runs on, as a racing task would.
    asio::cancellation_signal cancel;
    auto strand = asio::make_strand(io_);
    auto waiting = asio::co_spawn(strand, event.wait(), asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
    asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
    // Whether it returns or ends with the cancellation's error, the wait is over and the event still unset.
    ASSERT_TRUE(finishes(waiting));
    EXPECT_FALSE(event.is_set());

    // Neither cancelled wait spent the event.
    auto after = start(event.wait());
    event.set();
    EXPECT_TRUE(finishes(after));
}

TEST_F(Pool, AOneShotDeliversOneValueOrNoneWhenItsSenderIsDropped) {
    using Slot = OneShot<std::string>;
    {
        auto slot = std::make_shared<Slot>(io_.get_executor());
        auto received = start(slot->receive());
        std::thread([sender = Slot::Sender(slot)]() mutable {
            sender.send("first");
            sender.send("second");  // the sender let go with the first
        }).join();
        ASSERT_TRUE(finishes(received));
        EXPECT_EQ(received.get(), "first");
        EXPECT_TRUE(slot->closed());
    }
    {
        auto slot = std::make_shared<Slot>();
        auto received = start(slot->receive());
        EXPECT_EQ(received.wait_for(0ms), std::future_status::timeout);
        std::thread([sender = std::make_unique<Slot::Sender>(slot)]() mutable { sender.reset(); }).join();
        ASSERT_TRUE(finishes(received));
        EXPECT_EQ(received.get(), std::nullopt);
    }
    {
        // A sender overwritten by another closes its own slot; the value sent before the receive is kept.
        auto dropped = std::make_shared<Slot>();
        auto kept = std::make_shared<Slot>();
        Slot::Sender sender(dropped);
        sender = Slot::Sender(kept);
        EXPECT_TRUE(dropped->closed());
        EXPECT_EQ(start(dropped->receive()).get(), std::nullopt);
        std::move(sender).send("kept");
        EXPECT_EQ(start(kept->receive()).get(), "kept");
        EXPECT_EQ(start(kept->receive()).get(), std::nullopt);  // taken once
    }
}

TEST_F(Pool, AQueueKeepsEachSendersOrderAndEndsOnceClosedAndDrained) {
    constexpr int senders = 4;
    constexpr int each = 2000;
    Queue<std::pair<int, int>> queue(io_.get_executor());
    // Coroutine lambdas take what they use as parameters: a capture would die with the temporary lambda.
    auto receiving = start([](Queue<std::pair<int, int>>& from) -> asio::awaitable<std::vector<std::pair<int, int>>> {
        std::vector<std::pair<int, int>> got;
        while (auto item = co_await from.pop()) got.push_back(*item);
        co_return got;
    }(queue));
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([&queue, s] {
            for (int i = 0; i < each; ++i) EXPECT_TRUE(queue.push({s, i}));
        });
    for (auto& thread : threads) thread.join();
    queue.close();
    EXPECT_FALSE(queue.push({senders, 0}));

    ASSERT_TRUE(finishes(receiving));
    auto got = receiving.get();
    ASSERT_EQ(got.size(), std::size_t{senders * each});
    std::map<int, int> next;
    for (auto [s, i] : got) {
        EXPECT_EQ(i, next[s]) << "sender " << s;
        next[s] = i + 1;
    }
    EXPECT_TRUE(queue.ended());
    EXPECT_EQ(start(queue.pop()).get(), std::nullopt);
}

TEST_F(Pool, AQueueClosedEitherWayRefusesNewItemsAndEndsOrDropsThoseQueued) {
    using Answer = OneShot<int>;
    struct Case {
        char const* name;
        bool clear;
        std::size_t taken_after_close;
    };
    for (auto const& c : {Case{"close", false, 2}, Case{"close_and_clear", true, 0}}) {
        SCOPED_TRACE(c.name);
        // Each item carries an answer's sender, as the orchestrator's commands do: a dropped item closes it.
        Queue<Answer::Sender> queue;
        std::vector<std::shared_ptr<Answer>> answers;
        for (int i = 0; i < 2; ++i) {
            answers.push_back(std::make_shared<Answer>());
            EXPECT_TRUE(queue.push(Answer::Sender(answers.back())));
        }
        c.clear ? queue.close_and_clear() : queue.close();
        EXPECT_TRUE(queue.closed());
        EXPECT_FALSE(queue.push(Answer::Sender(std::make_shared<Answer>())));
        for (auto const& answer : answers) EXPECT_EQ(answer->closed(), c.clear);

        std::size_t taken = 0;
        while (auto item = start(queue.receive_for(patience)).get()) {
            ++taken;
            item->send(1);
        }
        EXPECT_EQ(taken, c.taken_after_close);
        EXPECT_TRUE(queue.ended());
        EXPECT_EQ(start(answers.front()->receive()).get(), c.clear ? std::nullopt : std::optional<int>(1));
    }
}

TEST_F(Pool, AQueuesWaitsTimeOutEmptyAndItsReadinessLosesNoItemToARace) {
    Queue<int> queue(io_.get_executor());
    auto started = Clock::now();
    EXPECT_EQ(start(queue.receive_for(30ms)).get(), std::nullopt);
    EXPECT_GE(Clock::now() - started, 30ms);
    EXPECT_EQ(queue.try_pop(), std::nullopt);
    EXPECT_FALSE(queue.ended());

    // `ready` raced against a short timer, over and over while a thread pushes: every item is still there to
    // take afterwards.
    constexpr int count = 300;
    auto receiving = start([](Queue<int>& from) -> asio::awaitable<int> {
        int taken = 0;
        for (;;) {
            while (auto item = from.try_pop()) {
                EXPECT_EQ(*item, taken);
                ++taken;
            }
            if (from.ended())
                co_return taken;
            auto arrived = from.ready();
            auto slept = sleep_for(1ms);
            (void)co_await (std::move(arrived) || std::move(slept));
        }
    }(queue));
    std::thread([&] {
        for (int i = 0; i < count; ++i) {
            queue.push(i);
            if (i % 16 == 0) std::this_thread::yield();
        }
        queue.close();
    }).join();
    ASSERT_TRUE(finishes(receiving));
    EXPECT_EQ(receiving.get(), count);
}

// A strand made from a task's strand is one of its own on the same pool: work on it runs while the first
// strand is busy, as a session runs beside the accept loop it came from.
TEST_F(Pool, AStrandMadeFromAStrandRunsBesideIt) {
    auto outer = core::async::make_strand(io_.get_executor());
    auto inner = core::async::make_strand(outer);
    ASSERT_NE(outer.target<IoStrand>(), nullptr);
    ASSERT_NE(inner.target<IoStrand>(), nullptr);
    EXPECT_EQ(inner.target<IoStrand>()->get_inner_executor(), io_.get_executor());
    std::atomic<bool> inner_ran{false};
    std::promise<bool> outer_saw;
    asio::post(outer, [&] { outer_saw.set_value(test::eventually([&] { return inner_ran.load(); }, patience)); });
    asio::post(inner, [&] { inner_ran = true; });
    auto saw = outer_saw.get_future();
    ASSERT_TRUE(finishes(saw));
    EXPECT_TRUE(saw.get());
}

TEST_F(Pool, AnAwaitedTaskRunsOnItsOwnExecutorAndHandsItsValueOrExceptionToTheCaller) {
    auto lane = core::async::make_strand(io_.get_executor());
    auto caller = [](asio::any_io_executor lane) -> asio::awaitable<std::pair<int, std::string>> {
        auto on_lane = [](asio::any_io_executor lane) -> asio::awaitable<int> {
            EXPECT_TRUE(lane.target<IoStrand>()->running_in_this_thread());
            co_return 42;
        }(lane);
        auto value = spawn_awaited(lane, std::move(on_lane));
        auto got = co_await std::move(value);
        auto failing = spawn_awaited(lane, []() -> asio::awaitable<int> {
            throw std::runtime_error("the lane broke");
            co_return 0;
        }());
        std::string caught;
        try {
            (void)co_await std::move(failing);
        } catch (std::runtime_error const& e) {
            caught = e.what();
        }
        // Back on the caller's own strand.
        auto here = co_await asio::this_coro::executor;
        EXPECT_TRUE(here.target<IoStrand>()->running_in_this_thread());
        co_return std::pair{got, caught};
    }(lane);
    test::LogCapture log;
    auto answer = start(std::move(caller));
    ASSERT_TRUE(finishes(answer));
    EXPECT_EQ(answer.get(), (std::pair<int, std::string>{42, "the lane broke"}));
    EXPECT_TRUE(log.messages(log::Level::Error).empty());
}

TEST(Spawn, AnEscapedExceptionIsLoggedWithTheTasksName) {
    Runtime runtime(Runtime::Options{2, 1});
    {
        App app(runtime, {});
        test::LogCapture log;
        std::atomic<bool> finished{false};
        spawn(app, [](std::atomic<bool>& done) -> asio::awaitable<void> {
            done = true;
            co_return;
        }(finished), "quiet task");
        spawn(app, []() -> asio::awaitable<void> {
            co_await sleep_for(1ms);
            throw std::runtime_error("the disk is full");
        }(), "snapshot writer");
        EXPECT_TRUE(test::eventually([&] { return log.contains("snapshot writer"); }, patience));
        auto errors = log.messages(log::Level::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors.front(), "task snapshot writer failed: the disk is full");
        EXPECT_TRUE(test::eventually([&] { return finished.load(); }, patience));
        EXPECT_FALSE(log.contains("quiet task"));
    }
    runtime.stop();
}

// Handlers the runtime never ran, each holding a strand of the other pool, go with the runtime: neither outlives
// the service its strand belongs to (ASan tells).
TEST(RuntimeEnd, WorkLeftInEitherPoolMayHoldStrandsOfTheOther) {
    auto runtime = std::make_unique<Runtime>(Runtime::Options{1, 1});
    runtime->stop();
    asio::post(runtime->io(), [held = asio::make_strand(runtime->blocking())] {});
    asio::post(runtime->blocking(), [held = asio::make_strand(runtime->io())] {});
    runtime.reset();
}


// A task parked on a wait of the toolkit's own executor, on a strand of a runtime that ends while the wait is
// pending: at the process's exit the runtime's services are gone. With `stuck`, a thread of the runtime's blocking
// pool is in a call that never answers (a keyring lookup left unanswered). The runtime's end and the process's exit
// after it both end, and nothing reaches the strand's freed service (ASan tells).
asio::awaitable<void> park_on(std::shared_ptr<Event> event, std::shared_ptr<std::atomic<bool>> parked) {
    parked->store(true);
    co_await event->wait();  // the frame keeps the event, and the event's pending wait keeps the frame
}

constexpr char const* exit_child = "ORVO_TEST_EXIT_CHILD";

TEST(RuntimeEnd, TheExitEndsWithATaskParkedOnTheToolkitsExecutorAndAThreadThatNeverReturns) {
    if (char const* mode = std::getenv(exit_child)) {
        std::promise<void> never;  // outlives the exit: the stuck thread waits on it to the end
        {
            Runtime runtime(Runtime::Options{1, 1});
            if (std::string_view(mode) == "stuck")
                runtime.post_blocking([answer = never.get_future().share()] { answer.wait(); });
            auto parked = std::make_shared<std::atomic<bool>>(false);
            asio::co_spawn(make_strand(runtime.io().get_executor()), park_on(std::make_shared<Event>(), parked),
                           asio::detached);
            if (!test::eventually([&] { return parked->load(); })) std::_Exit(2);
            runtime.stop(std::chrono::milliseconds(200));
        }
        std::exit(0);  // the statics' destructors run here
    }
    for (std::string mode : {"idle", "stuck"}) {
        SCOPED_TRACE(mode);
        auto status = test::run_self_until_exit(
            "RuntimeEnd.TheExitEndsWithATaskParkedOnTheToolkitsExecutorAndAThreadThatNeverReturns", exit_child, mode,
            patience);
        ASSERT_TRUE(status.has_value()) << "still exiting after " << patience.count() << " s, or killed by a signal";
        EXPECT_EQ(*status, 0);
    }
}

}  // namespace
}  // namespace orvo::core::async
