/*
 * Runs the lab's data tools against a scripted research worker and a hand-driven clock. The first
 * fixture replies with canned worker answers and reads back the request the tool sent, so the
 * tests see both what the agent is told and what the worker was asked. The second swaps in
 * connectors whose sync is only a database row, which the test moves from running to an end state
 * while the tool call polls it on another thread. Time passes only when a test advances the clock.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "lab/agents/tools/work/data_tools.h"
#include "lab/store/audits.h"
#include "lab/store/backtests.h"
#include "../lab_worker_tools_fixture.h"
#include "support/manual_clock.h"
#include "support/processes.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The mission's holdout starts on 2024-01-01, so 2023-12-31 is the last day an ordinary research
// call may see.
class LabDataTools : public LabWorkerToolsTest {
protected:
    void SetUp() override {
        LabWorkerToolsTest::SetUp();
        lab_.update_all("missions", {{"holdout_start", "2024-01-01"}});
        json rows = json::array();
        // A single digit completes the day, giving 2023-12-20 to 2023-12-22 with closes 100 to
        // 102, all before the holdout.
        for (int i = 0; i < 3; ++i) rows.push_back({{"date", fmt::format("2023-12-2{}", i)}, {"close", 100 + i}});
        reply("data.bars", {{"result", {{"symbol", "SPY"}, {"rows", rows}}}});
    }
    // The default symbol is lower case on purpose: the worker must be asked for "SPY", which shows
    // that the tool normalises it.
    Answer bars(json args, std::string agent = "sd", std::string task = "") {
        if (!args.contains("symbol")) args["symbol"] = "spy";
        return call(agent, task, "lab_data_bars", args);
    }
};

TEST_F(LabDataTools, BarsStopBeforeTheHoldoutAndSayWhere) {
    auto plain = bars(json::object());
    ASSERT_FALSE(plain.error) << plain.text;
    // Comparing the whole request pins the defaults too: split adjustment, a null start, 120 rows,
    // and an end filled in from the day before the holdout although the caller gave none.
    EXPECT_EQ(*asked("data.bars"), json({{"symbol", "SPY"}, {"adjusted", "split"}, {"start", nullptr},
                                         {"end", "2023-12-31"}, {"maxRows", 120}}));
    EXPECT_EQ(plain.value()["holdoutProtection"], "Data end on 2023-12-31 at the latest (the holdout starts the next day).");
    EXPECT_EQ(plain.value()["rows"].size(), 3u);

    // An end inside the holdout is cut back, not refused, because earlier data remain to show. The
    // row limit is capped as well: 10000 becomes 500.
    auto late = bars({{"end", "2024-06-30"}, {"adjusted", "RAW"}, {"maxRows", 10000}});
    EXPECT_EQ((*asked("data.bars"))["end"], "2023-12-31");
    EXPECT_EQ((*asked("data.bars"))["adjusted"], "raw");
    EXPECT_EQ((*asked("data.bars"))["maxRows"], 500);
    EXPECT_EQ(late.value()["holdoutProtection"], "Data after 2023-12-31 belong to the mission's frozen holdout and are not shown.");

    // Drops the recorded request, so that the last check of this test proves neither refused call
    // reached the worker.
    forget("data.bars");
    // Here the start itself lies past 2023-12-31, so cutting the end would leave an empty range;
    // the call fails instead.
    auto inside = bars({{"start", "2024-02-01"}});
    EXPECT_TRUE(inside.error);
    EXPECT_EQ(inside.text, "The requested range lies in the mission's frozen holdout (from 2024-01-01); holdout data "
                           "are not available for research.");
    EXPECT_EQ(bars({{"adjusted", "total"}}).text, "“adjusted” must be split or raw.");
    EXPECT_FALSE(asked("data.bars"));
}

TEST_F(LabDataTools, AnAuditorOfAFinalHoldoutBacktestReadsTheRequestedEnd) {
    // The same end date that is cut to 2023-12-31 for a researcher passes unchanged for this task,
    // and the answer carries no protection note.
    auto audit_task = final_holdout_audit_task("audit-data");
    auto answer = bars({{"end", "2024-06-30"}}, "audit-data", audit_task);
    ASSERT_FALSE(answer.error) << answer.text;
    EXPECT_EQ((*asked("data.bars"))["end"], "2024-06-30");
    EXPECT_FALSE(answer.value().contains("holdoutProtection"));
}

TEST_F(LabDataTools, SecMetricsAndFredSeriesAreCheckedBeforeTheWorkerIsAsked) {
    // "Revenues" passes and the hyphen makes "net-income" fail, so one bad name refuses the whole
    // list.
    auto bad = call("sd", "", "lab_data_sec", {{"ticker", "aapl"}, {"metrics", {"Revenues", "net-income"}}});
    EXPECT_EQ(bad.text, "\"net-income\" is not a metric name.");
    reply("data.sec", {{"result", {{"facts", json::array()}}}});
    // An empty metrics list is sent as null, and asOf obeys the same holdout limit as an end date:
    // 2025-01-01 becomes 2023-12-31.
    auto sec = call("sd", "", "lab_data_sec", {{"ticker", "aapl"}, {"metrics", json::array()}, {"asOf", "2025-01-01"}});
    ASSERT_FALSE(sec.error) << sec.text;
    EXPECT_EQ(*asked("data.sec"), json({{"ticker", "AAPL"}, {"metrics", nullptr}, {"asOf", "2023-12-31"}}));
    reply("data.fred", {{"error", {{"code", "bad_request"}, {"message", "no such series"}}}});
    auto fred = call("sd", "", "lab_data_fred", {{"series", "dgs10"}});
    EXPECT_TRUE(fred.error);
    // rfind with position 0 matches only at the start of the text, so this is a prefix test that
    // leaves the worker's own wording open.
    EXPECT_EQ(fred.text.rfind("The research runtime could not complete data.fred: ", 0), 0u) << fred.text;
}

// A data interface that starts syncs as running rows the test finishes.
class LabDataSync : public LabWorkerToolsTest {
protected:
    void SetUp() override {
        LabWorkerToolsTest::SetUp();
        tools::DataConnectors connectors;
        connectors.start_sync = [this](tools::DataSyncRequest request) -> Result<store::DataSync> {
            // Recorded before the running check, so refused attempts count in started_ too.
            started_.push_back(request);
            if (running_)
                return AppError::coded(tools::sync_running, "A fred sync is already running.");
            lab_.plant("data_syncs", {{"id", "SYN-0001"}, {"source", request.source}, {"status", "running"},
                                      {"started_at", "2025-01-01T00:00:00Z"}, {"triggered_by", request.triggered_by}});
            // On the store lane, where the lab calls its connectors.
            return store::get_data_sync(*lab_.state().store(), "SYN-0001").release_value();
        };
        lab_.app().state().manage(std::make_shared<tools::DataConnectors>(std::move(connectors)));
    }
    // Only a failed sync carries an error text; any other status clears the column to null.
    void finish(std::string const& status) {
        lab_.update("data_syncs", "SYN-0001",
                    {{"status", status},
                     {"error", status == "failed" ? store::Value::of(std::string("quota")) : store::Value::null()}});
    }
    std::vector<tools::DataSyncRequest> started_;
    bool running_ = false;
};

TEST_F(LabDataSync, TheSyncIsWatchedEveryTwoSecondsUntilItEnds) {
    // Timers already pending before the call are the baseline; one more than that means the call
    // has reached its pause.
    auto before = clock_->pending();
    // The call blocks on the manual clock, so it needs a thread of its own while the test advances
    // the time.
    auto pending = std::async(std::launch::async, [&] { return call("sd", "", "lab_data_sync", {{"source", " FRED "}}); });
    // Looks at 0, 2 and 4 s see it running; it ends at 5 s, so the look at 6 s sees it done.
    for (int look = 1; look <= 3; ++look) {
        wait_for_timer(before);
        // The row changes after the third look and before the clock moves, so the look after that
        // pause is the first to see "done".
        if (look == 3) finish("done");
        clock_->advance(tools::work::sync_poll);
    }
    auto answer = pending.get();
    ASSERT_FALSE(answer.error) << answer.text;
    EXPECT_EQ(answer.value()["joinedRunningSync"], false);
    EXPECT_EQ(answer.value()["sync"]["id"], "SYN-0001");
    ASSERT_EQ(started_.size(), 1u);
    // The connector gets the trimmed, lower-case source, together with the session and the calling
    // agent.
    EXPECT_EQ(started_[0].source, "fred");
    EXPECT_EQ(started_[0].session_id, "SES-0001");
    EXPECT_EQ(started_[0].triggered_by, "sd");
}

TEST_F(LabDataSync, ALongSyncIsLeftRunningAtTheDeadlineAndASecondCallJoinsIt) {
    auto before = clock_->pending();
    auto pending = std::async(std::launch::async, [&] { return call("sd", "", "lab_data_sync", {{"source", "fred"}}); });
    // 360 pauses of 2 s reach the deadline: each is passed as soon as the call waits on it.
    orvo::test::eventually([&] {
        if (pending.wait_for(0s) == std::future_status::ready) return true;
        // Advancing only while the call's timer is pending keeps the steps matched: time moved
        // before the timer is set would not shorten that pause. The 60 s limit is real time,
        // against 720 s on the manual clock.
        if (clock_->pending() > before) clock_->advance(tools::work::sync_poll);
        return false;
    }, 60s, 1ms);
    auto answer = pending.get();
    ASSERT_FALSE(answer.error) << answer.text;
    EXPECT_EQ(answer.value()["sync"]["status"], "running");
    EXPECT_NE(answer.value()["note"].get<std::string>().find("continues in the background"), std::string::npos);
    EXPECT_EQ(last_detail("tool_call")["result"], "SYN-0001 running");

    // From here start_sync refuses with the sync_running code. The row left running by the first
    // call is the one the second call finds and follows.
    running_ = true;
    auto join = std::async(std::launch::async, [&] { return call("fa", "", "lab_data_sync", {{"source", "fred"}}); });
    // Waiting for the timer first makes sure the second call has joined the sync and is pausing
    // before the row turns to failed.
    wait_for_timer(before);
    finish("failed");
    clock_->advance(tools::work::sync_poll);
    auto joined = join.get();
    EXPECT_TRUE(joined.error);
    EXPECT_EQ(joined.text, "SYN-0001 failed: quota");
    // Both calls tried to start a sync; the second attempt was refused but still recorded.
    EXPECT_EQ(started_.size(), 2u);
}

TEST_F(LabDataSync, SourcesAreCheckedAndStatusWithoutConnectorsIsAClearError) {
    EXPECT_EQ(call("sd", "", "lab_data_sync", {{"source", "yahoo"}}).text,
              "“source” must be one of massive, cftc, fred, sec (got \"yahoo\").");
    EXPECT_EQ(call("sd", "", "lab_data_sync", json::object()).text,
              "Missing required argument “source” (one of massive, cftc, fred, sec).");
    // The fixture fills in only start_sync, so the status tool has no connector to ask and must
    // answer with a readable error.
    auto status = call("sd", "", "lab_data_status", json::object());
    EXPECT_TRUE(status.error);
    EXPECT_EQ(status.text, "The Trading lab's data connectors are not available in this version yet.");
    EXPECT_TRUE(started_.empty());
}

}  // namespace
}  // namespace orvo::lab::test
