/*
 * Checks the lab's shared state as other code meets it: the lab_state accessor through its three
 * phases, the handle that cancels a run, and the signals sent to the orchestrator. The accessor
 * and sending tests use an app whose set-up is skipped, so they register the lab state or
 * orchestrator handle themselves and see the answers before and after. The handle tests need no
 * app, since run() drives a wait on its own io_context.
 */
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "lab/home/errors.h"
#include "lab/agents/inbox.h"
#include "lab/home/state.h"
#include "../lab_fixture.h"
#include "support/harness.h"
#include "support/log_capture.h"

namespace orvo::lab::test {
namespace {

TEST(LabStateAccessor, StartingThenUnavailableThenRunning) {
    orvo::test::TestApp t({.run_setup = false});
    auto starting = lab_state(t.app());
    ASSERT_FALSE(starting);
    EXPECT_EQ(starting.error().code(), "not_ready");
    EXPECT_EQ(starting.error().text(), "The Trading lab is still starting. Try again in a moment.");
    // The size is in bytes: 34 for the first sentence, then 23 for the space and the second one.
    EXPECT_EQ(starting.error().text().size(), 57u);
    // Settings can be read before the lab runs; with no lab state registered they are the
    // defaults.
    EXPECT_EQ(settings::current(t.app()), LabSettings::defaults());

    record_start_error(t.app(), "disk full");
    // The first recorded error stays: the text below names the full disk, not this second failure.
    record_start_error(t.app(), "second failure");
    auto unavailable = lab_state(t.app());
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error().code(), "lab_unavailable");
    EXPECT_EQ(unavailable.error().text(), "The Trading lab couldn't start: disk full");

    orvo::test::TempDir dir;
    auto store = store::open(dir / "lab.db");
    ASSERT_TRUE(store);
    LabSettings chosen;
    chosen.maxParallelAgents = 5;
    // Registering the state makes the lab count as running, even though a start error was recorded
    // earlier.
    t.app().state().manage(
        std::make_shared<LabState>(LabPaths{}, std::move(store).release_value(), chosen, store_lane(t.app())));
    auto running = lab_state(t.app());
    ASSERT_TRUE(running);
    EXPECT_EQ(settings::current(t.app()).maxParallelAgents, 5);
    // This thread is not on the store lane, so it takes a LaneHold. The temporary lives until the
    // end of the full expression, which covers the read through db().
    EXPECT_TRUE(store::meta_get(LabState::LaneHold(**running, t.app().runtime())->db(), "schema_version"));
    // The running lab's layout is fixed: a copy, nothing resolved or created again.
    auto current = paths::current(t.app());
    ASSERT_TRUE(current);
    // The state was built from LabPaths{}, so an empty home shows that the answer came from there.
    EXPECT_TRUE(current->home.empty());
}

// Runs one wait of the handle to its end on a context of its own.
template <class T>
T run(boost::asio::awaitable<T> wait) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, std::move(wait), boost::asio::use_future);
    // Returns once the coroutine has ended, as the context has no other work. The future is then
    // ready, and get() also rethrows whatever the coroutine threw.
    io.run();
    return done.get();
}

TEST(RunHandle, FirstReasonWinsAndEveryCancelWakes) {
    RunHandle handle;
    handle.cancel("budget spent");
    EXPECT_TRUE(run(handle.wait_for(std::chrono::milliseconds(0))));  // given before anyone waited: not lost
    // The reason stays as first given, but this cancel still leaves a permit for the next wait.
    // That wait uses it up, so the third one times out at 0 ms and returns false.
    handle.cancel("Orvo is closing");
    EXPECT_EQ(handle.cancel_reason(), "budget spent");
    EXPECT_TRUE(run(handle.wait_for(std::chrono::milliseconds(0))));
    EXPECT_FALSE(run(handle.wait_for(std::chrono::milliseconds(0))));  // one permit, not two
}

TEST(RunHandle, EmptyReasonCountsAndWakesAWaiter) {
    RunHandle handle;
    // The thread may reach its wait before or after the cancel below. Both orders end, because a
    // cancel given early is kept; join() would hang if it were lost.
    std::thread waiter([&] { run(handle.wait()); });
    handle.cancel("");
    waiter.join();
    handle.cancel("later");
    // An empty reason is still a reason that was set, so "later" does not replace it.
    EXPECT_EQ(handle.cancel_reason(), "");
}

// An empty queue gives nullopt quietly, while a message of another kind also fails the test.
std::optional<inbox::Signal> as_signal(std::optional<inbox::OrchestratorMsg> message) {
    if (!message) return std::nullopt;
    auto* signal = std::get_if<inbox::Signal>(&*message);
    EXPECT_TRUE(signal) << "not a signal";
    return signal ? std::optional(*signal) : std::nullopt;
}

// The text is a fixed format: a signal without fields is its bare name, and quotes and line breaks
// inside a value are escaped, so the output stays on one line.
TEST(Signal, DebugTextNamesTheKindAndQuotesEachField) {
    using namespace inbox;
    struct Case {
        Signal signal;
        std::string_view text;
    } const cases[] = {
        {HypothesisSubmitted{"HYP-0001"}, R"(HypothesisSubmitted { hypothesis_id: "HYP-0001" })"},
        {ReviewSubmitted{"HYP-0001", "REV-0002"}, R"(ReviewSubmitted { hypothesis_id: "HYP-0001", review_id: "REV-0002" })"},
        {HypothesisRevised{"HYP-0003"}, R"(HypothesisRevised { hypothesis_id: "HYP-0003" })"},
        {HypothesisDecided{"HYP-0001", "head-ta", "forward"},
         R"(HypothesisDecided { hypothesis_id: "HYP-0001", by_agent: "head-ta", decision: "forward" })"},
        {TaskDelegated{"TSK-000004"}, R"(TaskDelegated { task_id: "TSK-000004" })"},
        {BacktestRequested{"TSK-000005"}, R"(BacktestRequested { task_id: "TSK-000005" })"},
        {BacktestReported{"BT-0001"}, R"(BacktestReported { backtest_id: "BT-0001" })"},
        {AuditSubmitted{"BT-0001", "AUD-0001"}, R"(AuditSubmitted { backtest_id: "BT-0001", audit_id: "AUD-0001" })"},
        {EndEarly{"SES-0001", "said \"stop\"\nnow"},
         R"(EndEarly { session_id: "SES-0001", reason: "said \"stop\"\nnow" })"},
        {Wake{}, "Wake"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(debug_text(c.signal), c.text);
}

TEST(Signal, SendingWithoutOrchestratorQueuedOrAfterTheLoopEnded) {
    using namespace inbox;
    orvo::test::TestApp t({.run_setup = false});
    orvo::test::LogCapture logs;
    EXPECT_EQ(send_signal(t.app(), HypothesisSubmitted{"HYP-0001"}), Delivery::NoOrchestrator);
    EXPECT_TRUE(logs.records().empty());  // a debug line only, below what the log keeps

    // The test keeps a share of the queue, so it can pop what send_signal put in.
    auto channel = std::make_shared<OrchestratorQueue>();
    t.app().state().manage(std::make_shared<OrchestratorHandle>(channel));
    EXPECT_EQ(send_signal(t.app(), EndEarly{"SES-0001", "done"}), Delivery::Queued);
    EXPECT_EQ(as_signal(channel->try_pop()), (Signal{EndEarly{"SES-0001", "done"}}));

    channel->push(Wake{});
    // Closing also drops the Wake pushed just before, so the pop finds nothing, and a later send
    // reports LoopGone instead of queueing.
    channel->close_and_clear();
    EXPECT_EQ(channel->try_pop(), std::nullopt);
    EXPECT_EQ(send_signal(t.app(), Wake{}), Delivery::LoopGone);
    EXPECT_EQ(logs.count("mivor_lib::lab::orchestrator", log::Level::Warn,
                         "lab orchestrator loop is gone; a signal was dropped"),
              1u);
}

}  // namespace
}  // namespace orvo::lab::test
