// Waits, the wrap-up and end of a session, its session steps and the start of each cycle.
#include <gtest/gtest.h>

#include "cycle_fixture.h"
#include "lab/orchestrator/core/carry_over.h"
#include "lab/orchestrator/session/session.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using namespace orchestrator;
using core::TaskKind;
using core::TaskSpec;

// Drives the session steps (waiting, wrapping up, reporting, finishing, beginning a cycle) against
// the fixture's database and checks both what is stored and what is announced. Stored results are
// read back through full() and the read helpers; announcements collect in cx().out until
// new_cycle() starts afresh. The wrap-up lives in the session's checkpoint, so steps build on each
// other: begin_wrap_up writes it, create_report adds the report task's id, and finish_session
// reads it to choose the final status and reason. The CycleStart tests reuse the same helpers for
// begin_cycle, including its rollback when a task cannot be created.
class SessionSteps : public CycleTest {
protected:
    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the
    // calling test is marked as failed but carries on with its next line.
    void ok(store::StoreResult<void> const& r) { ASSERT_TRUE(r) << r.error().fmt(); }
    // Counts stored event rows over all cycles, whereas cx().out.events holds just what the
    // present context has collected.
    std::int64_t events_of(std::string const& kind) {
        return read::count(store_, "events", {{"kind", kind}});
    }
};

TEST_F(SessionSteps, TheSameWaitTenTimesGivesOneEventAndOneNotice) {
    auto a = session();
    for (int i = 0; i < 10; ++i) {
        // Starts with empty output. Without it the notice from the first round would still be in
        // the list and the later rounds could not show that none was added.
        new_cycle();
        ok(session::enter_wait(cx(), a, store::WaitReason::Runtime, std::nullopt, "The runtime is not ready."));
        if (i == 0) {
            ASSERT_EQ(cx().out.notices.size(), 1u);
            EXPECT_EQ(cx().out.notices[0].first, "Orvo research is waiting");
        } else {
            EXPECT_TRUE(cx().out.notices.empty());
        }
    }
    EXPECT_EQ(events_of("session_waiting"), 1);
    auto row = full(a);
    EXPECT_EQ(row.session.status, store::SessionStatus::Waiting);
    EXPECT_EQ(row.session.phase, "waiting · research runtime not ready");
    // A repeated wait is silent but not without effect: the checkpoint records when the cause was
    // last looked at again.
    EXPECT_TRUE(core::read_checkpoint(row).last_recheck_at);

    new_cycle();
    // The reason changes while the session already waits, so the phase is rewritten but no second
    // notice goes out. The time is given with an offset and shown in UTC: 14:30+01:00 becomes
    // 13:30.
    ok(session::enter_wait(cx(), a, store::WaitReason::RateLimit, "2025-03-01T14:30:00+01:00", "limit"));
    EXPECT_EQ(full(a).session.phase, "waiting · Claude usage limit until 2025-03-01 13:30 UTC");
    EXPECT_TRUE(cx().out.notices.empty());

    // A pause outranks a wait: enter_wait succeeds but leaves the status at paused.
    auto paused = session("paused");
    ok(session::enter_wait(cx(), paused, store::WaitReason::Auth, std::nullopt, "sign in"));
    EXPECT_EQ(full(paused).session.status, store::SessionStatus::Paused);
}

TEST_F(SessionSteps, WrapUpGivesGraceOnlyWhileTasksRun) {
    auto busy = session();
    // Two running tasks and one queued task take different paths: the running ones get time to
    // finish and appear as 2 in the phase, the queued one is cancelled at once and appears as
    // cancelledTasks 1.
    for (int i = 0; i < 2; ++i) set_task_status(task(busy).id, "running");
    auto queued = task(busy);
    ok(session::begin_wrap_up(cx(), busy, core::WrapUpReason::Deadline, "The session reached its deadline."));
    auto row = full(busy);
    EXPECT_EQ(row.session.status, store::SessionStatus::Stopping);
    EXPECT_EQ(row.session.phase, "wrapping up · 2 running task(s) finishing (up to 15m)");
    EXPECT_EQ(store::find_task(store_, queued.id)->value().status, store::TaskStatus::Cancelled);
    auto wrap = core::read_checkpoint(row).wrap_up;
    ASSERT_TRUE(wrap);
    // 900 seconds are the 15m named in the phase text above.
    EXPECT_EQ(wrap->grace_until, store::time_text(now() + std::chrono::seconds(900)));
    ASSERT_EQ(cx().out.events.size(), 1u);
    EXPECT_EQ(cx().out.events[0].kind, "deadline_reached");
    EXPECT_EQ((*cx().out.events[0].detail)["graceSecs"], 900);
    EXPECT_EQ((*cx().out.events[0].detail)["cancelledTasks"], 1);

    // A second wrap-up changes nothing.
    ok(session::begin_wrap_up(cx(), busy, core::WrapUpReason::Stop, "Stopped by the owner."));
    // Still the single deadline event, although the second call came with a different reason.
    EXPECT_EQ(cx().out.events.size(), 1u);

    // With no running task there is nothing to give grace to: the session keeps its waiting status
    // instead of going to stopping, and the phase moves straight to the final report.
    auto idle = session("waiting");
    ok(session::begin_wrap_up(cx(), idle, core::WrapUpReason::Deadline, "The session reached its deadline."));
    auto quiet = full(idle);
    EXPECT_EQ(quiet.session.status, store::SessionStatus::Waiting);
    EXPECT_EQ(quiet.session.phase, "wrapping up · final report");
    // The grace ends at the current time, so it has zero length.
    EXPECT_EQ(core::read_checkpoint(quiet).wrap_up->grace_until, store_.now_text());
}

TEST_F(SessionSteps, FinishExplainsAMissingReport) {
    auto a = session();
    auto report = task(a, "cqro", TaskKind::Report);
    // 250 characters are more than the end reason keeps: it takes the first 200 and adds an
    // ellipsis.
    update("tasks", report.id, {{"status", "failed"}, {"error", std::string(250, 'x')}});
    // Plants a finished wrap-up by hand, pointing at the failed report task. The two times are
    // plain letters, so the result cannot rest on parsing them.
    set_state(a, R"({"wrapUp":{"kind":"stop","reason":"Stopped by the owner.","startedAt":"a","graceUntil":"b",)"
                 R"("reportTaskId":")" + report.id + R"("}})");
    ok(session::finish_session(cx(), a));
    auto row = full(a);
    EXPECT_EQ(row.session.status, store::SessionStatus::Stopped);
    EXPECT_EQ(row.session.end_reason, "Stopped by the owner. The final report could not be written (the report task "
                                      "ended failed: " + std::string(200, 'x') + "\u2026).");
    ASSERT_EQ(cx().out.notices.size(), 1u);
    EXPECT_EQ(cx().out.notices[0].second, "Session " + a + " — stopped");

    // No wrap-up was stored for this session, so it ends as completed with a general reason; the
    // one above ended as stopped because its wrap-up was of kind stop.
    auto plain = session();
    ok(session::finish_session(cx(), plain));
    EXPECT_EQ(full(plain).session.status, store::SessionStatus::Completed);
    EXPECT_EQ(full(plain).session.end_reason,
              "The session ended. The final report could not be written (no report task could run).");
}

TEST_F(SessionSteps, HeartbeatPhasesAndTheReportTask) {
    auto a = session("running", 4);
    // Both running tasks belong to the same agent, so the 2 in the phase counts running tasks and
    // not distinct agents.
    for (int i = 0; i < 2; ++i) set_task_status(task(a, "trend", TaskKind::Research, 4).id, "running");
    for (int i = 0; i < 3; ++i) task(a, "trend", TaskKind::Research, 4);
    ok(session::heartbeat(cx(), a));
    EXPECT_EQ(full(a).session.phase, "cycle 4 · 2 agent(s) working, 3 queued");
    EXPECT_EQ(full(a).session.heartbeat_at, store_.now_text());
    // With no tasks to report, the phase shrinks to the cycle number with no trailing separator.
    EXPECT_EQ(session::session_phase(4, std::nullopt, {}, 0), "cycle 4");

    // Must come before create_report, since the id of the report task is kept inside the wrap-up
    // record.
    ok(session::begin_wrap_up(cx(), a, core::WrapUpReason::Stop, "Stopped by the owner."));
    ok(session::create_report(cx(), a));
    auto wrap = core::read_checkpoint(full(a)).wrap_up;
    ASSERT_TRUE(wrap && wrap->report_task_id);
    auto again = cx().out.events.size();
    // The id stored by the first call makes this one a no-op: no further event and still one
    // report row.
    ok(session::create_report(cx(), a));
    EXPECT_EQ(cx().out.events.size(), again);
    EXPECT_EQ(read::count(store_, "tasks", {{"kind", "report"}}), 1);
}

class CycleStart : public SessionSteps {};

TEST_F(CycleStart, TheFirstCyclePlansAndTakesOverTheCarriedOverWork) {
    // Cycle 0 means that no cycle has begun yet; begin_cycle raises it to 1.
    auto a = session("running", 0);
    TaskSpec research{.agent_id = "trend", .kind = TaskKind::Research, .title = "Carried", .instructions = "i", .priority = 5};
    auto h = hypothesis();
    // The hypothesis has moved past criticism, so the carried critique of it is out of date and
    // must be dropped instead of created.
    update("hypotheses", h.id, {{"status", "approved_for_testing"}});
    TaskSpec stale{.agent_id = "trend-critic", .kind = TaskKind::Critique, .title = "Old critique", .instructions = "i",
                   .refs = {.hypothesis_id = h.id}, .priority = 55};
    ASSERT_TRUE(core::save_carry_over(store_, {research, stale}));
    ok(session::begin_cycle(cx(), a));
    auto row = full(a);
    EXPECT_EQ(row.session.cycle, 1);
    EXPECT_EQ(row.session.phase, "cycle 1 · planning");
    // The two created tasks are the plan and the carried research task; the stale critique adds no
    // event.
    EXPECT_EQ(event_kinds(), (std::vector<std::string>{"cycle_started", "task_created", "task_created"}));
    EXPECT_EQ(read::count(store_, "tasks", {{"title", "Old critique"}}), 0);
    // The list is removed once taken over, otherwise the next session would create the same work
    // again.
    EXPECT_FALSE(*store::meta_get(store_.db(), store::carry_over_key));
    auto plan = read::text(store_, "tasks", "instructions", {{"kind", "plan"}});
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->ends_with("before anything else.")) << *plan;
}

TEST_F(CycleStart, ThreeIdleCyclesEndTheSession) {
    auto a = session("running", 0);
    // The first call has no earlier cycle to judge. Each later call judges the one before it: the
    // second leaves idle_cycles at 1 in cycle 2, the third leaves it at 2 in cycle 3.
    ok(session::begin_cycle(cx(), a));
    for (int i = 1; i <= 2; ++i) {
        advance(std::chrono::minutes(10));
        // Finishes the tasks without adding any result, which is what makes the cycle count as
        // idle.
        update_all("tasks", {{"status", "done"}});
        ok(session::begin_cycle(cx(), a));
        EXPECT_EQ(full(a).idle_cycles, i);
    }
    // The plan of cycle 3 was written when two cycles had been idle, hence the 2 in its text.
    auto plan = read::text(store_, "tasks", "instructions", {{"kind", "plan"}, {"cycle", 3}});
    ASSERT_TRUE(plan);
    EXPECT_NE(plan->find("The last 2 cycles produced nothing new"), std::string::npos);
    advance(std::chrono::minutes(10));
    update_all("tasks", {{"status", "done"}});
    // The fourth call raises idle_cycles to 3 and begins the wrap-up instead of a new cycle, so
    // the cycle number stays at 3.
    ok(session::begin_cycle(cx(), a));
    auto row = full(a);
    EXPECT_EQ(row.session.cycle, 3);
    EXPECT_EQ(row.idle_cycles, 3);
    auto wrap = core::read_checkpoint(row).wrap_up;
    ASSERT_TRUE(wrap);
    EXPECT_EQ(wrap->kind, core::WrapUpReason::NoProgress);
    EXPECT_EQ(wrap->reason, "No new results in 3 research cycles in a row; the session ended early instead of "
                            "repeating work.");
}

TEST_F(CycleStart, AFailedRecreationLeavesEverythingAsItWasAndAnnouncesNothing) {
    auto a = session("running", 0);
    TaskSpec deferred{.agent_id = "trend", .kind = TaskKind::Research, .title = "Deferred", .instructions = "i", .priority = 5};
    // Differs from the deferred task in title alone, so the planted failure can hit one of the two
    // and spare the other.
    TaskSpec carried = deferred;
    carried.title = "Carried";
    core::SessionState state;
    state.deferred = {deferred};
    set_state(a, core::checkpoint_value(state).dump());
    ASSERT_TRUE(core::save_carry_over(store_, {carried}));
    auto before_row = full(a);
    auto carry_before = *store::meta_get(store_.db(), store::carry_over_key);
    // Only the insert of the deferred task fails. Whatever begin_cycle wrote before that point,
    // such as the cycle number, has to be rolled back with it.
    fail_inserts("tasks", store::Match{"title", "Deferred"});
    auto started = session::begin_cycle(cx(), a);
    ASSERT_FALSE(started);
    auto after = full(a);
    EXPECT_EQ(after.session.cycle, before_row.session.cycle);
    EXPECT_EQ(after.state, before_row.state);
    EXPECT_EQ(*store::meta_get(store_.db(), store::carry_over_key), carry_before);
    EXPECT_EQ(read::count(store_, "tasks"), 0);
    EXPECT_EQ(read::count(store_, "events"), 0);
    // The collected output must be empty along with the tables; otherwise listeners would hear of
    // rows that no longer exist.
    EXPECT_TRUE(cx().out.events.empty());
    EXPECT_TRUE(cx().out.changed_sessions.empty());
    EXPECT_TRUE(cx().out.changes.empty());
}

}  // namespace
}  // namespace orvo::lab::test
