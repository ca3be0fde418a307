// The session record as the UI receives it, and the runs and strategy lists other commands share.
#include <gtest/gtest.h>

#include <limits>

#include "cycle_fixture.h"
#include "lab/store/session_record.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

// Checks how the store builds the session record and the run, task and strategy lists, all against
// the fixture's database. The tests set up rows through fixture helpers, bend single columns with
// direct updates, then call the store and compare what comes back. Records are loaded with
// require_session and turned into JSON by write_session, so rows must be in place before the load.
// Key order counts as part of the result, as does the order of the lists. Error paths are covered
// too: a row that does not map, and an update that fails halfway.
class SessionRecord : public CycleTest {};

// Relies on ordered_json keeping insertion order, so comparing the returned vector checks order as
// well as presence. The default nlohmann::json sorts its keys and would hide a change of order.
std::vector<std::string> keys_of(nlohmann::ordered_json const& object) {
    std::vector<std::string> out;
    for (auto const& [key, value] : object.items()) out.push_back(key);
    return out;
}

TEST_F(SessionRecord, KeysInTheRecordsOrderWithNullsForWhatIsAbsent) {
    auto id = session("running", 3);
    auto loaded = store::require_session(store_, id);
    ASSERT_TRUE(loaded) << loaded.error().fmt();
    auto value = store::write_session(*loaded);
    EXPECT_EQ(keys_of(value),
              (std::vector<std::string>{"id", "name", "missionId", "missionName", "duration", "durationSecs", "status",
                                        "waitReason", "waitUntil", "waitDetail", "createdAt", "startedAt",
                                        "deadlineAt", "endedAt", "pausedTotalSecs", "activeSecs", "waitingSecs",
                                        "heartbeatAt", "cycle", "phase", "endReason", "reportId", "model",
                                        "claudeMode", "activeManager", "counters", "usage"}));
    EXPECT_EQ(keys_of(value["counters"]),
              (std::vector<std::string>{"tasksDone", "tasksFailed", "tasksQueued", "tasksRunning", "experiments",
                                        "strategiesTested", "hypothesesSubmitted", "hypothesesRejected",
                                        "underValidation", "validatedCandidates", "activeAgents"}));
    EXPECT_EQ(keys_of(value["usage"]),
              (std::vector<std::string>{"costUsd", "inputTokens", "outputTokens", "costIsEstimate", "runs"}));
    // Never waited: all three wait entries are null.
    EXPECT_TRUE(value["waitReason"].is_null());
    EXPECT_TRUE(value["waitUntil"].is_null());
    EXPECT_TRUE(value["waitDetail"].is_null());
    // A running session has no end yet, and the key stays in the record with null rather than
    // being left out.
    EXPECT_TRUE(value["endedAt"].is_null());
    EXPECT_EQ(value["missionName"], "Mission");
    EXPECT_EQ(value["duration"], "1h");
    EXPECT_EQ(value["status"], "running");
    EXPECT_EQ(value["cycle"], 3);
    EXPECT_EQ(value["startedAt"], "2025-03-04T04:06:07.089Z");
    EXPECT_EQ(value["claudeMode"], "subscription");
    EXPECT_EQ(value["activeManager"], "chief");
}

TEST_F(SessionRecord, WaitModeCountersAndUsage) {
    auto id = session("waiting");
    // Written straight to the row, so the session can point at a mission id that has no mission
    // behind it.
    update("sessions", id, {{"wait_reason", "rate_limit"}, {"wait_until", "2025-03-04T06:00:00.000Z"},
                            {"wait_detail", "limit"}, {"claude_mode", "apiKey"}, {"mission_id", "M-404"}});
    auto t = task(id);
    // Has to happen before require_session, because the counters come with the loaded session: one
    // done task gives tasksDone 1 further down.
    set_task_status(t.id, "done");
    auto loaded = store::require_session(store_, id);
    ASSERT_TRUE(loaded) << loaded.error().fmt();
    auto value = store::write_session(*loaded);
    EXPECT_EQ(value["waitReason"], "rate_limit");
    EXPECT_EQ(value["waitUntil"], "2025-03-04T06:00:00.000Z");
    EXPECT_EQ(value["waitDetail"], "limit");
    EXPECT_EQ(value["claudeMode"], "apiKey");
    // The mission is gone: its id stands in for the name.
    EXPECT_EQ(value["missionName"], "M-404");
    EXPECT_EQ(value["counters"]["tasksDone"], 1);

    // A copy in memory is enough here: write_session takes the struct, so usage can hold values
    // that no run in the database produced.
    store::LabSession costly = *loaded;
    // JSON has no form for infinity. The cost must come out as null while the token counts beside
    // it keep their values.
    costly.usage = {.cost_usd = std::numeric_limits<double>::infinity(), .input_tokens = 5, .output_tokens = 7,
                    .cost_is_estimate = true, .runs = 2};
    auto usage = store::write_session(costly)["usage"];
    // Compares the dumped text, which fixes key order and the null in one go.
    EXPECT_EQ(usage.dump(), R"({"costUsd":null,"inputTokens":5,"outputTokens":7,"costIsEstimate":true,"runs":2})");
}

TEST_F(SessionRecord, TaskRunsByAttemptAndCollectStopsAtABadRow) {
    auto id = session();
    auto t = task(id);
    // Inserted in reverse, so a list in insertion order would put RUN-0002 first and fail the
    // check below.
    add_run("RUN-0002", t.id, id);
    add_run("RUN-0001", t.id, id);
    // This run hangs on a second task made on the spot. It must not show up in the list for t,
    // which is why two runs are expected and not three.
    add_run("RUN-0003", task(id).id);
    update("runs", "RUN-0002", {{"attempt", 2}});
    auto runs = store::list_task_runs(store_, t.id);
    ASSERT_TRUE(runs) << runs.error().fmt();
    ASSERT_EQ(runs->size(), 2u);
    EXPECT_EQ((*runs)[0].id, "RUN-0001");
    EXPECT_EQ((*runs)[1].id, "RUN-0002");
    EXPECT_EQ((*runs)[1].attempt, 2);
    EXPECT_EQ((*runs)[1].session_id, id);

    // A row that does not map (here: without most columns) ends the walk with its error.
    auto stmt = store::select_rows(store_.db(), "runs", {"id", "task_id"});
    ASSERT_TRUE(stmt);
    // The runs added above are needed here: with an empty table the walk would meet no row that
    // could fail to map.
    auto collected = store::collect_runs(*stmt);
    EXPECT_FALSE(collected);
}

TEST_F(SessionRecord, RunningTasksGoBackToTheQueueAllOrNone) {
    auto id = session();
    auto a = task(id);
    auto b = task(id);
    // Stays queued throughout. It must not appear among the returned ids, yet it counts toward the
    // three queued tasks at the end.
    auto queued = task(id);
    for (auto const* t : {&a, &b})
        update("tasks", t->id, {{"status", "running"}, {"wait_reason", "auth"}, {"wait_until", "x"}});
    // Only an update of b's row fails, so a's row can already have been changed when the error
    // arrives. Finding a still running afterwards shows that the whole requeue was undone.
    ASSERT_TRUE(store::plant_failure(store_.db(), {.table = "tasks", .write = store::PlantedWrite::Update,
                                                   .old_row = store::Match{"id", b.id}, .message = "injected"}));
    EXPECT_FALSE(store::requeue_running_tasks(store_, id));
    EXPECT_EQ(read::text(store_, "tasks", "status", {{"id", a.id}}), "running");
    // The planted failure stays active until it is lifted, and the second requeue would run into
    // it again.
    ASSERT_TRUE(store::stop_failure(store_.db(), "tasks"));
    auto ids = store::requeue_running_tasks(store_, id);
    ASSERT_TRUE(ids) << ids.error().fmt();
    EXPECT_EQ(*ids, (std::vector<std::string>{a.id, b.id}));
    // A nullptr here matches SQL NULL. The three rows are a and b, whose wait columns were
    // cleared, and the task that was queued all along.
    EXPECT_EQ(read::count(store_, "tasks", {{"status", "queued"}, {"wait_reason", nullptr}, {"wait_until", nullptr}}), 3);
    // Going back to the queue does not count as an attempt.
    EXPECT_EQ(read::integer(store_, "tasks", "attempts", {{"id", a.id}}), 0);
}

TEST_F(SessionRecord, StrategiesLastChangedFirst) {
    auto a = strategy("Alpha");
    auto b = strategy("Beta");
    auto c = strategy("Gamma");
    // Gives all three strategies the same change time, so that only Alpha, moved one day later on
    // the next line, stands out. Beta and Gamma remain tied and are ordered by row: Alpha, Gamma,
    // Beta.
    update_all("strategies", {{"updated_at", "2025-03-04T00:00:00.000Z"}});
    update("strategies", a.strategy.id, {{"updated_at", "2025-03-05T00:00:00.000Z"}});
    auto all = store::list_strategies(store_);
    ASSERT_TRUE(all) << all.error().fmt();
    ASSERT_EQ(all->size(), 3u);
    // Ties by change time: the later row first.
    EXPECT_EQ((*all)[0].id, a.strategy.id);
    EXPECT_EQ((*all)[1].id, c.strategy.id);
    EXPECT_EQ((*all)[2].id, b.strategy.id);
    EXPECT_EQ((*all)[0].name, "Alpha");
}

}  // namespace
}  // namespace orvo::lab::test
