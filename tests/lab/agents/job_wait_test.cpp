#include "lab/agents/tools/work/job_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "core/wakeup.h"
#include "support/await.h"
#include "support/harness.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/processes.h"

namespace orvo::lab::test {
namespace {

using namespace std::chrono_literals;
using tools::work::JobCrashed;
using tools::work::JobEnd;
using tools::work::JobRunning;

class JobWait : public ::testing::Test {
protected:
    void SetUp() override { app_.app().state().manage<orvo::core::Clock>(clock_); }

    App& app() { return app_.app(); }
    // Waits until the clock holds `n` timers, so that the test moves it only once the waits have started.
    void wait_for_timers(std::size_t n) {
        orvo::test::eventually([&] { return clock_->pending() >= n; });
        ASSERT_EQ(clock_->pending(), n);
    }

    orvo::test::TestApp app_{{.run_setup = false}};
    std::shared_ptr<orvo::test::ManualClock> clock_ = std::make_shared<orvo::test::ManualClock>();
};

// A job that runs until the test opens its gate, then answers `answer` and notes that it ended.
boost::asio::awaitable<int> gated(std::shared_ptr<core::Wakeup> gate, std::shared_ptr<std::atomic<int>> ended,
                                  int answer) {
    auto waiting = gate->wait();
    co_await std::move(waiting);
    ++*ended;
    co_return answer;
}

boost::asio::awaitable<int> answers_at_once(int answer) { co_return answer; }

boost::asio::awaitable<int> throws() {
    throw std::runtime_error("index out of range");
    co_return 0;
}

TEST_F(JobWait, AJobThatEndsInTimeGivesItsAnswerAndAThrowingOneIsALoggedCrash) {
    orvo::test::LogCapture log;
    auto done = orvo::test::await(app(), tools::work::await_job(app(), answers_at_once(7)));
    ASSERT_EQ(done.index(), 0u);
    EXPECT_EQ(std::get<0>(done), 7);

    auto crashed = orvo::test::await(app(), tools::work::await_job(app(), throws()));
    ASSERT_TRUE(std::holds_alternative<JobCrashed>(crashed));
    EXPECT_EQ(std::get<JobCrashed>(crashed).reason, "index out of range");
    EXPECT_EQ(tools::work::crash_text(std::get<JobCrashed>(crashed)), "The job crashed inside Orvo: index out of range");
    EXPECT_TRUE(orvo::test::eventually([&] { return log.has("task lab job failed: index out of range"); }));
}

TEST_F(JobWait, AJobPastTheLimitGoesOnAfterTheCallAnsweredRunning) {
    auto gate = std::make_shared<core::Wakeup>();
    auto ended = std::make_shared<std::atomic<int>>(0);
    auto waiting = orvo::test::spawn(app(), tools::work::await_job(app(), gated(gate, ended, 1)));
    wait_for_timers(1);
    // Twelve "minutes" less a moment: still waiting.
    clock_->advance(tools::work::job_wait_limit - 1ms);
    EXPECT_EQ(clock_->pending(), 1u) << "the wait's timer went off early";
    EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
    clock_->advance(1ms);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(std::holds_alternative<JobRunning>(*waiting.get()));
    EXPECT_EQ(*ended, 0);
    // The thirteenth minute: the job, never cancelled, runs to its end.
    gate->notify();
    EXPECT_TRUE(orvo::test::eventually([&] { return *ended == 1; }));
}

TEST_F(JobWait, WaitingCallsHoldNoRuntimeThread) {
    // Far more waits than the runtime has threads, all pending at once; the runtime still serves other work.
    constexpr int waits = 32;
    auto ended = std::make_shared<std::atomic<int>>(0);
    std::vector<std::future<std::optional<JobEnd<int>>>> calls;
    std::vector<std::shared_ptr<core::Wakeup>> gates;
    for (int i = 0; i < waits; ++i) {
        gates.push_back(std::make_shared<core::Wakeup>());
        calls.push_back(orvo::test::spawn(app(), tools::work::await_job(app(), gated(gates.back(), ended, i))));
    }
    wait_for_timers(waits);
    EXPECT_EQ(std::get<0>(orvo::test::await(app(), tools::work::await_job(app(), answers_at_once(99)))), 99);
    for (auto& g : gates) g->notify();
    for (int i = 0; i < waits; ++i) {
        ASSERT_EQ(calls[i].wait_for(10s), std::future_status::ready);
        auto end = *calls[i].get();
        ASSERT_EQ(end.index(), 0u);
        EXPECT_EQ(std::get<0>(end), i);
    }
}

}  // namespace
}  // namespace orvo::lab::test
