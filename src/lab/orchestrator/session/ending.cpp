/*
 * Closes a session in two steps that share the wrap-up record in the session's checkpoint.
 * begin_wrap_up cancels work that has not started, stores the reason and the grace limit in that
 * record and announces the ending; finish_session reads the record back to choose the end status
 * and the end text. Both work in the same order: read the row and checkpoint, account the time,
 * cancel tasks, save the deferred items, save the checkpoint, and then fill the event and the
 * context's outputs. finish_session also works for a session that never had a wrap-up.
 */
#include <fmt/core.h>

#include "common/unicode.h"
#include "lab/orchestrator/core/carry_over.h"
#include "lab/orchestrator/core/checkpoint.h"
#include "lab/orchestrator/session/session.h"
#include "lab/store/cycle_queries.h"

namespace orvo::lab::orchestrator::session {

using core::WrapUpReason;
using events::EventLevel;
using store::SessionStatus;
using store::StoreResult;
using store::TaskStatus;

std::string error_suffix(std::string_view text) { return ": " + unicode::clip(text, 200); }

std::string now_text(store::LabStore& store) { return store.now_text(); }

// The fixed lengths ignore duration_secs; a Test session leaves the switch and is labelled from
// its real duration instead.
std::string duration_label(store::SessionLength length, std::int64_t duration_secs) {
    switch (length) {
    case store::SessionLength::OneHour: return "1 hour";
    case store::SessionLength::FiveHours: return "5 hours";
    case store::SessionLength::TenHours: return "10 hours";
    case store::SessionLength::TwentyFiveHours: return "25 hours";
    case store::SessionLength::FiveDays: return "5 days";
    case store::SessionLength::Test: break;
    }
    return "test " + core::human_duration(duration_secs);
}

namespace {

// Ends every waiting task of the session as cancelled; the number ended.
StoreResult<std::int64_t> cancel_waiting(CycleContext& cx, std::string_view session_id, std::string const& error) {
    auto waiting = TRY(store::list_tasks_by_status(cx.store, session_id, {TaskStatus::Waiting}));
    // The first task that can't be ended returns its error at once, so a count is handed back only
    // when every listed task was ended.
    for (auto const& task : waiting)
        TRY(store::end_task(cx.store, task.id, TaskStatus::Cancelled, std::nullopt, std::nullopt, error));
    return static_cast<std::int64_t>(waiting.size());
}

struct ReasonEvent {
    char const* kind;
    std::string title;
};

// Early and NoProgress share one event kind and differ in the title. Deadline, Stop and NoProgress
// leave the text out of the title; begin_wrap_up still puts it into the event detail under
// "reason".
ReasonEvent reason_event(WrapUpReason reason, std::string_view id, std::string_view text) {
    switch (reason) {
    case WrapUpReason::Deadline: return {"deadline_reached", fmt::format("Session {} reached its deadline; wrapping up", id)};
    case WrapUpReason::Stop: return {"session_stopping", fmt::format("Session {} stopping (requested by the owner)", id)};
    case WrapUpReason::Early: return {"session_ending_early", fmt::format("Session {} ending early: {}", id, text)};
    case WrapUpReason::NoProgress: return {"session_ending_early", fmt::format("Session {} ending: no progress", id)};
    case WrapUpReason::Error: break;
    }
    return {"session_failing", fmt::format("Session {} ending after an error: {}", id, text)};
}

// The three end states. finish_session uses this to do nothing on a second call, so an ended
// session keeps its first end time, status and text.
bool has_ended(SessionStatus s) {
    return s == SessionStatus::Completed || s == SessionStatus::Stopped || s == SessionStatus::Failed;
}

}  // namespace

StoreResult<void> begin_wrap_up(CycleContext& cx, std::string_view session_id, WrapUpReason reason,
                                std::string reason_text) {
    auto row = TRY(store::get_session_full(cx.store, session_id));
    auto state = core::read_checkpoint(row);
    // Checked before any write: a second call neither cancels tasks again nor restarts the grace
    // period.
    if (state.wrap_up) return store::done();
    store::SessionPatch patch;
    core::account_time(cx.store, row, state, patch);

    auto error = fmt::format("Session ending: {}", reason_text);
    auto cancelled = TRY(store::cancel_queued_tasks(cx.store, session_id, error));
    cancelled += TRY(cancel_waiting(cx, session_id, error));
    // Counted after the cancellations, which cover queued and waiting tasks; attempts already
    // running go on and decide whether a grace period is needed.
    auto running = TRY(store::list_tasks_by_status(cx.store, session_id, {TaskStatus::Running})).size();

    // The deferred items must reach the carry-over before the list is cleared, because the
    // checkpoint saved below no longer holds them.
    TRY(core::save_carry_over(cx.store, state.deferred));
    state.deferred.clear();

    auto now = cx.store.now();
    // With two running tasks at 12:00:00, grace_until becomes 12:15:00 (900 seconds). With none
    // running it equals started_at, so there is nothing to wait for.
    std::int64_t grace = running > 0 ? wrap_up_grace_secs : 0;
    state.wrap_up = core::WrapUp{.kind = reason,
                                 .reason = reason_text,
                                 .started_at = store::time_text(now),
                                 .grace_until = store::time_text(now + std::chrono::seconds(grace))};
    // A waiting session keeps its status, and with it the wait; end_wait sees the stored wrap-up
    // and moves the session to Stopping when the wait is over.
    if (row.session.status != SessionStatus::Waiting) patch.status = SessionStatus::Stopping;
    patch.end_reason = std::optional<std::string>(reason_text);
    patch.phase = std::optional<std::string>(
        running > 0 ? fmt::format("wrapping up · {} running task(s) finishing (up to {})", running,
                                  core::human_duration(grace))
                    : std::string("wrapping up · final report"));
    // Saved after the cancellations and the carry-over: if one of those fails, no wrap-up is
    // stored by this call, and a later call does not stop at the check at the top.
    TRY(core::save_checkpoint(cx, session_id, std::move(patch), state));

    auto [kind, title] = reason_event(reason, session_id, reason_text);
    auto event = events::with_level(events::for_session(kind, std::move(title), session_id), EventLevel::Warning);
    core::record_event(cx, events::with_detail(std::move(event), {{"reason", reason_text},
                                                                  {"kind", core::reason_text(reason)},
                                                                  {"cancelledTasks", cancelled},
                                                                  {"runningTasks", running},
                                                                  {"graceSecs", grace}}));
    // Task views are told of a change only when a task was really cancelled; the roster is flagged
    // in either case.
    if (cancelled > 0) cx.changed(events::ChangeKind::Tasks);
    cx.out.roster_changed = true;
    return store::done();
}

StoreResult<void> finish_session(CycleContext& cx, std::string_view session_id) {
    auto row = TRY(store::get_session_full(cx.store, session_id));
    if (has_ended(row.session.status)) return store::done();
    auto state = core::read_checkpoint(row);
    store::SessionPatch patch;
    core::account_time(cx.store, row, state, patch);

    // The wrap-up reason comes first, then an end reason already on the row, then a fixed
    // sentence.
    std::string end_text = state.wrap_up ? state.wrap_up->reason : row.session.end_reason.value_or("The session ended.");
    // Without a report the end text says why. A session with neither a wrap-up nor an end reason
    // gets "The session ended. The final report could not be written (no report task could run)."
    if (!row.session.report_id) {
        std::string why;
        if (!state.wrap_up || !state.wrap_up->report_task_id) {
            why = "no report task could run";
        } else if (auto task = TRY(store::find_task(cx.store, *state.wrap_up->report_task_id)); !task) {
            why = "the report task is missing";
        } else if (task->status == TaskStatus::Done) {
            why = "the CQRO finished without a report text";
        } else {
            why = "the report task ended " + std::string(store::status_text(task->status));
            if (task->error) why += error_suffix(*task->error);
        }
        end_text += fmt::format(" The final report could not be written ({}).", why);
    }

    std::string const ended = "The session ended.";
    auto cancelled = TRY(store::cancel_queued_tasks(cx.store, session_id, ended));
    TRY(cancel_waiting(cx, session_id, ended));
    // Running tasks are not ended in the store here; their ids are put on the context as
    // interrupts.
    for (auto const& task : TRY(store::list_tasks_by_status(cx.store, session_id, {TaskStatus::Running})))
        cx.out.interrupts.emplace_back(task.id, "The session ended");

    TRY(core::save_carry_over(cx.store, state.deferred));
    state.deferred.clear();

    // Only a wrap-up of kind Stop or Error changes the outcome. Deadline, Early, NoProgress and a
    // missing wrap-up all give Completed.
    auto status = !state.wrap_up                            ? SessionStatus::Completed
                  : state.wrap_up->kind == WrapUpReason::Stop  ? SessionStatus::Stopped
                  : state.wrap_up->kind == WrapUpReason::Error ? SessionStatus::Failed
                                                               : SessionStatus::Completed;
    patch.status = status;
    patch.ended_at = std::optional<std::string>(now_text(cx.store));
    patch.end_reason = std::optional<std::string>(end_text);
    // An empty optional assigned to a patch field clears the stored value, whereas a field left
    // unset is not touched. The session may end straight from a wait or a pause, so the traces of
    // both are removed.
    patch.wait_reason = std::optional<store::WaitReason>{};
    patch.wait_until = std::optional<std::string>{};
    patch.wait_detail = std::optional<std::string>{};
    patch.paused_at = std::optional<std::string>{};
    patch.phase = std::optional<std::string>(store::status_text(status));
    // The event and the notice take their totals from the returned row, since the one read at the
    // top predates the time accounting and this patch.
    auto saved = TRY(core::save_checkpoint(cx, session_id, std::move(patch), state));

    auto status_name = std::string(store::status_text(status));
    // The event kind is built from the status text, so changing that text also changes the kind
    // that readers of events see.
    auto event = events::for_session("session_" + status_name,
                                     fmt::format("Session {} {}: {}", session_id, status_name, end_text), session_id);
    // A session stopped by the owner counts as a success here; only Failed is raised to Error.
    event.level = status == SessionStatus::Failed ? EventLevel::Error : EventLevel::Success;
    core::record_event(cx, events::with_detail(std::move(event),
                                               {{"reportId", saved.report_id ? nlohmann::json(*saved.report_id) : nullptr},
                                                {"cycle", saved.cycle},
                                                {"activeSecs", saved.active_secs},
                                                {"waitingSecs", saved.waiting_secs},
                                                {"pausedTotalSecs", saved.paused_total_secs},
                                                {"tasksDone", saved.counters.tasks_done},
                                                {"tasksFailed", saved.counters.tasks_failed},
                                                {"cancelledTasks", cancelled}}));
    auto body = fmt::format("{} — {}", saved.name, status_name);
    if (saved.report_id) body += " · the report is in Sessions";
    cx.out.notices.emplace_back("Orvo research session ended", std::move(body));
    cx.changed(events::ChangeKind::Tasks);
    cx.out.roster_changed = true;
    return store::done();
}

}  // namespace orvo::lab::orchestrator::session
