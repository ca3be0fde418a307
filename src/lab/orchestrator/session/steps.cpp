/*
 * Carries out single session steps: the heartbeat, the end of a wait, a recheck, the interrupt
 * after the grace period and the creation of the final report. Each step reads the session row,
 * decodes its checkpoint, changes a few fields and writes both back through one patch, so the
 * checkpoint must be encoded after the last change to it. Follow-up work is not done here but left
 * on the context as interrupts, probes, events and change marks. The wrap-up record in the
 * checkpoint links the steps: it selects the phase text, the status after a wait, and the task
 * that must not be interrupted.
 */
#include <fmt/core.h>

#include "common/log.h"
#include "lab/orchestrator/core/carry_over.h"
#include "lab/orchestrator/core/checkpoint.h"
#include "lab/orchestrator/core/task_creation.h"
#include "lab/orchestrator/session/session.h"
#include "lab/store/cycle_queries.h"

namespace orvo::lab::orchestrator::session {

using store::SessionStatus;
using store::StoreResult;
using store::TaskStatus;

std::string session_phase(std::int64_t cycle, std::optional<core::WrapUp> const& wrap_up,
                          std::vector<store::LabTask> const& running, std::size_t queued) {
    // Other running tasks take precedence over the report: with the report and one more task
    // running, the text is "wrapping up · 1 running task(s) finishing". The report is named once
    // it runs alone.
    if (wrap_up) {
        std::size_t others = 0;
        bool report_runs = false;
        for (auto const& t : running) {
            if (wrap_up->report_task_id && t.id == *wrap_up->report_task_id) report_runs = true;
            else ++others;
        }
        if (others > 0) return fmt::format("wrapping up · {} running task(s) finishing", others);
        if (report_runs) return "wrapping up · the CQRO writes the final report";
        return "wrapping up · final report";
    }
    // A running plan task decides the text even when other tasks run beside it.
    for (auto const& t : running)
        if (t.kind == core::TaskKind::Plan) return fmt::format("cycle {} · planning", cycle);
    if (running.empty())
        return queued == 0 ? fmt::format("cycle {}", cycle) : fmt::format("cycle {} · {} task(s) queued", cycle, queued);
    // For cycle 4 with two running and three queued tasks this gives "cycle 4 · 2 agent(s)
    // working, 3 queued".
    auto phase = fmt::format("cycle {} · {} agent(s) working", cycle, running.size());
    if (queued > 0) phase += fmt::format(", {} queued", queued);
    return phase;
}

StoreResult<void> heartbeat(CycleContext& cx, std::string_view session_id) {
    auto row = TRY(store::get_session_full(cx.store, session_id));
    auto state = core::read_checkpoint(row);
    store::SessionPatch patch;
    core::account_time(cx.store, row, state, patch);
    patch.heartbeat_at = std::optional<std::string>(cx.store.now_text());
    auto status = row.session.status;
    // In other states the phase is left alone, so a heartbeat does not overwrite the text that
    // enter_wait stored for a waiting session.
    if (status == SessionStatus::Running || status == SessionStatus::Stopping) {
        auto running = TRY(store::list_tasks_by_status(cx.store, session_id, {TaskStatus::Running}));
        auto queued = TRY(store::list_tasks_by_status(cx.store, session_id, {TaskStatus::Queued}));
        auto phase = session_phase(row.session.cycle, state.wrap_up, running, queued.size());
        // The phase joins the patch only when it differs from the stored one; the heartbeat time
        // and checkpoint are written regardless.
        if (row.session.phase != phase) patch.phase = std::optional<std::string>(phase);
    }
    patch.state = core::checkpoint_value(state);
    TRY(store::update_session(cx.store, session_id, patch));
    cx.session_changed(std::string(session_id));
    return store::done();
}

StoreResult<void> end_wait(CycleContext& cx, std::string_view session_id, std::string const& cause) {
    auto row = TRY(store::get_session_full(cx.store, session_id));
    // Ending a wait that is already over does nothing, so no second event is recorded and no tasks
    // are released again.
    if (row.session.status != SessionStatus::Waiting) return store::done();
    auto state = core::read_checkpoint(row);
    store::SessionPatch patch;
    core::account_time(cx.store, row, state, patch);
    // Kept for the event below, which reports the reason that the patch clears.
    auto former = row.session.wait_reason;
    // A wait for an unavailable model has one task recorded as blocked. The record is dropped from
    // the checkpoint even if that task can no longer be requeued.
    if (former == store::WaitReason::ModelUnavailable && state.blocked_model) {
        auto task_id = state.blocked_model->task_id;
        state.blocked_model.reset();
        // Only a task that is still Blocked goes back to the queue; one that is gone or has moved
        // to another status stays as it is.
        if (auto task = TRY(store::find_task(cx.store, task_id)); task && task->status == TaskStatus::Blocked) {
            store::TaskPatch tp;
            tp.status = TaskStatus::Queued;
            // The empty optionals clear the old wait reason, finish time and error, so the queued
            // task carries no trace of the blocked attempt.
            tp.wait_reason = std::optional<std::string>{};
            tp.finished_at = std::optional<std::string>{};
            tp.error = std::optional<std::string>{};
            TRY(store::update_task(cx.store, task_id, tp));
        }
    }
    // A wrap-up may have begun during the wait, which leaves the status at Waiting. The session
    // then goes on to Stopping rather than back to Running.
    patch.status = state.wrap_up ? SessionStatus::Stopping : SessionStatus::Running;
    patch.wait_reason = std::optional<store::WaitReason>{};
    patch.wait_until = std::optional<std::string>{};
    patch.wait_detail = std::optional<std::string>{};
    patch.phase = std::optional<std::string>(state.wrap_up ? std::string("wrapping up")
                                                           : fmt::format("cycle {} · resumed after waiting", row.session.cycle));
    patch.state = core::checkpoint_value(state);
    TRY(store::update_session(cx.store, session_id, patch));
    cx.session_changed(std::string(session_id));
    // Released after the session has left the Waiting status in the store; the resulting number
    // goes into the event.
    auto requeued = TRY(core::release_waiting_tasks(cx, session_id));
    auto event = events::with_level(
        events::for_session("session_wait_over", fmt::format("Research continues: {}", cause), session_id),
        events::EventLevel::Success);
    core::record_event(cx, events::with_detail(std::move(event),
                                               {{"reason", former ? nlohmann::json(std::string(store::wait_reason_names[static_cast<int>(*former)]))
                                                                  : nlohmann::json()},
                                                {"requeuedTasks", requeued}}));
    cx.out.roster_changed = true;
    return store::done();
}

StoreResult<void> recheck(CycleContext& cx, std::string_view session_id, ProbeKind probe) {
    auto row = TRY(store::get_session_full(cx.store, session_id));
    auto state = core::read_checkpoint(row);
    // The time is stored before the probe is put on the context, so a failed write returns without
    // requesting a probe.
    state.last_recheck_at = cx.store.now_text();
    store::SessionPatch patch;
    patch.state = core::checkpoint_value(state);
    TRY(store::update_session(cx.store, session_id, patch));
    cx.session_changed(std::string(session_id));
    cx.out.probes.push_back(probe);
    return store::done();
}

StoreResult<void> interrupt_running(CycleContext& cx, std::string_view session_id) {
    auto row = TRY(store::get_session_full(cx.store, session_id));
    auto state = core::read_checkpoint(row);
    // Marks in the checkpoint that the interrupt was issued. Without a wrap-up there is no record
    // to mark, and every running task is interrupted below.
    if (state.wrap_up) state.wrap_up->interrupted_at = cx.store.now_text();
    store::SessionPatch patch;
    patch.state = core::checkpoint_value(state);
    TRY(store::update_session(cx.store, session_id, patch));
    cx.session_changed(std::string(session_id));
    // The report task is spared so that it can finish writing. If no report task exists yet, the
    // comparison with the empty optional is unequal for every task, so all are interrupted.
    for (auto const& task : TRY(store::list_tasks_by_status(cx.store, session_id, {TaskStatus::Running})))
        if (!state.wrap_up || task.id != state.wrap_up->report_task_id)
            cx.out.interrupts.emplace_back(task.id, "The session is ending");
    auto event = events::NewEvent::of("wrap_up_interrupt", "The wrap-up grace ended; running tasks are being interrupted");
    core::record_event(cx, events::with_level(events::with_session(std::move(event), session_id),
                                              events::EventLevel::Warning));
    return store::done();
}

StoreResult<void> create_report(CycleContext& cx, std::string_view session_id) {
    auto row = TRY(store::get_session_full(cx.store, session_id));
    auto state = core::read_checkpoint(row);
    // Needs a wrap-up and creates at most one report task for it: once report_task_id is stored,
    // further calls return here.
    if (!state.wrap_up || state.wrap_up->report_task_id) return store::done();
    core::TaskSpec spec{.agent_id = "cqro",
                        .kind = core::TaskKind::Report,
                        .title = fmt::format("Final report of session {}", session_id),
                        .instructions = fmt::format("The session is ending ({}). Write the complete final session "
                                                    "report as the summary of lab_finish_task.",
                                                    state.wrap_up->reason),
                        .refs = {.session_id = std::string(session_id)},
                        .priority = 100,
                        .created_by = "orchestrator"};
    auto created = TRY(core::create_task(cx, session_id, spec));
    auto id = core::created_task_id(created);
    // With no task to wait for, the session ends at once. report_task_id is still empty, so
    // finish_session gives "no report task could run" as the explanation unless a report is
    // already on the row.
    if (!id) {
        log::error(log_target, "the report task of {} was not created: {}", session_id, core::debug_text(created));
        return finish_session(cx, session_id);
    }
    // The creation may have saved the checkpoint; build on the stored one.
    state = core::read_checkpoint(TRY(store::get_session_full(cx.store, session_id)));
    // The stored id lets session_phase recognise the report, interrupt_running spare it and
    // finish_session look up how it ended.
    if (state.wrap_up) state.wrap_up->report_task_id = *id;
    store::SessionPatch patch;
    patch.phase = std::optional<std::string>("wrapping up · final report");
    patch.state = core::checkpoint_value(state);
    TRY(store::update_session(cx.store, session_id, patch));
    cx.session_changed(std::string(session_id));
    return store::done();
}

}  // namespace orvo::lab::orchestrator::session
