// The orchestrator loop and its cycle: message before tick, skipped ticks, the answer while closing, one
// lab://session per session and cycle, and the exit that cancels attempts, checkpoints and joins the loop.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "core/exit_steps.h"
#include "lab/orchestrator/core/checkpoint.h"
#include "lab/orchestrator/orchestrator.h"
#include "../lab_found_fixture.h"
#include "support/manual_clock.h"

namespace orvo::lab::test {
namespace {

using namespace orchestrator;
namespace asio = boost::asio;
using std::chrono::steady_clock;

// Tests the orchestrator at three depths: the loop with a scripted cycle, single cycles called
// directly, and the real loop started and joined on an app. For the first, the clock jumps to each
// deadline, so ticks can be checked to the second without waiting. For the others, a sink records
// what would be announced and a launcher keeps the attempts it is given, so the test decides when
// an attempt ends. The last test covers the line that lists local datasets.
template <class T>
T run_now(asio::awaitable<T> task) {
    asio::io_context io;
    auto done = asio::co_spawn(io, std::move(task), asio::use_future);
    // run() returns when the spawned task is done and no work is left, so get() finds its result
    // ready; an exception from the task is thrown again there.
    io.run();
    return done.get();
}

// The loop's clock in the test's hand; the wait lets the time pass up to its deadline at once.
struct FakeTime {
    std::shared_ptr<orvo::test::ManualClock> clock = std::make_shared<orvo::test::ManualClock>();
    // Read from clock, which must stay declared above it because members are initialised in that
    // order.
    steady_clock::time_point const start = clock->now();
    // Whole seconds since the start.
    long long seconds() const {
        return std::chrono::duration_cast<std::chrono::seconds>(clock->now() - start).count();
    }
};

asio::awaitable<std::optional<OrchestratorMsg>> fake_wait(FakeTime* time, OrchestratorQueue* channel,
                                                           steady_clock::time_point deadline) {
    // A waiting message is taken before any time passes, so queued messages all come ahead of the
    // next tick.
    if (auto message = channel->try_pop()) co_return message;
    // Rounded up, since rounding down to milliseconds could leave the clock just short of the
    // deadline. A deadline already past moves nothing, and the empty result is the tick.
    if (auto now = time->clock->now(); deadline > now)
        time->clock->advance(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    co_return std::nullopt;
}

// The timing keeps a reference to time, so time must outlive the loop that uses it. Ticks are two
// seconds apart.
LoopTiming fake_timing(FakeTime& time) {
    return {std::chrono::milliseconds(2000), time.clock,
            [&time](OrchestratorQueue& channel, steady_clock::time_point deadline) {
                return fake_wait(&time, &channel, deadline);
            }};
}

std::string kind_of(std::optional<OrchestratorMsg> const& message, FakeTime const& time) {
    if (!message)
        return "tick@" + std::to_string(time.seconds());
    // Indexed by the message's variant index, so the names must stay in the order of its
    // alternatives.
    static char const* names[] = {"Signal", "RunFinished", "Control", "ProbeResult", "Recover"};
    return names[message->index()];
}

// Runs the loop until `cycles` cycles were recorded; each cycle takes `took` of the fake clock.
std::vector<std::string> loop_cycles(OrchestratorQueue& channel, FakeTime& time, std::size_t cycles,
                                     std::function<std::chrono::seconds(std::size_t)> took) {
    std::vector<std::string> seen;
    // The lambda captures by reference and is a coroutine; this holds because run_now returns
    // after the loop has ended, while the captured variables are still alive.
    run_now(run_loop(channel, fake_timing(time), [&](std::optional<OrchestratorMsg> message) -> asio::awaitable<void> {
        seen.push_back(kind_of(message, time));
        // The kind is noted before the time is spent, so tick@5 means the cycle began at second 5.
        // The first cycle has index 0.
        time.clock->advance(took(seen.size() - 1));
        // Closing the channel from inside the last cycle is what ends the loop.
        if (seen.size() == cycles) channel.close_and_clear();
        co_return;
    }));
    return seen;
}

TEST(OrchestratorLoop, MessagesComeBeforeTheTickOneCycleEach) {
    OrchestratorQueue channel;
    FakeTime time;
    channel.push(Recover{});
    // Three signals of the same type must not be merged: each gets a cycle of its own. None of
    // them takes time, so the first tick still falls at 0 and the next at 2.
    for (int i = 0; i < 3; ++i) channel.push(Signal{TaskDelegated{"TSK-00000" + std::to_string(i)}});
    auto seen = loop_cycles(channel, time, 6, [](std::size_t) { return std::chrono::seconds(0); });
    EXPECT_EQ(seen, (std::vector<std::string>{"Recover", "Signal", "Signal", "Signal", "tick@0", "tick@2"}));
}

TEST(OrchestratorLoop, ALongCycleIsFollowedByOneTick) {
    OrchestratorQueue channel;
    FakeTime time;
    // The first cycle lasts until second 5, past the ticks due at 0, 2 and 4. They give a single
    // tick at 5, and then the two-second grid counted from the start goes on with 6 and 8, not 7
    // and 9.
    channel.push(Recover{});
    auto seen = loop_cycles(channel, time, 4,
                            [](std::size_t i) { return i == 0 ? std::chrono::seconds(5) : std::chrono::seconds(0); });
    EXPECT_EQ(seen, (std::vector<std::string>{"Recover", "tick@5", "tick@6", "tick@8"}));
}

TEST(OrchestratorLoop, EndsWhenTheChannelCloses) {
    OrchestratorQueue channel;
    LogCapture logs;
    // Closed before the loop starts, so a later push is refused and the loop must return without
    // one cycle, not even a tick.
    channel.close_and_clear();
    EXPECT_FALSE(channel.push(Recover{}));
    int cycles = 0;
    run_now(run_loop(channel, real_timing(), [&](std::optional<OrchestratorMsg>) -> asio::awaitable<void> {
        ++cycles;
        co_return;
    }));
    EXPECT_EQ(cycles, 0);
    EXPECT_TRUE(logs.has("lab orchestrator loop ended"));
}

// Records what the orchestrator reports. Its lists are plain vectors, so a test that runs the real
// loop has to join it before reading them.
class RecordingSink : public Sink {
public:
    Result<void> event(App&, events::LabEvent const& e) override {
        events_.push_back(e.kind);
        return ok();
    }
    void changed(App&, events::ChangeKind, std::optional<std::string> const&) override { ++changes_; }
    Result<void> session(App&, store::LabSession const& s) override {
        sessions_.push_back(s.id);
        // Linux thread names take at most 16 bytes with the closing zero, so this buffer holds any
        // of them.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // The flag is set and not cleared again, so one announcement from a thread of that name is
        // enough to fail the test.
        if (std::string_view(name) == "orvo-async") announced_on_async_thread_ = true;
        return ok();
    }
    void agents(App&, std::vector<registry::AgentInfo> const&) override { ++rosters_; }
    void notify(App&, std::string const& title, std::string const&) override { notices_.push_back(title); }

    std::vector<std::string> events_, sessions_, notices_;
    int changes_ = 0, rosters_ = 0;
    std::atomic<bool> announced_on_async_thread_{false};
};

// Starts nothing and keeps what each launch was given; the three vectors match by index. A test
// ends attempt 0 by calling senders_[0] with the outcome it wants.
class ScriptedLauncher : public Launcher {
public:
    void launch(App&, runner::AttemptSpec spec, std::shared_ptr<RunHandle> handle,
                runner::RunFinishedSender send) override {
        specs_.push_back(std::move(spec));
        handles_.push_back(std::move(handle));
        senders_.push_back(std::move(send));
    }
    std::vector<runner::AttemptSpec> specs_;
    std::vector<std::shared_ptr<RunHandle>> handles_;
    std::vector<runner::RunFinishedSender> senders_;
};

class OrchestratorCycle : public ::testing::Test {
protected:
    OrchestratorCycle() : lab_(std::filesystem::path(ORVO_LAB_SOURCE_DIR) / "agents") {
        // Store times now follow the test's clock, so a test can move them and predict what is
        // written.
        lab_.store()->clock = store_clock_;
        lab_.plant("missions", {{"id", "M-001"}, {"name", "Mission"}, {"objective", "obj"}, {"markets", "[]"},
                                {"objectives", "[]"}, {"holdout_start", nullptr}, {"definition", "{}"},
                                {"created_at", "x"}, {"updated_at", "x"}});
        auto services = std::make_shared<Services>();
        services->sink = sink_;
        services->launcher = launcher_;
        // Does nothing, so no probe result reaches the channel from here.
        services->probe = [](App&, ProbeKind) {};
        // Replaces the real brief with a text that names the task, which keeps these tests apart
        // from the digest and the templates.
        services->brief = [](store::LabStore&, CycleEnv const&, store::FullSession const&, store::LabTask const& t,
                             registry::AgentDefinition const&, std::uint64_t,
                             std::uint32_t) -> store::StoreResult<std::string> {
            return std::string("Brief of ") + t.id;
        };
        lab_.app().state().manage(services);
        channel_ = std::make_shared<OrchestratorQueue>();
        // The handle and the fixture share one channel, so the tests can pop what the handle's
        // side has queued.
        lab_.app().state().manage(std::make_shared<OrchestratorHandle>(channel_));
        handle_ = lab_.app().state().try_get<OrchestratorHandle>();
    }

    // Runs a cycle for a session command; its answer.
    SessionAnswer command(SessionCommand c) {
        // The cycle puts its answer in this slot through the sender. The cycle has returned before
        // the slot is read, so the answer should already be there.
        auto slot = std::make_shared<SessionReply>();
        {
            auto held = lab_.store();
            run_cycle(lab_.app(), OrchestratorMsg{Control{std::move(c), SessionReply::Sender(slot)}});
        }
        auto answer = run_now(slot->receive());
        EXPECT_TRUE(answer) << "no answer";
        // A missing answer is recorded as a failure above and turned into an error here, so
        // callers have something to check.
        return answer ? std::move(*answer) : SessionAnswer(AppError::coded("none", "none"));
    }

    // Declared above lab_, and so built before it; the constructor's body can rely on all of these
    // members.
    std::shared_ptr<orvo::test::ManualClock> store_clock_ = std::make_shared<orvo::test::ManualClock>(fixed_time());
    RunningLab lab_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<ScriptedLauncher> launcher_ = std::make_shared<ScriptedLauncher>();
    std::shared_ptr<OrchestratorQueue> channel_;
    std::shared_ptr<OrchestratorHandle> handle_;
};

TEST_F(OrchestratorCycle, AStartedSessionIsAnnouncedOnceAndItsPlanTaskLaunched) {
    auto answer = command(StartRequest{"M-001", std::nullopt, store::SessionLength::OneHour, 3600, false});
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->status, store::SessionStatus::Running);
    // Start, the first cycle and the plan each report the session; it is sent once.
    EXPECT_EQ(sink_->sessions_, (std::vector<std::string>{answer->id}));
    ASSERT_EQ(launcher_->specs_.size(), 1u);
    // A copy, because a later launch could make the vector grow and move its elements.
    auto const spec = launcher_->specs_[0];
    EXPECT_EQ(spec.agent.id, "cqro");
    EXPECT_FALSE(spec.system_prompt.empty());
    {
        // The map is guarded by this mutex. The block lets go of it before the next cycle, which
        // removes the entry.
        std::lock_guard lock(handle_->running_mutex);
        EXPECT_TRUE(handle_->running.contains(spec.task.id));
    }
    EXPECT_EQ(sink_->rosters_, 1);

    // The attempt's end reaches the loop's channel and empties its entry at the next cycle.
    ASSERT_TRUE(launcher_->senders_[0](
        runner::RunFinished{spec.task.id, std::nullopt, runner::outcome::Finished{"Planned.", "completed", std::nullopt}}));
    auto finished = channel_->try_pop();
    ASSERT_TRUE(finished);
    sink_->sessions_.clear();
    {
        auto held = lab_.store();
        run_cycle(lab_.app(), std::move(finished));
    }
    std::lock_guard lock(handle_->running_mutex);
    EXPECT_FALSE(handle_->running.contains(spec.task.id));
}

TEST_F(OrchestratorCycle, ACommandWhileClosingAnswersShuttingDown) {
    // With this set, a command is answered with the closing error before its session is looked up:
    // SES-0001 was never started, yet the answer isn't not_found.
    handle_->closing = true;
    auto answer = command(PauseRequest{"SES-0001"});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "shutting_down");
    EXPECT_EQ(answer.error().text(), "Orvo is closing; the session can't be changed now.");
    // A refused command's store error is its answer.
    handle_->closing = false;
    auto missing = command(PauseRequest{"SES-0404"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), "not_found");
}

TEST_F(OrchestratorCycle, TheLoopAnswersACommandWithItsCycleOffTheAsynchronousPool) {
    start_loop(lab_.app(), channel_);
    auto asking = [this]() -> asio::awaitable<std::optional<SessionAnswer>> {
        SessionCommand start = StartRequest{"M-001", std::nullopt, store::SessionLength::OneHour, 3600, false};
        auto answering = request(lab_.app(), std::move(start));
        co_return co_await std::move(answering);
    };
    // There are two layers to unwrap: the optional is empty if no answer came, and the answer
    // inside may itself be an error.
    auto replied = run_now(asking());
    ASSERT_TRUE(replied && *replied) << (replied ? replied->error().text() : "no answer");
    auto const& answer = *replied;
    EXPECT_EQ(answer->status, store::SessionStatus::Running);
    (void)shutdown(lab_.app());
    // Joined before the sink is read, since until then the loop's side could still be writing to
    // it.
    join_loop(lab_.app());
    EXPECT_TRUE(channel_->closed());
    // The cycle took the store lock and announced the session on the blocking pool.
    EXPECT_FALSE(sink_->announced_on_async_thread_.load());
    EXPECT_EQ(sink_->sessions_, (std::vector<std::string>{answer->id}));
}

TEST_F(OrchestratorCycle, AtExitRunningAttemptsAreCancelledTheSessionCheckpointedAndTheLoopJoined) {
    auto started = command(StartRequest{"M-001", std::nullopt, store::SessionLength::OneHour, 3600, false});
    ASSERT_TRUE(started);
    register_startup(lab_.app());
    start_loop(lab_.app(), channel_);
    auto first = std::make_shared<RunHandle>();
    auto second = std::make_shared<RunHandle>();
    {
        std::lock_guard lock(handle_->running_mutex);
        // The started session has already left its plan task here; without clearing it the count
        // of cancelled attempts would be three, not two.
        handle_->running.clear();
        handle_->running["TSK-A"] = first;
        handle_->running["TSK-B"] = second;
    }
    // Moves the time on after the start, so the checkpoint's accounted_at can match the clock only
    // if it was written during the exit.
    store_clock_->advance(std::chrono::seconds(90));
    LogCapture logs;
    auto steps = lab_.app().state().try_get<::orvo::core::ExitSteps>();
    // The exit steps are called by hand from here: cancel the attempts, checkpoint the session,
    // then the database.
    ASSERT_TRUE(steps && steps->lab_started && steps->lab_started());
    // The optional holds the number of attempts that were cancelled, here TSK-A and TSK-B.
    EXPECT_EQ(steps->cancel_agent_runs(), std::optional<std::size_t>(2));
    steps->checkpoint_session();
    steps->checkpoint_database();
    EXPECT_EQ(first->cancel_reason(), "Orvo is closing");
    EXPECT_EQ(second->cancel_reason(), "Orvo is closing");
    EXPECT_TRUE(first->closing.load());
    EXPECT_TRUE(handle_->running.empty());
    auto row = store::get_session_full(*lab_.store(), started->id);
    ASSERT_TRUE(row);
    EXPECT_EQ(core::read_checkpoint(*row).accounted_at, store::time_text(store_clock_->wall()));
    EXPECT_TRUE(channel_->closed());
    // After the exit a signal is turned away with a result that says so, and isn't left in a
    // channel that nobody reads.
    EXPECT_EQ(send_signal(lab_.app(), Wake{}), Delivery::LoopGone);
    EXPECT_FALSE(logs.has_prefix("lab.db checkpoint failed"));
}

TEST(SourcesText, LocalDatasetsLine) {
    // Of the two datasets, the key under prices/split/ is listed by its last part, and fred/DGS10
    // is counted among the others. The row count 2516.9 loses its fraction and shows as 2516.
    auto manifest = R"({"prices/split/AAPL":{"first":"2015-01-02","last":"2024-12-31","rows":2516.9},"fred/DGS10":{}})";
    EXPECT_EQ(datasets_line(std::string(manifest)),
              "- Local datasets: 2 (split-adjusted prices: AAPL 2015-01-02…2024-12-31 (2516 rows); 1 other datasets)\n");
    // An empty object, a list and broken JSON all read like a manifest that isn't there, so the
    // line is still printed.
    for (auto const* none : {"{}", "[]", "{not json"})
        EXPECT_EQ(datasets_line(std::string(none)), "- Local datasets: none synced yet\n") << none;
    EXPECT_EQ(datasets_line(std::nullopt), "- Local datasets: none synced yet\n");
    // Counts past the 64-bit range are held at its end (converting them was undefined).
    for (auto [rows, shown] : {std::pair{"1e300", "9223372036854775807"}, std::pair{"-1e300", "-9223372036854775808"},
                               std::pair{"18446744073709551615", "9223372036854775807"}, std::pair{"-3.7", "-3"}})
        EXPECT_EQ(datasets_line(fmt::format(R"({{"prices/split/X":{{"first":"a","last":"b","rows":{}}}}})", rows)),
                  fmt::format("- Local datasets: 1 (split-adjusted prices: X a…b ({} rows); 0 other datasets)\n", shown))
            << rows;
}

}  // namespace
}  // namespace orvo::lab::test
