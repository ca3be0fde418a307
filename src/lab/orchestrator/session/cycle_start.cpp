/*
 * Closes the research cycle that just ended and opens the next one. The records made since the
 * cycle began decide whether the streak of idle cycles grows or starts over, and a streak at the
 * limit leads to the wrap-up instead of a new cycle. Otherwise the planning task is created,
 * followed by the deferred and carried-over specs that still apply. begin_cycle wraps all of it in
 * one transaction and takes back what was gathered in cx if any part fails.
 */
#include <fmt/core.h>

#include "lab/orchestrator/core/carry_over.h"
#include "lab/orchestrator/core/checkpoint.h"
#include "lab/orchestrator/core/task_creation.h"
#include "lab/orchestrator/session/session.h"
#include "lab/orchestrator/workflow/workflow.h"
#include "lab/store/backtests.h"
#include "lab/store/cycle_queries.h"
#include "lab/store/hypotheses.h"

namespace orvo::lab::orchestrator::session {

using core::TaskKind;
using core::TaskSpec;
using events::EventLevel;
using store::HypothesisStatus;
using store::StoreResult;

namespace {

// Whether a deferred or carried-over spec still has something to do.
StoreResult<bool> still_applies(CycleContext& cx, TaskSpec const& spec) {
    // A spec may have been put aside for some time, so the hypothesis is looked up afresh.
    // Criticism and reviews count only while it is under criticism, a revision only while it needs
    // one, and a deleted hypothesis drops the spec.
    if (spec.refs.hypothesis_id) {
        auto h = TRY(store::find_hypothesis(cx.store, *spec.refs.hypothesis_id));
        if (!h) return false;
        switch (spec.kind) {
        case TaskKind::Critique:
        case TaskKind::DeptReview:
        case TaskKind::ChiefReview: return h->status == HypothesisStatus::UnderCriticism;
        case TaskKind::Revision: return h->status == HypothesisStatus::NeedsRevision;
        default: return true;
        }
    }
    if (spec.kind == TaskKind::Audit && spec.refs.backtest_id) {
        auto b = TRY(store::find_backtest(cx.store, *spec.refs.backtest_id));
        // An audit is dropped once the backtest has a verdict or no longer exists.
        return b && b->verdict == store::BacktestVerdict::Pending;
    }
    return true;
}

StoreResult<void> open_cycle(CycleContext& cx, std::string_view session_id) {
    auto row = TRY(store::get_session_full(cx.store, session_id));
    auto state = core::read_checkpoint(row);
    auto idle = row.idle_cycles;

    // Before the first cycle there is nothing to count or close.
    if (row.session.cycle >= 1) {
        auto finished = row.session.cycle;
        std::string since = state.cycle_started_at.value_or(row.session.started_at.value_or(""));
        std::int64_t count = 0;
        for (auto sql : store::cycle_record_statements) count += TRY(store::count_since(cx.store, session_id, since, sql));
        // A single new record ends the streak. With one idle cycle behind it, a cycle of 0 records
        // makes it 2, and one of 3 records makes it 0.
        idle = count > 0 ? 0 : row.idle_cycles + 1;
        auto title = count > 0 ? fmt::format("Cycle {} finished: {} new records", finished, count)
                               : fmt::format("Cycle {} finished without new results ({} in a row)", finished, idle);
        auto event = events::with_level(events::for_session("cycle_finished", std::move(title), session_id),
                                        count > 0 ? EventLevel::Info : EventLevel::Warning);
        core::record_event(cx, events::with_detail(std::move(event),
                                                   {{"cycle", finished}, {"newRecords", count}, {"idleCycles", idle}}));
        if (idle >= idle_cycle_limit) {
            // The streak is saved here because the early return skips the patch further down. The
            // cycle number stays that of the finished cycle.
            store::SessionPatch patch;
            patch.idle_cycles = idle;
            TRY(store::update_session(cx.store, session_id, patch));
            cx.session_changed(std::string(session_id));
            return begin_wrap_up(cx, session_id, core::WrapUpReason::NoProgress,
                                 fmt::format("No new results in {} research cycles in a row; the session ended early "
                                             "instead of repeating work.",
                                             idle));
        }
    }

    auto n = row.session.cycle + 1;
    // The list is emptied before the checkpoint is saved, or the next cycle would create the same
    // tasks again. If a later step fails, the transaction restores the stored list.
    auto specs = std::move(state.deferred);
    state.deferred.clear();
    // The next call counts new records from this moment.
    state.cycle_started_at = cx.store.now_text();
    store::SessionPatch patch;
    patch.cycle = n;
    patch.idle_cycles = idle;
    patch.phase = std::optional<std::string>(fmt::format("cycle {} · planning", n));
    patch.state = core::checkpoint_value(state);
    TRY(store::update_session(cx.store, session_id, patch));
    cx.session_changed(std::string(session_id));
    core::record_event(cx, events::with_detail(events::for_session("cycle_started", fmt::format("Cycle {} started", n),
                                                                   session_id),
                                               {{"cycle", n}, {"idleCycles", idle}}));

    auto cap = cx.settings.maxTasksPerCycle;
    auto instructions = fmt::format(
        "Plan research cycle {} of session {}: evaluate what the previous cycle delivered, name the most important "
        "open question and delegate (at most 5 delegations; at most {} tasks per cycle, workflow tasks included).",
        n, session_id, cap);
    if (n == 1)
        instructions += " This is the first cycle of the session: load the lab's memory (earlier sessions, rejections, "
                        "lessons, errors) before anything else.";
    // A finished cycle that brought the streak to the limit has already returned above, so this
    // warning reaches the planner while it can still change course.
    if (idle >= 2)
        instructions += fmt::format(
            " The last {} cycles produced nothing new: justify continuing with a materially different approach, or end "
            "the session with lab_session_end and the reason. A third cycle without new results ends the session "
            "automatically.",
            idle);
    TaskSpec plan{.agent_id = "cqro",
                  .kind = TaskKind::Plan,
                  .title = fmt::format("Plan cycle {}", n),
                  .instructions = std::move(instructions),
                  .refs = {.session_id = std::string(session_id)},
                  .priority = 40,
                  .created_by = "orchestrator"};
    TRY(core::create_task(cx, session_id, plan));

    // Specs left from earlier are taken up once, by the first cycle of a session.
    if (n == 1) {
        // An unreadable list stays stored until the next save sets it aside.
        if (auto carried = core::load_carry_over(cx.store); carried && *carried && !(*carried)->empty()) {
            // Cleared in the same transaction that creates the tasks, so the specs are neither
            // taken up twice nor lost when a step fails.
            TRY(store::clear_carry_over(cx.store));
            for (auto& spec : **carried) specs.push_back(std::move(spec));
        }
    }
    // Deferred specs come before carried-over ones, and each is checked just before its task is
    // created.
    for (auto const& spec : specs)
        if (TRY(still_applies(cx, spec))) TRY(core::create_task(cx, session_id, spec));

    // A new session picks up open workflows; later cycles look for runs not yet reported.
    if (n == 1) TRY(core::resume_workflows(cx, session_id));
    else TRY(workflow::chase_unreported_runs(cx, session_id));
    cx.out.roster_changed = true;
    return store::done();
}

}  // namespace

StoreResult<void> begin_cycle(CycleContext& cx, std::string_view session_id) {
    // The mark is taken before the transaction starts. store::atomic undoes the database on an
    // error, but events and changes already gathered in cx would otherwise still announce a cycle
    // that was never stored.
    auto mark = cx.mark();
    auto opened = store::atomic(cx.store.db(), [&] { return open_cycle(cx, session_id); });
    if (!opened) cx.roll_back(mark);
    return opened;
}

}  // namespace orvo::lab::orchestrator::session
