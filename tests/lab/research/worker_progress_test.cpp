// Recording events for an agent run and the throttled progress sinks of data syncs and backtests.
#include <gtest/gtest.h>

#include "lab/home/run_context.h"
#include "../runtime_fixture.h"
#include "support/manual_clock.h"

namespace orvo::lab::test {
namespace {

using json = nlohmann::json;

// The sinks leave their events to the store lane; a hold of the lane comes after what they left there.
std::vector<json> lab_events(RunningLab& lab) {
    (void)lab.store();
    std::vector<json> out;
    for (auto const& e : lab.test_app().events().named("lab://event")) out.push_back(e.payload);
    return out;
}

LabToolCall call_for(App& app, std::string session, std::string task, std::string agent) {
    auto run = std::make_shared<LabRunContext>();
    run->session_id = std::move(session);
    run->task_id = std::move(task);
    run->agent_id = std::move(agent);
    LabToolCall call;
    call.app = &app;
    call.run = run;
    call.tool = "lab_backtest_run";
    return call;
}

TEST(RecordRunEvent, StampsTheRunsIds) {
    RunningLab lab;
    struct Case {
        char const* name;
        std::string session, task;
        json want_session, want_task;
    } cases[] = {
        {"present", "SES-0001", "TSK-000001", "SES-0001", "TSK-000001"},
        {"padded", "  SES-0002 ", "\tTSK-000002\n", "SES-0002", "TSK-000002"},
        {"blank", "   ", "", nullptr, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto event = events::NewEvent::of("note", c.name);
        event.agent_id = "someone-else";
        event.session_id = "SES-9999";
        auto stored = on_lane(lab.app(), [&] {
            return record_run_event(call_for(lab.app(), c.session, c.task, "head-backtest"), std::move(event));
        });
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->agent_id, "head-backtest");
        EXPECT_EQ(stored->session_id ? json(*stored->session_id) : json(nullptr), c.want_session);
        EXPECT_EQ(stored->task_id ? json(*stored->task_id) : json(nullptr), c.want_task);
    }
}

TEST(ProgressSinks, BacktestProgressIsThrottledTo20Seconds) {
    RunningLab lab;
    auto clock = std::make_shared<orvo::test::ManualClock>();
    Refs refs;
    refs.backtest_id = "BT-0001";
    worker::BacktestProgressForwarder sink(call_for(lab.app(), "SES-0001", "TSK-000001", "head-backtest"), "BT-0001", refs,
                                           clock);
    sink(json{{"message", "loading"}, {"pct", 40.6}});
    clock->advance(std::chrono::seconds(10));
    sink(json{{"message", "dropped"}, {"pct", 50}});
    clock->advance(std::chrono::seconds(11));
    sink(json{{"pct", "n/a"}});
    clock->advance(std::chrono::seconds(-30));  // a clock that went back records nothing
    sink(json{{"message", "back"}});
    auto recorded = lab_events(lab);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0]["title"], "BT-0001: loading (41 %)");
    EXPECT_EQ(recorded[0]["kind"], "backtest_progress");
    EXPECT_EQ(recorded[0]["agentId"], "head-backtest");
    EXPECT_EQ(recorded[0]["taskId"], "TSK-000001");
    EXPECT_EQ(recorded[0]["refs"]["backtestId"], "BT-0001");
    EXPECT_EQ(recorded[1]["title"], "BT-0001: working");
}

TEST(ProgressSinks, DataSyncProgressIsThrottledTo15Seconds) {
    RunningLab lab;
    auto clock = std::make_shared<orvo::test::ManualClock>();
    worker::SyncProgressRecorder sink(lab.app(), "SYN-0003", "cftc", clock);
    sink(json{{"message", "COT 2024"}, {"pct", 12}});
    clock->advance(std::chrono::seconds(10));
    sink(json{{"message", "dropped"}});
    clock->advance(std::chrono::seconds(6));
    sink(json("not an object"));
    auto recorded = lab_events(lab);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0]["title"], "CFTC COT: COT 2024");
    EXPECT_EQ(recorded[0]["detail"], json({{"syncId", "SYN-0003"}, {"pct", 12.0}}));
    EXPECT_EQ(recorded[1]["title"], "CFTC COT: working");
    EXPECT_EQ(recorded[1]["detail"], json({{"syncId", "SYN-0003"}, {"pct", nullptr}}));
}

}  // namespace
}  // namespace orvo::lab::test
