/*
 * Seeds session, mission, task and run rows straight into a test store, then reads them back
 * through the store functions and checks what is derived on the way. The mission name comes from
 * the mission row, usage from the runs and counters from the tasks. Updates go through a patch
 * whose unset members leave their columns alone, and a change that would make a second session
 * active is refused. Fixed timestamps let the tests compare times as exact text.
 */
#include "lab/store/sessions.h"
#include "../lab_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using store::SessionStatus;

class Sessions : public StoreTest {};

TEST_F(Sessions, MissionNameFallsBackToTheId) {
    // No mission M-404 is stored, so the name falls back to the id itself. The lookup below
    // likewise returns neither a mission nor an error.
    add_session("SES-0001", "running", "2025-01-01T00:00:00.000Z", "M-404");
    auto session = store::require_session(store_, "SES-0001");
    ASSERT_TRUE(session) << session.error().fmt();
    EXPECT_EQ(session->mission_name, "M-404");
    EXPECT_EQ(session->status, SessionStatus::Running);
    auto mission = store::session_mission(store_, std::string("SES-0001"));
    EXPECT_FALSE(mission.mission);
    EXPECT_FALSE(mission.error);
    add_mission("M-001", "Momentum");
    add_session("SES-0002", "completed");
    EXPECT_EQ(store::require_session(store_, "SES-0002")->mission_name, "Momentum");
    EXPECT_EQ(store::session_mission(store_, std::string("SES-0002")).mission->name, "Momentum");
    EXPECT_FALSE(store::session_mission(store_, std::nullopt).mission);
    EXPECT_FALSE(store::session_mission(store_, std::string("SES-404")).mission);
    // The outer result succeeds and the inner optional is empty: get_session treats a missing row
    // as a normal answer, while require_session turns it into an error.
    EXPECT_EQ(*store::get_session(store_, "SES-404"), std::nullopt);
    EXPECT_EQ(store::require_session(store_, "SES-404").error().fmt(), "Session SES-404 was not found");
}

TEST_F(Sessions, UsageAndCounters) {
    add_session("SES-0001", "running");
    // The last argument is the mode that makes the cost an actual figure; SES-0001 keeps the
    // default, whose cost is an estimate.
    add_session("SES-0002", "completed", "2025-01-01T00:00:00.000Z", "M-001", "apiKey");
    auto none = *store::require_session(store_, "SES-0001");
    EXPECT_EQ(none.usage.runs, 0);
    EXPECT_EQ(none.usage.cost_usd, 0.0);
    EXPECT_TRUE(none.usage.cost_is_estimate);
    EXPECT_FALSE(store::require_session(store_, "SES-0002")->usage.cost_is_estimate);

    add_task_row("TSK-000001", "SES-0001", "done");
    add_task_row("TSK-000002", "SES-0001", "running");
    add_task_row("TSK-000003", "SES-0002", "done");
    add_run("RUN-000001", "TSK-000001", "SES-0001");
    add_run("RUN-000002", "TSK-000002", "SES-0001");
    // Both runs get the same values, so the totals are twice these: 0.25 + 0.25 = 0.5, 10 + 10 =
    // 20 and 3 + 3 = 6.
    update_all("runs", {{"cost_usd", 0.25}, {"input_tokens", 10}, {"output_tokens", 3}});
    auto session = *store::require_session(store_, "SES-0001");
    // Two tasks are done, but TSK-000003 belongs to SES-0002 and must not raise this count to 2.
    EXPECT_EQ(session.counters.tasks_done, 1);
    EXPECT_EQ(session.counters.tasks_running, 1);
    EXPECT_EQ(session.counters.active_agents, 1);
    EXPECT_EQ(session.usage.runs, 2);
    EXPECT_DOUBLE_EQ(session.usage.cost_usd, 0.5);
    EXPECT_EQ(session.usage.input_tokens, 20);
    EXPECT_EQ(session.usage.output_tokens, 6);
}

TEST_F(Sessions, ActiveListAndNewest) {
    EXPECT_EQ(*store::latest_active_session_id(store_), std::nullopt);
    add_session("SES-0001", "paused", "2025-01-01T00:00:00.000Z");
    add_session("SES-0002", "waiting", "2025-01-01T00:00:00.000Z");  // same time, inserted later
    // The newest row of all, yet a failed session is not active, so neither the lookup nor the
    // list may return it.
    add_session("SES-0003", "failed", "2025-02-01T00:00:00.000Z");
    EXPECT_EQ(**store::latest_active_session_id(store_), "SES-0002");
    auto active = *store::list_active_sessions(store_);
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0].id, "SES-0002");
    EXPECT_EQ(active[1].id, "SES-0001");
}

TEST_F(Sessions, OneActiveSessionRule) {
    add_session("SES-0001", "stopped", "2025-01-01T00:00:00.000Z");
    add_session("SES-0002", "paused", "2025-01-02T00:00:00.000Z");
    store::SessionPatch resume;
    resume.status = SessionStatus::Running;
    // SES-0002 is paused, which still counts as active, so a stopped session cannot start running
    // beside it.
    auto refused = store::update_session(store_, "SES-0001", resume);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "session_active");
    EXPECT_EQ(refused.error().fmt(), "Session SES-0002 is still paused.");
    // A refusal must leave the row as it was and no transaction open, or later writes would join
    // the abandoned one.
    EXPECT_EQ(read::text(store_, "sessions", "status", {{"id", "SES-0001"}}), "stopped");
    EXPECT_TRUE(store_.db().autocommit());

    // A session does not block itself: SES-0002 is the active one and may still go from paused to
    // running.
    EXPECT_EQ(store::update_session(store_, "SES-0002", resume)->status, SessionStatus::Running);
    store::SessionPatch finish;
    finish.status = SessionStatus::Completed;
    // SES-0002 is running now, but moving another session to a finished status adds no active
    // session, so it passes.
    EXPECT_TRUE(store::update_session(store_, "SES-0001", finish));
    EXPECT_EQ(store::update_session(store_, "SES-404", finish).error().fmt(), "Session SES-404 was not found");
}

TEST_F(Sessions, PatchFields) {
    add_session("SES-0001", "running");
    update_all("sessions", {{"wait_reason", "auth"}});
    // With no member set the update still succeeds, and updated_at keeps its seeded value rather
    // than taking the clock's time.
    store::SessionPatch empty;
    auto same = store::update_session(store_, "SES-0001", empty);
    ASSERT_TRUE(same) << same.error().fmt();
    EXPECT_EQ(read::text(store_, "sessions", "updated_at"), "2025-01-01T00:00:00.000Z");

    store::SessionPatch patch;
    patch.name = " \tRenamed\t ";
    // The outer optional is set and the inner one empty, which clears the column; an unset outer
    // one would leave "auth" in place.
    patch.wait_reason = std::optional<store::WaitReason>{};
    patch.cycle = 4;
    // Object keys are kept sorted, so the stored text has "a" before "z" whatever the order given
    // here.
    patch.state = nlohmann::json{{"z", 1}, {"a", {2}}};
    patch.claude_mode = store::SessionClaudeMode::ApiKey;
    auto updated = store::update_session(store_, "SES-0001", patch);
    ASSERT_TRUE(updated) << updated.error().fmt();
    EXPECT_EQ(updated->name, "Renamed");
    EXPECT_EQ(updated->wait_reason, std::nullopt);
    EXPECT_EQ(updated->cycle, 4);
    EXPECT_FALSE(updated->usage.cost_is_estimate);
    EXPECT_EQ(read::text(store_, "sessions", "state"), R"({"a":[2],"z":1})");
    EXPECT_EQ(read::text(store_, "sessions", "updated_at"), "2025-03-04T05:06:07.089Z");
    auto full = *store::get_session_full(store_, "SES-0001");
    EXPECT_EQ(full.state["z"], 1);
    EXPECT_EQ(full.idle_cycles, 0);

    store::SessionPatch blank;
    // A name of spaces only is trimmed to an empty one and accepted, unlike a blank task title.
    blank.name = "   ";
    EXPECT_EQ(store::update_session(store_, "SES-0001", blank)->name, "");
}

TEST_F(Sessions, UndecodableColumns) {
    struct Case {
        store::Ident column;
        char const* value;
    };
    Case const cases[] = {{"status", "Running"}, {"duration", "2h"}, {"wait_reason", "later"}, {"claude_mode", "APIKEY"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.column.view());
        // Starting from an empty table lets the same id be inserted again and keeps the previous
        // case's bad column from failing this one.
        remove("sessions");
        add_session("SES-0001", "running");
        update("sessions", "SES-0001", {{c.column, c.value}});
        auto read = store::get_session(store_, "SES-0001");
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().fmt().find(fmt::format("column {}: unknown value \"{}\"", c.column.view(), c.value)),
                  std::string::npos)
            << read.error().fmt();
        // In the other cases the row still has status "running" and so belongs in the active list,
        // where its bad column must surface.
        if (c.column.view() != "status") {
            EXPECT_FALSE(store::list_active_sessions(store_));  // a list fails as a whole
        }
    }
    // This replaces the bad mode left by the last case and breaks only the state, which
    // get_session does not decode but get_session_full does.
    update_all("sessions", {{"claude_mode", "apiKey"}, {"state", "nope"}});
    EXPECT_TRUE(store::get_session(store_, "SES-0001"));
    EXPECT_NE(store::get_session_full(store_, "SES-0001").error().fmt().find("column state: "), std::string::npos);
}

}  // namespace
}  // namespace orvo::lab::test
