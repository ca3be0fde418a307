/*
 * Turns a task spec into one of five outcomes and records what happened. create_task runs its
 * checks in a fixed order: known agent, open duplicate, wrap-up, cycle cap, and then the insert.
 * The first check that applies decides the result, so a spec matching an open task is neither
 * carried over nor deferred. Store failures leave through TRY as errors and are separate from the
 * outcomes in the variant, which callers read through created_task_id or debug_text.
 */
#include "lab/orchestrator/core/task_creation.h"

#include <algorithm>

#include <fmt/core.h>

#include "lab/orchestrator/core/carry_over.h"
#include "lab/orchestrator/core/checkpoint.h"
#include "lab/store/cycle_queries.h"

namespace orvo::lab::orchestrator::core {

using events::EventLevel;
using events::NewEvent;
using store::TaskStatus;

// The visitor has one overload for each alternative, so a new outcome added to the variant will
// not compile here until it gets its own text.
std::string debug_text(TaskCreation const& result) {
    struct {
        std::string operator()(creation::Task const& t) const { return fmt::format("Task({})", t.task.id); }
        std::string operator()(creation::Duplicate const& d) const { return fmt::format("Duplicate(\"{}\")", d.task_id); }
        std::string operator()(creation::Deferred const&) const { return "Deferred"; }
        std::string operator()(creation::CarriedOver const&) const { return "CarriedOver"; }
        std::string operator()(creation::Skipped const& s) const { return fmt::format("Skipped(\"{}\")", s.reason); }
    } visit;
    return std::visit(visit, result);
}

std::optional<std::string> created_task_id(TaskCreation const& result) {
    if (auto const* t = std::get_if<creation::Task>(&result)) return t->task.id;
    if (auto const* d = std::get_if<creation::Duplicate>(&result)) return d->task_id;
    return std::nullopt;
}

// Only an absent created_by gets the default; a value that is present is used as it is, even when
// empty.
std::string created_by_or_default(TaskSpec const& spec) { return spec.created_by.value_or("orchestrator"); }

store::StoreResult<TaskCreation> create_task(CycleContext& cx, std::string_view session_id, TaskSpec const& spec) {
    auto const* agent = cx.agent(spec.agent_id);
    if (!agent) {
        auto reason = fmt::format("unknown agent {}", spec.agent_id);
        record_event(cx, events::with_level(events::for_session("task_skipped",
                                                                fmt::format("Not created: {} ({})", spec.title, reason),
                                                                session_id),
                                            EventLevel::Warning));
        return TaskCreation{creation::Skipped{std::move(reason)}};
    }

    auto open = TRY(store::list_tasks_by_status(cx.store, session_id,
                                                {TaskStatus::Queued, TaskStatus::Running, TaskStatus::Waiting}));
    // Agent, kind, hypothesis and backtest must all match, and two absent references count as
    // equal. Title and instructions are not compared, so a reworded request for the same work
    // still resolves to the open task.
    for (auto const& task : open)
        if (task.agent_id == spec.agent_id && task.kind == spec.kind &&
            task.refs.hypothesis_id == spec.refs.hypothesis_id && task.refs.backtest_id == spec.refs.backtest_id)
            return TaskCreation{creation::Duplicate{task.id}};

    auto row = TRY(store::get_session_full(cx.store, session_id));
    auto state = read_checkpoint(row);
    auto kind_name = std::string(store::kind_text(spec.kind));
    auto deferral = [&](std::string title, nlohmann::json detail) {
        auto event = events::for_session("task_deferred", std::move(title), session_id);
        event = events::with_refs(events::with_agent(std::move(event), spec.agent_id), spec.refs);
        record_event(cx, events::with_detail(std::move(event), std::move(detail)));
    };

    // Reports pass through because they are still wanted while the session wraps up.
    if (state.wrap_up && spec.kind != TaskKind::Report) {
        // Saved before the event is recorded, so a failed save returns an error and no event
        // claims that the task was carried over.
        TRY(save_carry_over(cx.store, {spec}));
        deferral(fmt::format("Carried over to the next session: {}", spec.title),
                 {{"reason", "the session is wrapping up"}, {"kind", kind_name}});
        return TaskCreation{creation::CarriedOver{}};
    }

    auto cycle = row.session.cycle;
    auto count = TRY(store::count_cycle_tasks(cx.store, session_id, cycle));
    auto cap = cx.settings.maxTasksPerCycle;
    // With a cap of 8, a count of 7 still lets the eighth task in, and a count of 8 defers the
    // next one. Plans and reports are exempt from the check.
    if (spec.kind != TaskKind::Report && spec.kind != TaskKind::Plan && count >= cap) {
        // The same spec can arrive again while the cycle is full. Comparing whole specs keeps one
        // copy in the checkpoint, although the event below is recorded on each attempt.
        if (std::find(state.deferred.begin(), state.deferred.end(), spec) == state.deferred.end()) {
            state.deferred.push_back(spec);
            TRY(save_checkpoint(cx, session_id, {}, state));
        }
        deferral(fmt::format("Next cycle: {} (cycle {} has {} tasks, the cap)", spec.title, cycle, count),
                 {{"reason", "maxTasksPerCycle"}, {"cap", cap}});
        return TaskCreation{creation::Deferred{}};
    }

    store::NewTask task;
    task.session_id = std::string(session_id);
    task.cycle = cycle;
    task.parent_id = spec.parent_id;
    task.agent_id = spec.agent_id;
    task.kind = spec.kind;
    task.title = spec.title;
    task.instructions = spec.instructions;
    task.refs = spec.refs;
    task.priority = spec.priority;
    task.created_by = created_by_or_default(spec);
    // The inserted row comes back from the store, and the event, the change notices and the result
    // all take the id from it. A failed insert returns here, so nothing is announced for it.
    auto created = TRY(store::insert_task(cx.store, std::move(task)));

    auto event = events::for_session("task_created",
                                     fmt::format("{} → {}: {}", agent->name, kind_name, created.title), session_id);
    event = events::with_refs(events::with_agent(events::with_task(std::move(event), created.id), spec.agent_id),
                              created.refs);
    // An absent creator is written as JSON null, so the createdBy key is present either way.
    nlohmann::json detail = {{"kind", kind_name}, {"cycle", cycle}, {"priority", created.priority},
                             {"createdBy", created.created_by ? nlohmann::json(*created.created_by) : nlohmann::json()}};
    record_event(cx, events::with_detail(std::move(event), std::move(detail)));
    cx.changed(events::ChangeKind::Tasks, created.id);
    cx.session_changed(std::string(session_id));
    return TaskCreation{creation::Task{std::move(created)}};
}

}  // namespace orvo::lab::orchestrator::core
