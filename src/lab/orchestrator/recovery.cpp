/*
 * Brings the lab store back to a consistent state after Orvo was closed with work under way.
 * recover first closes the runs, experiments and backtests still marked as running, then the
 * running tasks whose session is no longer active, and last goes through each active session with
 * recover_session. A finish the agent had already handed in is honoured at both levels: its run is
 * closed as done and its task closes with it instead of being repeated. The order matters, since
 * the session step counts the runs found interrupted and re-queues the running tasks that are
 * left.
 */
#include "lab/orchestrator/recovery.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <fmt/core.h>

#include "common/log.h"
#include "common/time_text.h"
#include "lab/orchestrator/core/carry_over.h"
#include "lab/orchestrator/core/checkpoint.h"
#include "lab/orchestrator/session/control.h"
#include "lab/orchestrator/session/session.h"
#include "lab/orchestrator/workflow/outcome.h"
#include "lab/store/backtests.h"
#include "lab/store/cycle_queries.h"
#include "lab/store/experiments.h"

namespace orvo::lab::orchestrator::recovery {

using store::SessionStatus;
using store::StoreResult;

namespace {

constexpr std::string_view closed_text = store::closed_by_restart;

// Whole seconds from the text's time to now, 0 when it is no time or lies ahead.
std::int64_t seconds_since(std::optional<std::string> const& text, std::int64_t now_ms) {
    auto then = text ? time_text::parse_rfc3339_ms(*text) : std::nullopt;
    if (!then) return 0;
    return std::max<std::int64_t>(0, (now_ms - *then) / 1000);
}

// A missing or unreadable time is not later, so a rate limit wait without a usable end counts as
// over.
bool later_than(std::optional<std::string> const& text, std::int64_t now_ms) {
    auto when = text ? time_text::parse_rfc3339_ms(*text) : std::nullopt;
    return when && *when > now_ms;
}

// Without a phase the patch leaves that field unset.
StoreResult<void> save_status(CycleContext& cx, std::string const& id, SessionStatus status,
                              std::optional<std::string> phase = std::nullopt) {
    store::SessionPatch patch;
    patch.status = status;
    if (phase) patch.phase = phase;
    TRY(core::save_checkpoint(cx, id, std::move(patch)));
    return store::done();
}

// A run's MCP configuration carries its bearer token and is removed when its attempt ends; a killed Orvo leaves
// them behind. Recovery runs before the loop starts any attempt, so none of them belongs to a live one.
void remove_stale_mcp_configs(LabPaths const& paths) {
    // The error codes keep a missing or unreadable folder from throwing: the loop is skipped or
    // ends early and recovery goes on.
    std::error_code ec;
    std::filesystem::directory_iterator it(paths.runs, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        // is_directory follows links, so the separate symlink test is what keeps the removal from
        // reaching into a folder elsewhere.
        if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec)) continue;
        auto config = it->path() / "mcp.json";
        if (std::filesystem::remove(config, entry_ec))
            log::info(log_target, "removed the MCP configuration a closed run left in {}", it->path().string());
        else if (entry_ec)
            log::warn(log_target, "could not remove {}: {}", config.string(), entry_ec.message());
    }
}

// A task whose agent had finished it (its finish is kept in the row) closes with that finish instead of running
// again; true when it did.
StoreResult<bool> close_with_kept_finish(CycleContext& cx, store::LabTask const& task) {
    // finish_task needs a session, so a task without one is left to the caller, which cancels it.
    if (!task.session_id) return false;
    auto kept = store::kept_finish(TRY(store::get_task_row(cx.store, task.id)));
    if (!kept) return false;
    log::info(log_target, "{} was finished ({}) before Orvo was closed; it closes with that finish", task.id,
              kept->outcome);
    TRY(workflow::finish_task(cx, *task.session_id, task,
                              runner::outcome::Finished{kept->summary, kept->outcome, kept->next_steps}));
    return true;
}

StoreResult<void> recover_session(CycleContext& cx, std::string const& id, std::vector<store::LabRun> const& runs,
                                  std::string const& now, std::int64_t now_ms) {
    // Must come before the re-queueing below: a task with a kept finish would otherwise go back to
    // the queue and do its work again.
    for (auto const& task : TRY(store::list_tasks_by_status(cx.store, id, {store::TaskStatus::Running})))
        TRY(close_with_kept_finish(cx, task));
    auto requeued = TRY(store::requeue_running_tasks(cx.store, id));
    if (!requeued.empty()) cx.changed(events::ChangeKind::Tasks);
    // Read after the tasks were closed and re-queued, so the checkpoint includes what that
    // changed. The row is not read again: s.status and s.wait_reason below still hold the values
    // from before Recovering is saved, and the choice of the new status relies on that.
    auto row = TRY(store::get_session_full(cx.store, id));
    auto state = core::read_checkpoint(row);
    auto const& s = row.session;
    auto downtime = seconds_since(s.heartbeat_at ? s.heartbeat_at : state.accounted_at, now_ms);
    // Counts only the runs passed in as interrupted; runs closed with a kept finish are not among
    // them.
    auto interrupted = std::count_if(runs.begin(), runs.end(), [&](store::LabRun const& r) { return r.session_id == id; });
    nlohmann::json detail = {{"previousStatus", store::status_text(s.status)},
                             {"requeuedTasks", requeued},
                             {"interruptedRuns", interrupted},
                             {"downtimeSecs", downtime}};
    auto session_event = [&](std::string kind, std::string title, events::EventLevel level) {
        auto event = events::with_level(events::for_session(std::move(kind), std::move(title), id), level);
        core::record_event(cx, events::with_detail(std::move(event), detail));
    };

    // Stays paused with nothing saved to its row here; the downtime is reported in the event but
    // not added to the waiting time.
    if (s.status == SessionStatus::Paused) {
        session_event("session_recovered", fmt::format("Session {} recovered (still paused)", id), events::EventLevel::Info);
        return store::done();
    }
    // A start that was cut off is not resumed: the session is closed as failed, with its end time
    // and reason.
    if (s.status == SessionStatus::Starting) {
        store::SessionPatch patch;
        patch.status = SessionStatus::Failed;
        patch.ended_at = std::optional<std::string>(now);
        patch.end_reason = std::optional<std::string>("Orvo was closed while the session was starting.");
        TRY(core::save_checkpoint(cx, id, std::move(patch)));
        session_event("session_failed", fmt::format("Session {} could not start (Orvo was closed)", id),
                      events::EventLevel::Error);
        return store::done();
    }

    // Moves together with waiting_secs below, so the downtime is booked once as waiting and does
    // not remain in the span after accounted_at. With the last heartbeat 330 s ago and 40 s waited
    // before, waiting_secs becomes 370.
    state.accounted_at = now;
    store::SessionPatch patch;
    patch.status = SessionStatus::Recovering;
    patch.phase = std::optional<std::string>("recovering after a restart");
    patch.heartbeat_at = std::optional<std::string>(now);
    patch.waiting_secs = s.waiting_secs + downtime;
    TRY(core::save_checkpoint(cx, id, std::move(patch), state));
    session_event("session_recovered",
                  fmt::format("Session {} recovered after Orvo restarted ({} down, {} task(s) re-queued)", id,
                              core::human_duration(downtime), requeued.size()),
                  events::EventLevel::Warning);

    auto deadline = s.deadline_at ? time_text::parse_rfc3339_ms(*s.deadline_at) : std::nullopt;
    // Comes before the autoResume choice, so an expired session is wrapped up even when resuming
    // is turned off. A wrap-up already begun is continued by the next branch and not started a
    // second time.
    if (deadline && *deadline <= now_ms && !state.wrap_up) {
        TRY(save_status(cx, id, SessionStatus::Running));
        TRY(session::begin_wrap_up(cx, id, core::WrapUpReason::Deadline, "The deadline passed while Orvo was closed."));
    } else if (state.wrap_up) {
        // A wait that was in force during the wrap-up is kept, so the planner's wait rules still
        // end it; otherwise the session goes on as Stopping.
        auto status = s.wait_reason && s.status == SessionStatus::Waiting ? SessionStatus::Waiting : SessionStatus::Stopping;
        TRY(save_status(cx, id, status, "wrapping up"));
    } else if (cx.settings.autoResume) {
        // A rate limit is judged by its end time alone: with a limit until 12:00, a restart at
        // 11:50 keeps waiting and one at 12:05 runs. Any other reason is kept if the session was
        // Waiting, and no reason means it runs.
        bool keeps_waiting = s.wait_reason == store::WaitReason::RateLimit ? later_than(s.wait_until, now_ms)
                             : s.wait_reason                               ? s.status == SessionStatus::Waiting
                                                                           : false;
        TRY(save_status(cx, id, keeps_waiting ? SessionStatus::Waiting : SessionStatus::Running,
                        fmt::format("cycle {} · resumed after a restart", s.cycle)));
        // Tasks stay waiting while the session does, as work released now would meet the same
        // obstacle.
        if (!keeps_waiting) TRY(core::release_waiting_tasks(cx, id));
        TRY(core::resume_workflows(cx, id));
    } else {
        // Replaces Recovering first, so that pause_session acts on a running session.
        TRY(save_status(cx, id, SessionStatus::Running));
        TRY(session::pause_session(cx, id, std::string("recovered")));
    }
    // Reached only by sessions that went through Recovering; the paused and failed ones return
    // earlier.
    cx.out.roster_changed = true;
    return store::done();
}

}  // namespace

// Expects that no attempt has been started yet, since every run the store lists as running is
// taken to be dead. The first store error that is passed on ends recovery, and the remaining
// sessions are then not handled.
StoreResult<void> recover(CycleContext& cx) {
    auto clock = cx.store.now();
    auto now = store::time_text(clock);
    // Parsed back from the text so that both forms name the same instant, at the precision that is
    // stored.
    auto now_ms = *time_text::parse_rfc3339_ms(now);
    if (cx.env.paths) remove_stale_mcp_configs(*cx.env.paths);

    auto left = store::running_runs(cx.store);
    if (!left) return std::move(left).release_error();
    std::vector<store::LabRun> interrupted;
    for (auto const& run : *left) {
        // A task row that can't be read does not stop recovery here; its run is simply treated as
        // interrupted.
        auto task = store::get_task_row(cx.store, run.task_id);
        bool finished = task && store::kept_finish(*task);
        store::RunPatch patch;
        patch.status = finished ? "done" : "interrupted";
        patch.finished_at = std::optional<std::string>(now);
        patch.outcome = std::optional<std::string>(finished ? "finished" : "interrupted");
        // A finished run gets no error, so the restart leaves no trace of failure on work that was
        // complete.
        patch.error = finished ? std::optional<std::string>{} : std::optional<std::string>(std::string(closed_text));
        TRY(store::update_run(cx.store, run.id, patch));
        if (!finished) interrupted.push_back(run);
    }

    auto experiments = TRY(store::running_experiment_ids(cx.store));
    for (auto const& id : experiments) {
        TRY(store::fail_experiment(cx.store, id, closed_text, std::nullopt));
        cx.changed(events::ChangeKind::Experiments, id);
    }
    for (auto const& id : TRY(store::close_interrupted_backtests(cx.store, now)))
        cx.changed(events::ChangeKind::Backtests, id);

    // Separates the running tasks: those of active sessions are left for recover_session to close
    // or re-queue, while the rest have no session to run in and are finished or cancelled here.
    std::set<std::string> active;
    auto sessions = TRY(store::list_active_sessions(cx.store));
    for (auto const& s : sessions) active.insert(s.id);
    auto running = TRY(store::list_tasks_by_status(cx.store, std::nullopt, {store::TaskStatus::Running}));
    for (auto const& task : running) {
        if (task.session_id && active.contains(*task.session_id)) continue;
        if (TRY(close_with_kept_finish(cx, task))) continue;
        TRY(store::end_task(cx.store, task.id, store::TaskStatus::Cancelled, std::nullopt, std::nullopt,
                            "Orvo was closed while this was running. Its session had already ended."));
        cx.changed(events::ChangeKind::Tasks, task.id);
    }

    // Listed again because closing tasks above may have changed the sessions.
    sessions = TRY(store::list_active_sessions(cx.store));
    for (auto const& s : sessions) TRY(recover_session(cx, s.id, interrupted, now, now_ms));
    return store::done();
}

}  // namespace orvo::lab::orchestrator::recovery
