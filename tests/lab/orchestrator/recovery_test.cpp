// Recovery after a restart over a lab.db left as a closed program leaves it: interrupted records closed,
// running tasks queued again or cancelled, every active session on its way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cycle_fixture.h"
#include "lab/orchestrator/recovery.h"
#include "lab/orchestrator/workflow/workflow.h"
#include "lab/store/backtests.h"
#include "lab/store/experiments.h"
#include "support/temp_dir.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using namespace orchestrator;
using store::SessionStatus;
using store::TaskStatus;

// Plants the rows a killed program leaves in lab.db, runs recovery::recover over them and checks
// the rows together with the events and changes collected in the cycle's context. The helpers
// write statuses straight into the tables, so no agent or run is really started. Times are
// compared exactly, so planted ones are derived from now() and expected ones from the store's
// clock. Calls meant to succeed go through ok; the last test, where an update is made to fail,
// looks at the result itself.
class Recovery : public CycleTest {
protected:
    // The assertion needs a void function and, when it fails, leaves only this helper: the calling
    // test goes on to its later checks.
    void ok(store::StoreResult<void> const& r) { ASSERT_TRUE(r) << r.error().fmt(); }
    std::string heartbeat_ago(std::int64_t secs) { return store::time_text(now() - std::chrono::seconds(secs)); }
    // The wait columns are filled although the task runs, so a test can see that queueing it again
    // clears them. The "x" only has to be something other than NULL.
    store::LabTask running_task(std::string const& session) {
        auto t = task(session);
        update("tasks", t.id, {{"status", "running"}, {"wait_reason", "rate_limit"}, {"wait_until", "x"}});
        return t;
    }
    // The wait ended a second ago, so nothing in the task itself holds it back. If it is still
    // waiting after recovery, that is because of the state of its session.
    store::LabTask waiting_task(std::string const& session) {
        auto t = task(session);
        update("tasks", t.id, {{"status", "waiting"}, {"wait_reason", "rate_limit"},
                               {"wait_until", store::time_text(now() - std::chrono::seconds(1))}});
        return t;
    }
    // Reads the row again on each call, because the task returned by the helpers was copied before
    // their update and still has the old status.
    TaskStatus status_of(store::LabTask const& t) { return (*store::find_task(store_, t.id))->status; }
    events::LabEvent const* event_of(std::string const& session) {
        // Gives the first matching event, or null when there is none. The pointer leads into the
        // context's own list, so use it before that list changes.
        for (auto const& e : cx().out.events)
            if (e.session_id == session && (e.kind == "session_recovered" || e.kind == "session_failed")) return &e;
        return nullptr;
    }
};

TEST_F(Recovery, InterruptedRecordsAreClosedAndRunningTasksQueuedAgain) {
    auto ended = session("completed");
    // A running task in a session that has ended cannot go back to the queue, since nothing would
    // pick up the work of that session again.
    auto orphan = running_task(ended);
    auto running = session("running");
    // The numbers to follow: 100 seconds already waited plus 3700 seconds down give the 3800
    // expected below, and 3700 seconds read as "1h 1m", the remaining 40 seconds dropped.
    update("sessions", running, {{"heartbeat_at", heartbeat_ago(3700)}, {"waiting_secs", 100}});
    auto requeued = running_task(running);
    add_run("RUN-0001", requeued.id, running);
    add_run("RUN-0002", orphan.id, ended);
    auto experiment = store::insert_experiment(store_, {.kind = "event_study", .session_id = running});
    ASSERT_TRUE(experiment) << experiment.error().fmt();
    auto made = strategy();
    auto bt = backtest(made.version.id);

    ok(recovery::recover(cx()));

    // The records nothing runs any more.
    auto run = *store::get_run(store_, "RUN-0001");
    EXPECT_EQ(run.status, "interrupted");
    EXPECT_EQ(run.outcome, "interrupted");
    EXPECT_EQ(run.error, "Orvo was closed while this was running.");
    EXPECT_EQ(run.finished_at, store_.now_text());
    auto exp = **store::find_experiment(store_, experiment->id);
    EXPECT_EQ(exp.status, store::ExperimentStatus::Failed);
    EXPECT_EQ(exp.error, "Orvo was closed while this was running.");
    // The experiment is closed as failed without a duration, as it is not known when it really
    // stopped.
    EXPECT_FALSE(exp.duration_ms);
    auto closed_bt = **store::find_backtest(store_, bt.id);
    EXPECT_EQ(closed_bt.status, store::BacktestStatus::Failed);
    EXPECT_EQ(closed_bt.finished_at, store_.now_text());
    EXPECT_EQ(read::text(store_, "backtests", "error", {{"id", bt.id}}), "Orvo was closed while this was running.");
    // Closing a record must also be announced as a change under its kind and id; the updated row
    // alone would not satisfy this.
    EXPECT_TRUE(cx().out.changes.contains({events::ChangeKind::Backtests, bt.id}));
    EXPECT_TRUE(cx().out.changes.contains({events::ChangeKind::Experiments, experiment->id}));

    // Tasks: cancelled when their session has ended, else queued with the wait cleared.
    auto o = *store::get_task_row(store_, orphan.id);
    EXPECT_EQ(o.task.status, TaskStatus::Cancelled);
    EXPECT_EQ(o.task.error, "Orvo was closed while this was running. Its session had already ended.");
    auto r = *store::get_task_row(store_, requeued.id);
    EXPECT_EQ(r.task.status, TaskStatus::Queued);
    EXPECT_FALSE(r.wait_reason);
    EXPECT_FALSE(r.wait_until);

    // An hour and a bit down: resumed, the downtime counted as waiting.
    auto back = full(running);
    EXPECT_EQ(back.session.status, SessionStatus::Running);
    EXPECT_EQ(back.session.phase, "cycle 1 · resumed after a restart");
    EXPECT_EQ(back.session.waiting_secs, 3800);
    EXPECT_EQ(back.session.heartbeat_at, store_.now_text());
    // The accounting mark moves to the present together with the heartbeat, so later accounting
    // starts after the downtime already added.
    EXPECT_EQ(core::read_checkpoint(back).accounted_at, store_.now_text());
    auto const* e = event_of(running);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->title, "Session " + running + " recovered after Orvo restarted (1h 1m down, 1 task(s) re-queued)");
    EXPECT_EQ(e->level, events::EventLevel::Warning);
    // The inner braces make an array of one id. The orphan is missing from it because it was
    // cancelled, and the run count is 1 because RUN-0002 belongs to the ended session.
    EXPECT_EQ(*e->detail, (nlohmann::json{{"previousStatus", "running"},
                                          {"requeuedTasks", {requeued.id}},
                                          {"interruptedRuns", 1},
                                          {"downtimeSecs", 3700}}));
    EXPECT_TRUE(cx().out.roster_changed);
}

// Killed right after an agent's finish was accepted: the next start opens lab.db afresh (the killed connection
// never closed) and closes the task with that finish, in its session or in one that had ended, instead of
// running it again; its run reads finished. A task whose finish never came runs again.
TEST_F(Recovery, AFinishAcceptedBeforeAKillIsKeptAfterTheRestart) {
    auto ended = session("completed");
    auto running = session("running");
    auto finished = running_task(running);
    auto unfinished = running_task(running);
    auto orphan = running_task(ended);
    add_run("RUN-0001", finished.id, running);
    add_run("RUN-0002", unfinished.id, running);
    // Both finishes are stored while their tasks still stand as running, which is what a kill at
    // this moment leaves. The outcomes differ on purpose: "completed" must close a task as done
    // and "blocked" as blocked, and only the first carries next steps.
    ASSERT_TRUE(*store::keep_task_finish(store_, finished.id, "Found it (EXP-0001).", "completed", std::string("Try QQQ")));
    ASSERT_TRUE(*store::keep_task_finish(store_, orphan.id, "Half of it.", "blocked", std::nullopt));

    auto reopened = store::open(dir_ / "lab.db");
    ASSERT_TRUE(reopened) << reopened.error().fmt();
    auto restarted = std::move(reopened).release_value();
    // The new store takes over the test's clock, so times written through either connection agree.
    restarted.clock = store_clock_;
    // Recovery gets a context of its own over the reopened store, so the events checked below are
    // the ones this restart announced.
    orchestrator::CycleContext after{restarted, settings_, {}, {}, {}};
    ok(recovery::recover(after));

    auto row = *store::get_task_row(restarted, finished.id);
    EXPECT_EQ(row.task.status, TaskStatus::Done);
    EXPECT_EQ(row.task.summary, "Found it (EXP-0001).");
    EXPECT_EQ(row.task.outcome, "completed");
    EXPECT_EQ(row.next_steps, "Try QQQ");
    auto closed = *store::get_task_row(restarted, orphan.id);
    EXPECT_EQ(closed.task.status, TaskStatus::Blocked);
    EXPECT_EQ(closed.task.summary, "Half of it.");
    EXPECT_EQ((*store::find_task(restarted, unfinished.id))->status, TaskStatus::Queued);
    // The run of the finished task ends as done with no error, and only the run whose task gave no
    // finish is marked interrupted.
    EXPECT_EQ(read::joined(restarted, "runs", {"id", "status", "outcome", "error"}),
              "RUN-0001:done:finished:NULL,RUN-0002:interrupted:interrupted:Orvo was closed while this was running.");
    // The kept finish is announced exactly once, and putting the other task back in the queue does
    // not count as a retry.
    EXPECT_EQ(read::count(restarted, "events", {{"kind", "task_finished"}, {"task_id", finished.id}}), 1);
    EXPECT_EQ(read::count(restarted, "events", {{"kind", "task_retry"}}), 0);
    // The helper event_of reads the fixture's context, so the event of this restart has to be
    // looked up here.
    events::LabEvent const* recovered = nullptr;
    for (auto const& e : after.out.events)
        if (e.kind == "session_recovered") recovered = &e;
    ASSERT_TRUE(recovered);
    // Only the task without a finish is listed, and only its run is counted: the run of the
    // finished task is not reported as interrupted.
    EXPECT_EQ((*recovered->detail)["requeuedTasks"], nlohmann::json::array({unfinished.id}));
    EXPECT_EQ((*recovered->detail)["interruptedRuns"], 1);

    // A finish the orchestrator did not take (a billing stop puts the task back) does not outlive the next start.
    ASSERT_TRUE(*store::claim_queued_task(restarted, unfinished.id, restarted.now_text()));
    ASSERT_TRUE(*store::keep_task_finish(restarted, unfinished.id, "s", "completed", std::nullopt));
    set_task_status(unfinished.id, "queued");
    // Claiming the task again drops the kept finish. If it stayed, a kill during this second
    // attempt would close the task with the text of the first.
    ASSERT_TRUE(*store::claim_queued_task(restarted, unfinished.id, restarted.now_text()));
    EXPECT_FALSE(store::kept_finish(*store::get_task_row(restarted, unfinished.id)));
}

// Killed while a validation ran: the run finished, its task ran again after the restart and ended without
// reporting it. Each cycle after, such a run is asked for once; when that request ends unreported too, the run
// goes to the auditors as it stands. A research run, and a run whose task still works, are left to their tasks.
TEST_F(Recovery, AKilledValidationIsAuditedAfterTheRestart) {
    auto sid = session("running");
    auto made = strategy();
    auto owner = task(sid, "head-backtest", store::TaskKind::Backtest);
    set_task_status(owner.id, "running");
    auto explorer = task(sid, "head-backtest", store::TaskKind::Backtest);
    set_task_status(explorer.id, "done");
    // Makes a backtest that is done and has results but no report, the state the chase looks for.
    // The checks inside do not abort, because an aborting assertion cannot be used in a function
    // that returns a value.
    auto finished_run = [&](std::string const& task_id, store::BacktestMode mode) {
        auto b = store::insert_backtest(store_, {.strategy_version_id = made.version.id, .session_id = sid,
                                                 .task_id = task_id, .mode = mode, .objective = "o"});
        EXPECT_TRUE(b) << b.error();
        store::BacktestPatch patch;
        patch.status = store::BacktestStatus::Done;
        patch.has_results = true;
        EXPECT_TRUE(store::update_backtest(store_, b->id, patch));
        return b->id;
    };
    auto validation = finished_run(owner.id, store::BacktestMode::Validation);
    // This run is unreported too and its task has ended, so only its research mode keeps it from
    // being chased.
    finished_run(explorer.id, store::BacktestMode::Research);
    registry::AgentRegistry agents = {fixture_agent("head-backtest", "Head Backtest Engineer"),
                                      fixture_agent("audit-data", "Data Auditor"),
                                      fixture_agent("audit-stats", "Stats Auditor"),
                                      fixture_agent("audit-exec", "Execution Auditor")};
    // Each pass gets a fresh context, so the returned events belong to that pass alone and an
    // empty list means it announced nothing.
    auto cycle = [&] {
        orchestrator::CycleContext next{store_, settings_, agents, {}, {}};
        ok(workflow::chase_unreported_runs(next, sid));
        return next.out.events;
    };
    // Requests are found through their parent: the task asking for the report is made as a child
    // of the task that owned the run.
    auto asked = [&] { return read::joined(store_, "tasks", {"id", "status"}, {{"parent_id", owner.id}}); };

    orchestrator::CycleContext after{store_, settings_, agents, {}, {}};
    ok(recovery::recover(after));
    EXPECT_EQ(status_of(owner), TaskStatus::Queued);
    EXPECT_EQ(asked(), "") << "its own task may still report it";

    // The owner ends without a report, so nobody is left who might still hand it in. The next pass
    // may therefore ask for it.
    set_task_status(owner.id, "failed");
    auto events = cycle();
    auto request = read::text(store_, "tasks", "id", {{"parent_id", owner.id}}).value_or("");
    ASSERT_FALSE(request.empty());
    auto made_task = **store::find_task(store_, request);
    EXPECT_EQ(made_task.agent_id, "head-backtest");
    EXPECT_EQ(made_task.kind, store::TaskKind::Backtest);
    EXPECT_EQ(made_task.refs.backtest_id, validation);
    EXPECT_EQ(made_task.title, "Report " + validation + " for audit: Breakout v1 · validation");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, "backtest_unreported");
    EXPECT_EQ(events.back().title, validation + " was never reported: its task " + owner.id +
                                   " (failed) ended without a report; the Head Backtest Engineer is asked to report it");
    // The three tasks are the owner, the explorer and the one request; a fourth would mean that
    // the research run was chased as well.
    EXPECT_EQ(read::count(store_, "tasks"), 3) << "only the validation run is chased";
    // While the request is queued, another pass neither repeats it nor hands the run on.
    EXPECT_TRUE(cycle().empty());
    EXPECT_EQ(asked(), request + ":queued");

    // The request now ends without a report too. There is no second request: this pass writes a
    // report naming both tasks and their statuses, then brings in the auditors.
    set_task_status(request, "done");
    events = cycle();
    auto report = read::text(store_, "backtests", "report", {{"id", validation}}).value_or("");
    EXPECT_EQ(report, "Not reported by the Head Backtest Engineer: task " + owner.id + " (failed) and the request to "
                      "report the run, task " + request + " (done), both ended without a report. The orchestrator "
                      "handed the run to the auditors as it stands; judge it from its plan, results and trades.");
    EXPECT_EQ(read::joined(store_, "tasks", {"agent_id"}, {{"kind", "audit"}}), "audit-data,audit-stats,audit-exec");
    EXPECT_EQ(read::count(store_, "audits", {{"backtest_id", validation}}), 3);
    std::vector<std::string> kinds;
    for (auto const& e : events) kinds.push_back(e.kind);
    EXPECT_EQ(kinds.front(), "backtest_reported");
    EXPECT_EQ(kinds.back(), "audits_requested");
    // With the report written, the run no longer counts as unreported and further passes leave it
    // alone.
    EXPECT_TRUE(cycle().empty());
}

// One active session at a time, as the store allows: each case runs over the lab.db the cases before it
// left, their sessions ended.
TEST_F(Recovery, EachActiveStatusGoesOnItsWay) {
    // Checkpoint text of a session whose wrap-up had already begun, with no report task yet.
    // Recovery must carry it on instead of starting the cycle's work again.
    std::string const wrap_up = R"({"wrapUp":{"kind":"stop","reason":"Stopped by the owner.","startedAt":"2025-03-04T04:00:00.000Z",)"
                                R"("graceUntil":"2025-03-04T04:15:00.000Z","interruptedAt":null,"reportTaskId":null}})";
    auto ahead = store::time_text(now() + std::chrono::minutes(10));
    auto passed = store::time_text(now() - std::chrono::minutes(1));
    // An unset phase is not checked. The last field is the status expected of a planted task whose
    // own wait is already over.
    struct Case {
        std::string status;
        store::Cells columns;  // set on the session before recovery
        std::string state;
        SessionStatus after;
        std::optional<std::string> phase;
        std::string event;
        std::string title;  // after the session id
        TaskStatus waiting_task;
    };
    // The status alone does not decide. A rate-limit wait ten minutes ahead stays, one that passed
    // a minute ago lets the session run, and an auth wait without an end stays unless the session
    // was already recovering. A wrap-up in the state sets the phase to "wrapping up" in both
    // statuses tried. The planted task is queued only where the session goes on running. Keep the
    // order: the checks after the loop find the first and last case by session id.
    std::vector<Case> cases = {
        {"starting", {}, "", SessionStatus::Failed, std::nullopt, "session_failed", " could not start (Orvo was closed)",
         TaskStatus::Waiting},
        {"paused", {}, "", SessionStatus::Paused, std::nullopt, "session_recovered", " recovered (still paused)",
         TaskStatus::Waiting},
        {"waiting", {{"wait_reason", "rate_limit"}, {"wait_until", ahead}}, "", SessionStatus::Waiting,
         "cycle 1 · resumed after a restart", "session_recovered", " recovered after", TaskStatus::Waiting},
        {"waiting", {{"wait_reason", "rate_limit"}, {"wait_until", passed}}, "", SessionStatus::Running,
         "cycle 1 · resumed after a restart", "session_recovered", " recovered after", TaskStatus::Queued},
        {"waiting", {{"wait_reason", "auth"}}, "", SessionStatus::Waiting, "cycle 1 · resumed after a restart",
         "session_recovered", " recovered after", TaskStatus::Waiting},
        {"recovering", {{"wait_reason", "auth"}}, "", SessionStatus::Running, "cycle 1 · resumed after a restart",
         "session_recovered", " recovered after", TaskStatus::Queued},
        {"stopping", {}, wrap_up, SessionStatus::Stopping, "wrapping up", "session_recovered", " recovered after",
         TaskStatus::Waiting},
        {"waiting", {{"wait_reason", "auth"}}, wrap_up, SessionStatus::Waiting, "wrapping up", "session_recovered",
         " recovered after", TaskStatus::Waiting},
        // The wrap-up cancels the work not yet started.
        {"running", {{"deadline_at", passed}}, "", SessionStatus::Stopping, std::nullopt, "session_recovered",
         " recovered after", TaskStatus::Cancelled},
    };
    for (auto const& c : cases) {
        // Must come before the new session is made, or the one left by the previous case would
        // still be active.
        update_all("sessions", {{"status", "completed"}});
        new_cycle();
        auto id = session(c.status);
        if (!c.columns.empty()) update("sessions", id, c.columns);
        if (!c.state.empty()) set_state(id, c.state);
        auto waiting = waiting_task(id);
        ok(recovery::recover(cx()));
        auto row = full(id);
        std::string columns;
        for (auto const& cell : c.columns) columns += std::string(cell.column.view()) + " = " + cell.value.text + ", ";
        // The cases share the same checks, so a failure needs the status, columns and state to
        // show which case it belongs to.
        SCOPED_TRACE(c.status + " " + columns + c.state);
        EXPECT_EQ(row.session.status, c.after);
        if (c.phase) {
            EXPECT_EQ(row.session.phase, c.phase);
        }
        auto const* e = event_of(id);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, c.event);
        // Only the start of the title is compared, because what follows "recovered after" depends
        // on the downtime and the queued tasks.
        EXPECT_TRUE(e->title.starts_with("Session " + id + c.title)) << e->title;
        EXPECT_EQ(status_of(waiting), c.waiting_task);
    }
    // The deadline that passed while the program was closed began the wrap-up.
    auto last = full("SES-0009");
    ASSERT_TRUE(core::read_checkpoint(last).wrap_up);
    EXPECT_EQ(core::read_checkpoint(last).wrap_up->reason, "The deadline passed while Orvo was closed.");
    // A session that was starting ended with its reason.
    auto first = full("SES-0001").session;
    EXPECT_EQ(first.end_reason, "Orvo was closed while the session was starting.");
}

TEST_F(Recovery, WithoutAutoResumeARunningSessionIsPausedAfterTheRestart) {
    // Has to be set before recovery runs, since that is where it is decided whether the session
    // goes on or is paused.
    settings_.autoResume = false;
    auto running = session("running");
    auto t = running_task(running);
    ok(recovery::recover(cx()));
    auto row = full(running);
    EXPECT_EQ(row.session.status, SessionStatus::Paused);
    // This reason is neither missing nor "billing", which is why the phase below speaks of a
    // restart and not of a plain pause or a billing check.
    EXPECT_EQ(core::read_checkpoint(row).pause_reason, "recovered");
    // The task goes back to the queue even though the session is paused, ready for when the owner
    // resumes it.
    EXPECT_EQ(status_of(t), TaskStatus::Queued);
    EXPECT_EQ(row.session.phase, "paused after a restart · resume to continue");
    EXPECT_EQ(cx().out.events.back().kind, "session_paused");
    EXPECT_EQ(cx().out.events.back().title, "Session " + running + " paused after a restart (auto-resume is off)");
}

TEST_F(Recovery, RunFoldersKeepNoMcpConfigurationOfAClosedRun) {
    namespace fs = std::filesystem;
    orvo::test::TempDir root;
    auto runs = root.path() / "runs";
    // Each file gets the same content, token header included, so what is deleted below depends on
    // the name mcp.json and not on what a file holds.
    auto write = [](fs::path const& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << R"({"mcpServers":{"lab":{"headers":{"Authorization":"Bearer t"}}}})";
    };
    write(runs / "T-0001-1" / "mcp.json");
    write(runs / "T-0001-1" / "system.md");
    write(runs / "T-0002-3" / "mcp.json");
    // A link in the runs folder is not followed into the folder it names.
    write(root.path() / "elsewhere" / "mcp.json");
    // If recovery went through this link, it would delete a file outside the runs folder.
    fs::create_directory_symlink(root.path() / "elsewhere", runs / "linked");
    LabPaths paths;
    paths.runs = runs;
    // Recovery finds the run folders through these paths, so they must be in the context before it
    // is called.
    cx().env.paths = paths;
    auto running = session("running");
    add_run("RUN-0001", running_task(running).id, running);

    ok(recovery::recover(cx()));

    EXPECT_FALSE(fs::exists(runs / "T-0001-1" / "mcp.json"));
    EXPECT_FALSE(fs::exists(runs / "T-0002-3" / "mcp.json"));
    EXPECT_TRUE(fs::exists(runs / "T-0001-1" / "system.md"));
    EXPECT_TRUE(fs::exists(root.path() / "elsewhere" / "mcp.json"));
}

TEST_F(Recovery, AFailedRunUpdateLeavesTheRestAsItWas) {
    auto running = session("running");
    auto t = running_task(running);
    for (int i = 1; i <= 3; ++i) add_run("RUN-000" + std::to_string(i), t.id, running);
    // Makes the update of the second of three runs fail, so there is one run before the failure
    // and one after it.
    ASSERT_TRUE(store::plant_failure(store_.db(), {.table = "runs", .write = store::PlantedWrite::Update,
                                                   .old_row = store::Match{"id", "RUN-0002"}, .message = "injected"}));
    auto result = recovery::recover(cx());
    EXPECT_FALSE(result);
    // Recovery stops at the first failure and does not undo what it had done: the first run stays
    // closed and the third is never reached.
    EXPECT_EQ(read::text(store_, "runs", "status", {{"id", "RUN-0001"}}), "interrupted");
    EXPECT_EQ(read::text(store_, "runs", "status", {{"id", "RUN-0003"}}), "running");
    // Sessions and tasks are handled after the runs, so both still read as running, just as the
    // closed program left them.
    EXPECT_EQ(full(running).session.status, SessionStatus::Running);
    EXPECT_EQ(status_of(t), TaskStatus::Running);
}

}  // namespace
}  // namespace orvo::lab::test
