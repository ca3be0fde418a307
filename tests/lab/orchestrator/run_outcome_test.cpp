// What becomes of a task and its session when an attempt ends, over a real lab.db: retries, waits and
// their growth, the billing pause, failures and the report of a session.
#include <gtest/gtest.h>

#include "cycle_fixture.h"
#include "common/time_text.h"
#include "lab/orchestrator/session/control.h"
#include "lab/orchestrator/workflow/outcome.h"
#include "lab/store/kb.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using namespace orchestrator;
using store::TaskStatus;
namespace outcome = runner::outcome;

// The tests share one pattern: build a session and tasks, end an attempt through attempt(), which
// hands the outcome to workflow::on_run_finished, then compare the stored rows and what gathered
// in cx().out. That output adds up within a test, so later checks either look at its last event or
// count everything so far.
class RunOutcome : public CycleTest {
protected:
    // ASSERT_TRUE leaves just this helper when it fails. The calling test runs on, so later
    // expectations may fail as well.
    void ok(store::StoreResult<void> const& r) { ASSERT_TRUE(r) << r.error().fmt(); }

    // A task started once more, as the task start leaves it.
    void start(store::LabTask const& t) {
        // The status is overwritten whatever it was, so a waiting task can be started again
        // without moving the clock to its wait_until. The raised attempts value matters, because
        // limits on retries and on failed starts are checked against it.
        update("tasks", t.id, {{"status", "running"}, {"attempts", reload(t).attempts + 1}});
    }
    // A start, its run row and the attempt's end.
    void attempt(store::LabTask const& t, runner::RunOutcome result, bool with_run = true) {
        // The start comes first so that the run row below copies the raised attempts value: the
        // first attempt of a task is stored as 1, not 0.
        start(t);
        std::optional<std::string> run_id;
        if (with_run) {
            run_id = "RUN-" + std::to_string(++runs_);
            // The session id is dereferenced unchecked, so this helper suits only tasks that
            // belong to a session. The case of a task outside any session builds its rows by hand.
            add_run(*run_id, t.id, *t.session_id);
            update("runs", *run_id, {{"attempt", reload(t).attempts}});
        }
        // With with_run false, run_id is still empty here, which stands for a start that ended
        // before it had a run row.
        ok(workflow::on_run_finished(cx(), {t.id, run_id, std::move(result)}));
    }
    // The task a test holds is a copy from when it was created, so the present state has to be
    // read again. The two dereferences unwrap the store result and then the optional row, so the
    // task must exist.
    store::LabTask reload(store::LabTask const& t) { return **store::find_task(store_, t.id); }
    store::TaskRow row_of(store::LabTask const& t) { return *store::get_task_row(store_, t.id); }
    // Seconds from now to the task's wait_until.
    std::int64_t waits(store::LabTask const& t) {
        // A missing wait is reported and gives -1, which matches no expected wait, instead of
        // dereferencing an empty value. The millisecond difference is cut to whole seconds, so
        // exact values such as 300 need the store's clock to stand still since the wait was
        // written.
        auto until = row_of(t).wait_until;
        EXPECT_TRUE(until);
        return until ? (*time_text::parse_rfc3339_ms(*until) - *time_text::parse_rfc3339_ms(store_.now_text())) / 1000 : -1;
    }
    // This counts over the whole store, not per session, so a test with two sessions sees their
    // events added together.
    std::int64_t events_of(std::string const& kind) {
        return read::count(store_, "events", {{"kind", kind}});
    }
    // The two literals join into one JSON object with a grace period of 15 minutes and no report
    // task yet. The wrap-up lives in this state alone: the session's status stays running, as the
    // billing test checks.
    void wrap_up(std::string const& id) {
        set_state(id, R"({"wrapUp":{"kind":"deadline","reason":"r","startedAt":"2025-03-04T05:00:00.000Z",)"
                      R"("graceUntil":"2025-03-04T05:15:00.000Z","interruptedAt":null,"reportTaskId":null}})");
    }
    int runs_ = 0;
};

TEST_F(RunOutcome, FinishedTasksCloseWithTheAgentsOutcome) {
    auto s = session();
    auto done = task(s);
    attempt(done, outcome::Finished{"", "completed", std::nullopt});
    auto closed = row_of(done);
    EXPECT_EQ(closed.task.status, TaskStatus::Done);
    EXPECT_FALSE(closed.task.error);
    EXPECT_EQ(closed.task.outcome, "completed");
    EXPECT_EQ(read::count(store_, "runs", {{"outcome", "finished"}}), 1);
    EXPECT_EQ(announced(), (std::vector<std::string>{"task_finished"}));
    EXPECT_TRUE(cx().out.roster_changed);
    EXPECT_TRUE(cx().out.changed_sessions.contains(s));

    auto blocked = task(s);
    // The first line has 600 characters, so the stored error is its first 500 plus an ellipsis.
    // The cut falls before the line break, and nothing after it is kept.
    attempt(blocked, outcome::Finished{std::string(600, 'x') + "\r\nmore", "blocked", "ask the owner"});
    auto b = row_of(blocked);
    EXPECT_EQ(b.task.status, TaskStatus::Blocked);
    EXPECT_EQ(b.task.error, std::string(500, 'x') + "…");
    EXPECT_EQ(b.next_steps, "ask the owner");
    EXPECT_EQ(cx().out.events.back().kind, "task_blocked");

    // A blank report stores nothing; a written one becomes the session's report.
    auto blank = task(s, "cqro", store::TaskKind::Report);
    attempt(blank, outcome::Finished{"  \n ", "completed", std::nullopt});
    EXPECT_EQ(read::count(store_, "kb_entries", {{"kind", "report"}}), 0);
    auto report = task(s, "cqro", store::TaskKind::Report);
    // The surrounding blanks and the newline are trimmed before storing, so the body below is
    // exactly "All done.".
    attempt(report, outcome::Finished{"  All done.\n", "completed", std::nullopt});
    auto entry = read::text(store_, "kb_entries", "id", {{"kind", "report"}});
    // This has to be an ASSERT, since the id is dereferenced in the checks that follow.
    ASSERT_TRUE(entry);
    EXPECT_EQ(full(s).session.report_id, entry);
    EXPECT_EQ(read::text(store_, "kb_entries", "body", {{"id", *entry}}), "All done.");
    EXPECT_EQ(read::text(store_, "kb_entries", "title", {{"id", *entry}}), "Session report — Session " + s + " (" + s + ")");
    EXPECT_EQ(events_of("report_saved"), 1);
    EXPECT_TRUE(cx().out.changes.contains({events::ChangeKind::Kb, *entry}));
}

TEST_F(RunOutcome, UnfinishedAttemptsRetryOnceAndNotAtTheEnd) {
    auto s = session();
    auto t = task(s);
    attempt(t, outcome::NoFinish{});
    EXPECT_EQ(reload(t).status, TaskStatus::Queued);
    EXPECT_EQ(events_of("task_retry"), 1);
    // The retry is shared between kinds of unfinished attempts: the missing finish used it up, so
    // a timeout on the second attempt fails the task instead of getting a retry of its own.
    attempt(t, outcome::Timeout{"wall time"});
    auto failed = reload(t);
    EXPECT_EQ(failed.status, TaskStatus::Failed);
    EXPECT_EQ(failed.error, runner::describe(runner::RunOutcome{outcome::Timeout{"wall time"}}));

    // During a wrap-up an ordinary task fails at once, the report gets its one retry.
    auto closing = session();
    wrap_up(closing);
    auto ordinary = task(closing);
    attempt(ordinary, outcome::NoFinish{});
    EXPECT_EQ(reload(ordinary).status, TaskStatus::Failed);
    auto report = task(closing, "cqro", store::TaskKind::Report);
    attempt(report, outcome::NoFinish{});
    EXPECT_EQ(reload(report).status, TaskStatus::Queued);
    // An interrupted report is queued again; any other task stops with the session.
    attempt(report, outcome::Interrupted{"the session was stopped"});
    EXPECT_EQ(reload(report).status, TaskStatus::Queued);
    auto other = task(closing);
    attempt(other, outcome::Interrupted{"the session was stopped"});
    EXPECT_EQ(reload(other).status, TaskStatus::Cancelled);
    EXPECT_EQ(reload(other).error, "Interrupted at the end of the session (the session was stopped).");

    // An unknown task, or one outside any session, changes nothing.
    ok(workflow::on_run_finished(cx(), {"TSK-404", std::nullopt, outcome::NoFinish{}}));
    add_task_row("TSK-900001", std::nullopt, "running");
    add_run("RUN-900001", "TSK-900001");
    ok(workflow::on_run_finished(cx(), {"TSK-900001", std::string("RUN-900001"), outcome::NoFinish{}}));
    EXPECT_EQ(read::text(store_, "tasks", "status", {{"id", "TSK-900001"}}), "running");
    // The run row is left open too: its outcome stays empty, although the call named the run and
    // succeeded.
    EXPECT_FALSE(read::text(store_, "runs", "outcome", {{"id", "RUN-900001"}}));

    // An attempt whose task was cancelled meanwhile only logs.
    LogCapture logs;
    auto gone = task(s);
    set_task_status(gone.id, "cancelled");
    ok(workflow::on_run_finished(cx(), {gone.id, std::nullopt, outcome::NoFinish{}}));
    EXPECT_EQ(reload(gone).status, TaskStatus::Cancelled);
    EXPECT_TRUE(logs.contains("attempt of " + gone.id + " ended (no_finish) but the task is cancelled"));
}

TEST_F(RunOutcome, RateLimitsWithoutAResetWaitLongerEachTime) {
    auto s = session();
    auto t = task(s);
    std::vector<std::int64_t> waited;
    // The strikes are kept in the session's checkpoint and double the wait from 300 s: strike 1
    // gives 300, strike 2 gives 600 and strike 3 gives 1200.
    for (int i = 0; i < 3; ++i) {
        attempt(t, outcome::RateLimit{"limit reached", std::nullopt});
        EXPECT_EQ(reload(t).status, TaskStatus::Waiting);
        EXPECT_EQ(row_of(t).wait_reason, store::WaitReason::RateLimit);
        waited.push_back(waits(t));
    }
    EXPECT_EQ(waited, (std::vector<std::int64_t>{300, 600, 1200}));
    auto row = full(s);
    EXPECT_EQ(row.session.status, store::SessionStatus::Waiting);
    EXPECT_EQ(row.session.wait_reason, store::WaitReason::RateLimit);
    // The session's text repeats the task's own wait_until, so the two must come from the same
    // computed time.
    EXPECT_EQ(row.session.wait_detail, "limit reached (reset time unknown; re-checking at " + *row_of(t).wait_until + ")");
    EXPECT_EQ(core::read_checkpoint(row).rate_limit_strikes, 3u);

    // A finished attempt starts the count again.
    attempt(t, outcome::Finished{"ok", "completed", std::nullopt});
    EXPECT_EQ(core::read_checkpoint(full(s)).rate_limit_strikes, 0u);
    auto next = task(s);
    attempt(next, outcome::RateLimit{"limit", std::nullopt});
    EXPECT_EQ(waits(next), 300);
    // A reset 10 s away still waits a minute; a known reset adds no strike.
    auto soon = task(s);
    attempt(soon, outcome::RateLimit{"limit", now() + std::chrono::seconds(10)});
    EXPECT_EQ(waits(soon), 60);
    // The one strike left is from the attempt before, which had no reset time.
    EXPECT_EQ(core::read_checkpoint(full(s)).rate_limit_strikes, 1u);

    // Doubling would give at least 2400 s at 4 strikes, but the wait is capped at 1800 s, so 9
    // strikes give the same result.
    EXPECT_EQ(workflow::rate_limit_wait_until(now(), std::nullopt, 4), store::time_text(now() + std::chrono::seconds(1800)));
    EXPECT_EQ(workflow::rate_limit_wait_until(now(), std::nullopt, 9), store::time_text(now() + std::chrono::seconds(1800)));
    // A known reset two hours away is used as it is: neither the 9 strikes nor the 1800 s cap
    // applies to it.
    EXPECT_EQ(workflow::rate_limit_wait_until(now(), now() + std::chrono::hours(2), 9),
              store::time_text(now() + std::chrono::hours(2)));
}

TEST_F(RunOutcome, OverloadBacksOffToSixteenMinutesThenFails) {
    auto s = session();
    auto t = task(s);
    std::vector<std::int64_t> waited;
    // The wait is 60 s doubled per attempt, so the fifth is 60 × 16 = 960 s, the 16m in the event
    // title. Unlike a rate limit, an overload leaves the task's wait_reason empty.
    for (int i = 0; i < 5; ++i) {
        attempt(t, outcome::Overloaded{"overloaded_error"});
        EXPECT_EQ(reload(t).status, TaskStatus::Waiting);
        EXPECT_FALSE(row_of(t).wait_reason);
        waited.push_back(waits(t));
    }
    EXPECT_EQ(waited, (std::vector<std::int64_t>{60, 120, 240, 480, 960}));
    auto last = cx().out.events.back();
    EXPECT_EQ(last.kind, "task_backoff");
    EXPECT_EQ(last.title, "Task — Claude is overloaded; retrying with the same model after 16m");
    EXPECT_EQ((*last.detail)["attempt"], 5);
    // The sixth overloaded attempt finds no step left after 960 s and fails the task, with all six
    // attempts counted in the error.
    attempt(t, outcome::Overloaded{"overloaded_error"});
    EXPECT_EQ(reload(t).status, TaskStatus::Failed);
    EXPECT_EQ(reload(t).error, "Claude stayed overloaded (6 attempts): overloaded_error");
}

TEST_F(RunOutcome, FiveStartsThatNeverGotGoingFailTheTaskRecordedOrNot) {
    auto s = session();
    // Every start left a run row.
    auto recorded = task(s);
    for (int i = 0; i < 4; ++i) {
        attempt(recorded, outcome::NotStarted{"no run folder"});
        EXPECT_EQ(reload(recorded).status, TaskStatus::Waiting);
        // The wait stays at 30 s in each round instead of growing.
        EXPECT_EQ(waits(recorded), 30);
    }
    attempt(recorded, outcome::NotStarted{"no run folder"});
    EXPECT_EQ(reload(recorded).status, TaskStatus::Failed);
    EXPECT_EQ(reload(recorded).error, "Could not start 5 times: no run folder");

    // No start got as far as a run row: the attempts count them.
    auto unrecorded = task(s);
    for (int i = 0; i < 4; ++i) {
        // Without run rows, only the task's attempts value shows that these starts took place.
        attempt(unrecorded, outcome::NotStarted{"disk full"}, false);
        EXPECT_EQ(reload(unrecorded).status, TaskStatus::Waiting) << i;
    }
    attempt(unrecorded, outcome::NotStarted{"disk full"}, false);
    EXPECT_EQ(reload(unrecorded).status, TaskStatus::Failed);
    EXPECT_EQ(reload(unrecorded).error, "Could not start 5 times: disk full");

    // Some of each; a run of another outcome counts for neither.
    auto mixed = task(s);
    attempt(mixed, outcome::NoFinish{});
    for (int i = 0; i < 2; ++i) attempt(mixed, outcome::NotStarted{"x"}, i == 0);
    // Three attempts have left two run rows, one of them no_finish. That makes one recorded failed
    // start and one unrecorded, 2 towards the limit of 5.
    EXPECT_EQ(*workflow::count_runs_with_outcome(store_, mixed.id, {"not_started"}), 1);
    EXPECT_EQ(*workflow::count_unrecorded_starts(store_, reload(mixed)), 1);
    // Now 5 attempts stand against 3 run rows: 2 recorded and 2 unrecorded failed starts make 4,
    // so the task still waits. The next one makes 5 and fails it, although it is the sixth
    // attempt; the error therefore says 5, not 6.
    for (int i = 0; i < 2; ++i) attempt(mixed, outcome::NotStarted{"x"}, i == 0);
    EXPECT_EQ(reload(mixed).status, TaskStatus::Waiting);
    attempt(mixed, outcome::NotStarted{"x"}, false);
    EXPECT_EQ(reload(mixed).status, TaskStatus::Failed);
    EXPECT_EQ(reload(mixed).error, "Could not start 5 times: x");
}

TEST_F(RunOutcome, ABillingMismatchPausesTheSessionOnce) {
    auto s = session();
    auto t = task(s);
    auto other = task(s);
    attempt(t, outcome::BillingMismatch{"ANTHROPIC_API_KEY"});
    std::string const text =
        "Claude Code reported apiKeySource \"ANTHROPIC_API_KEY\" instead of your Claude subscription, so Orvo stopped the "
        "run before anything was billed. Remove the API key Claude Code picked up (or switch Orvo to API mode and "
        "confirm billing), then resume the session.";
    // The task is queued, not failed, and so stays ready for when the session is resumed.
    EXPECT_EQ(reload(t).status, TaskStatus::Queued);
    auto row = full(s);
    EXPECT_EQ(row.session.status, store::SessionStatus::Paused);
    EXPECT_EQ(row.session.wait_reason, store::WaitReason::Auth);
    EXPECT_EQ(row.session.wait_detail, text);
    EXPECT_EQ(core::read_checkpoint(row).pause_reason, "billing");
    EXPECT_EQ(cx().out.events.back().kind, "billing_blocked");
    EXPECT_EQ(cx().out.events.back().title, text);
    EXPECT_EQ(cx().out.events.back().level, events::EventLevel::Error);
    // The size is asserted because the next line indexes the first notice.
    ASSERT_EQ(cx().out.notices.size(), 1u);
    EXPECT_EQ(cx().out.notices[0], (std::pair<std::string, std::string>{"Orvo research paused", text}));

    EXPECT_EQ(read::count(store_, "events", {{"title", std::string("Session ") + s + " paused by Orvo (billing check)"}}), 1);

    // On the paused session a second mismatch pauses nothing more but is still told.
    attempt(other, outcome::BillingMismatch{"ANTHROPIC_API_KEY"});
    EXPECT_EQ(events_of("session_paused"), 1);
    EXPECT_EQ(events_of("billing_blocked"), 2);
    EXPECT_EQ(cx().out.notices.size(), 2u);

    // Nor during a wrap-up.
    auto closing = session();
    update("sessions", s, {{"status", "completed"}});
    wrap_up(closing);
    auto last = task(closing);
    attempt(last, outcome::BillingMismatch{"ANTHROPIC_API_KEY"});
    EXPECT_EQ(full(closing).session.status, store::SessionStatus::Running);
    EXPECT_EQ(events_of("session_paused"), 1);
}

TEST_F(RunOutcome, ABillingPauseOfNinetyMinutesMovesTheDeadlineBySoMuch) {
    auto s = session();
    auto deadline = store::time_text(now() + std::chrono::hours(1));
    update("sessions", s, {{"deadline_at", deadline}, {"paused_total_secs", 60}});
    auto t = task(s);
    attempt(t, outcome::BillingMismatch{"ANTHROPIC_API_KEY"});
    ASSERT_EQ(full(s).session.status, store::SessionStatus::Paused);
    // The resume comes half an hour after the old deadline, so the session could not go on unless
    // the deadline moved.
    advance(std::chrono::minutes(90));
    auto resumed = session::resume_session(cx(), s);
    ASSERT_TRUE(resumed) << resumed.error().fmt();
    auto row = full(s);
    // Taking 90 minutes off now() gives the time of the pause. From there the deadline was 1 h
    // away and moves by 5400 s to 2 h 30 min, which leaves the same hour after the resume as
    // before the pause.
    EXPECT_EQ(row.session.deadline_at, store::time_text(now() - std::chrono::minutes(90) + std::chrono::hours(1) +
                                                        std::chrono::seconds(5400)));
    // The pause is added to the 60 s already stored, giving 5460 s, and does not replace them.
    EXPECT_EQ(row.session.paused_total_secs, 60 + 5400);
    // A billing pause resumes to running, its wait cleared, and the task can start again.
    EXPECT_EQ(row.session.status, store::SessionStatus::Running);
    EXPECT_FALSE(row.session.wait_reason);
    EXPECT_FALSE(row.session.wait_detail);
    EXPECT_FALSE(core::read_checkpoint(row).pause_reason);
    EXPECT_EQ(reload(t).status, TaskStatus::Queued);
}

TEST_F(RunOutcome, SignInModelAndRestart) {
    auto s = session();
    auto t = task(s);
    attempt(t, outcome::Auth{"Please sign in"});
    EXPECT_EQ(row_of(t).wait_reason, store::WaitReason::Auth);
    // The wait ends at the current time, so a missing sign-in sets no delay of its own on the
    // task.
    EXPECT_EQ(row_of(t).wait_until, store_.now_text());
    EXPECT_EQ(full(s).session.wait_reason, store::WaitReason::Auth);
    EXPECT_EQ(full(s).session.wait_detail, "Please sign in");

    auto m = task(s);
    attempt(m, outcome::ModelUnavailable{"claude-x", "The model is gone."});
    auto blocked = row_of(m);
    EXPECT_EQ(blocked.task.status, TaskStatus::Blocked);
    EXPECT_EQ(blocked.wait_reason, store::WaitReason::ModelUnavailable);
    auto row = full(s);
    // The session's reason was auth from the attempt before; the newer cause replaces it.
    EXPECT_EQ(row.session.wait_reason, store::WaitReason::ModelUnavailable);
    EXPECT_EQ(core::read_checkpoint(row).blocked_model, (core::BlockedModel{"trend", "claude-x", m.id}));

    auto r = task(s);
    update("tasks", r.id, {{"claude_session_id", "cs-1"}});
    attempt(r, outcome::ResumeFailed{"no conversation"});
    EXPECT_EQ(reload(r).status, TaskStatus::Queued);
    // The stored conversation id is dropped along with the requeue; if it stayed, the next start
    // could try to resume the same conversation again.
    EXPECT_FALSE(row_of(r).claude_session_id);
    EXPECT_EQ(cx().out.events.back().title, "Restarting Task: no conversation");
}

TEST_F(RunOutcome, ANotAvailableProbeWithTheSameDetailWritesNothing) {
    auto s = session("waiting");
    update("sessions", s, {{"wait_reason", "auth"}, {"wait_detail", "signed out"}});
    auto before = read::text(store_, "sessions", "updated_at", {{"id", s}});
    // The clock has to move before the probe. Otherwise a rewritten updated_at could equal the old
    // one and the write would go unnoticed.
    advance(std::chrono::seconds(5));
    ok(workflow::on_probe_result(cx(), ProbeKind::Claude, false, std::string("signed out")));
    EXPECT_EQ(read::text(store_, "sessions", "updated_at", {{"id", s}}), before);
    EXPECT_TRUE(cx().out.changed_sessions.empty());
    // A changed detail is written even though the probe's answer is still "not available".
    ok(workflow::on_probe_result(cx(), ProbeKind::Claude, false, std::string("token expired")));
    EXPECT_EQ(full(s).session.wait_detail, "token expired");
    ok(workflow::on_probe_result(cx(), ProbeKind::Claude, true, std::nullopt));
    EXPECT_EQ(full(s).session.status, store::SessionStatus::Running);
    EXPECT_EQ(cx().out.events.back().title, "Research continues: Claude is connected again");
}

}  // namespace
}  // namespace orvo::lab::test
