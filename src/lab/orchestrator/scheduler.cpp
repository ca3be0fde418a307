/*
 * Turns one planned session step into store writes, events and launch requests. apply_step sends
 * each step either to a session function or to one of the task functions here, and hands back that
 * function's error unchanged. Starting a task is the long path: the task is claimed, its brief and
 * limits are worked out, and an attempt spec is queued in cx.out. The store part of a start sits
 * in a savepoint and the part held in cx behind a mark, so both have to be undone together. The
 * other task functions write their change first and report it afterwards.
 */
#include "lab/orchestrator/scheduler.h"

#include <algorithm>

#include <fmt/core.h>

#include "common/log.h"
#include "lab/orchestrator/core/checkpoint.h"
#include "lab/orchestrator/digest/digest.h"
#include "lab/orchestrator/session/session.h"
#include "lab/orchestrator/workflow/outcome.h"
#include "lab/store/cycle_queries.h"
#include "lab/store/query.h"

namespace orvo::lab::orchestrator::scheduler {

using store::StoreResult;
using store::TaskKind;
using store::TaskStatus;

namespace {

bool has_profile(registry::AgentDefinition const& agent, std::string_view profile) {
    return std::find(agent.profiles.begin(), agent.profiles.end(), profile) != agent.profiles.end();
}

// A database that is busy, locked or unreadable may serve the next try; any other failure of the brief
// (a stored value it cannot read, a record it needs gone) would fail every retry.
bool passing(store::LabStoreError const& error) {
    // prepare_start hands these two kinds up as store errors, which leaves the task queued. Every
    // other kind becomes brief_error and fails the task.
    return error.kind() == store::LabStoreError::Kind::Sqlite || error.kind() == store::LabStoreError::Kind::Io;
}

// What a start prepared inside the savepoint, or why it did not.
struct Prepared {
    // True once a launch has been queued. False with no brief_error means there was nothing to
    // launch, and what was written until then is kept.
    bool started = false;
    // Set only for a brief failure that a retry would repeat. It makes start_task undo the claim
    // and fail the task.
    std::optional<std::string> brief_error;
    std::optional<store::LabTask> task;
};

// Must run inside the savepoint of start_task, because it claims the task before it knows whether
// the brief can be built. It undoes nothing itself: a returned error or a brief_error tells the
// caller to do so.
StoreResult<Prepared> prepare_start(CycleContext& cx, std::string_view session_id, std::string const& task_id) {
    auto session = TRY(store::get_session_full(cx.store, session_id));
    auto now = cx.store.now_text();
    // A count of zero means the claim took no task, so the step ends quietly, without event or
    // launch.
    if (TRY(store::claim_queued_task(cx.store, task_id, now)) == 0) return Prepared{};
    // Read after the claim, so that attempts and the other fields used below are the ones the
    // claim left in the store.
    auto found = TRY(store::find_task(cx.store, task_id));
    if (!found) return Prepared{};
    auto task = std::move(*found);
    auto const* definition = cx.agent(task.agent_id);
    if (!definition) {
        // Returning without brief_error lets start_task release the savepoint, so the blocked
        // status is kept rather than rolled back.
        TRY(store::end_task(cx.store, task.id, TaskStatus::Blocked, std::nullopt, std::nullopt,
                            fmt::format("The agent {} does not exist.", task.agent_id)));
        return Prepared{};
    }
    // A copy, because it is moved into the launch spec below while the definition held by cx must
    // stay whole.
    auto agent = *definition;
    auto row = TRY(store::get_task_row(cx.store, task.id));
    auto runs = TRY(store::list_task_runs(cx.store, task.id));
    std::optional<store::LabRun> previous;
    // Walks from the back to the last listed run of an earlier attempt. With runs 1 and 2 listed
    // and attempts at 3, it picks run 2; on a first attempt nothing matches and previous stays
    // empty.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        if (it->attempt < task.attempts) {
            previous = *it;
            break;
        }

    std::optional<std::pair<std::string, std::string>> resume;
    auto wall_secs = wall_time_secs(task.kind);
    if (row.claude_session_id) {
        resume = retry_prompt(previous, *row.claude_session_id);
        // A run that only has to finish gets 600 seconds instead of the limit of its kind, so a
        // research task drops from 2700. The choice is recognised by the prompt text itself.
        if (resume->second == finish_prompt) wall_secs = resume_finish_secs;
    }
    // Calls already counted on the task use up the same allowance: after 45 of 60 calls, 15 are
    // left. The floor of 0 matters because a negative number cast to unsigned would become a huge
    // budget.
    auto budget = static_cast<std::uint32_t>(std::max<std::int64_t>(0, task_tool_budget - task.tool_calls));

    auto wall = static_cast<std::uint64_t>(wall_secs);
    // A builder set in the environment takes the place of the standard one and gets the same
    // limits, so the brief is built with the values the launch carries.
    auto built = cx.env.brief ? cx.env.brief(cx.store, cx.env, session, task, agent, wall, budget)
                              : digest::build_task_brief(cx.store, cx.env, session, task, agent, wall, budget);
    if (!built) {
        if (passing(built.error())) return std::move(built).release_error();
        return Prepared{false, built.error().fmt(), std::move(task)};
    }
    auto brief = std::move(built).release_value();
    // Only for a repeated attempt that starts a new conversation. A resumed one gets its warning
    // against double records from retry_prompt.
    if (!resume && task.attempts > 1) brief += restart_note;

    // The setting and the agent's profile must both allow the web. The data server also needs
    // massive_mcp_verified, so a setting alone never opens it.
    bool web = cx.settings.allowWeb && has_profile(agent, "web");
    bool massive = cx.settings.massiveMcpForAgents && cx.env.massive_mcp_verified && has_profile(agent, "data");

    // Built before agent is moved into the spec. wallMinutes is a whole number: 2700 seconds give
    // 45, and a finish-only run gives 10.
    nlohmann::json detail = {{"kind", std::string(store::kind_text(task.kind))},
                             {"attempt", task.attempts},
                             {"model", agent.model},
                             {"effort", agent.effort},
                             {"resume", resume.has_value()},
                             {"toolBudget", budget},
                             {"wallMinutes", wall_secs / 60}};
    auto event = events::with_task(events::for_session("task_started", fmt::format("{} started: {}", agent.name, task.title),
                                                       session_id),
                                   task.id);
    event = events::with_refs(events::with_agent(std::move(event), agent.id), task.refs);
    core::record_event(cx, events::with_detail(std::move(event), std::move(detail)));

    // The spec carries the full brief even when resume is set; resume adds the conversation id and
    // its first message.
    runner::AttemptSpec spec;
    spec.session_id = std::string(session_id);
    spec.task = task;
    spec.agent = std::move(agent);
    spec.prompt = std::move(brief);
    spec.resume = std::move(resume);
    spec.wall_time_limit = std::chrono::seconds(wall_secs);
    spec.attempt = task.attempts;
    spec.tool_budget = budget;
    spec.usage_mode = session.session.claude_mode == store::SessionClaudeMode::ApiKey ? 1 : 0;
    spec.massive_allowed = massive;
    spec.web_allowed = web;
    // Only queued here. If the savepoint can't be released afterwards, start_task still takes this
    // entry back.
    cx.out.launches.push_back(std::move(spec));
    cx.changed(events::ChangeKind::Tasks, task.id);
    cx.session_changed(std::string(session_id));
    cx.out.roster_changed = true;
    return Prepared{true, std::nullopt, std::move(task)};
}

}  // namespace

std::int64_t wall_time_secs(TaskKind kind) {
    switch (kind) {
    case TaskKind::Plan: return 1500;
    case TaskKind::Research: return 2700;
    case TaskKind::DeptReview:
    case TaskKind::ChiefReview:
    case TaskKind::Report: return 1200;
    case TaskKind::Backtest: return 3600;
    default: return 1800;  // manage, critique, revision, audit, data
    }
}

// Chooses the message from how the earlier run ended. A missing run and a run without an outcome
// are treated alike, as one cut off by Orvo closing.
std::pair<std::string, std::string> retry_prompt(std::optional<store::LabRun> const& previous,
                                                 std::string const& claude_session_id) {
    auto outcome = previous ? previous->outcome : std::nullopt;
    // These runs have used their time or ended their turn, so they are asked only to wrap up.
    // finish_prompt must be returned word for word, since prepare_start compares the text to set
    // the shorter limit.
    if (outcome && (*outcome == "timeout" || *outcome == "no_finish"))
        return {claude_session_id, std::string(finish_prompt)};
    std::string reason;
    if (!outcome) reason = "Orvo was closed while it ran";
    else if (*outcome == "auth") reason = "Claude needed a new sign-in";
    else if (*outcome == "rate_limit") reason = "the Claude usage limit was reached";
    else if (*outcome == "overloaded") reason = "Claude was overloaded";
    else if (*outcome == "interrupted") reason = "the session was paused, stopped or Orvo closed";
    else if (*outcome == "model_unavailable") reason = "the model was unavailable";
    else reason = fmt::format("the run ended with \"{}\"", *outcome);
    return {claude_session_id,
            fmt::format("Your previous attempt at this task was interrupted ({}). Continue the same task where you left "
                        "off: call lab_context first and check what you already created in this task, never submit the "
                        "same record twice, and finish with lab_finish_task.",
                        reason)};
}

StoreResult<void> start_task(CycleContext& cx, std::string_view session_id, std::string const& task_id) {
    // All of the start or none of it: a store error leaves the task queued with its attempts, and takes back
    // the event and the launch.
    auto mark = cx.mark();
    auto scope = TRY(store::detail::atomic_begin(cx.store.db()));
    auto prepared = prepare_start(cx, session_id, task_id);
    // The savepoint covers only the database; events, changes and launches gathered in cx need
    // their own rollback.
    if (!prepared || prepared->brief_error) {
        store::detail::atomic_rollback(cx.store.db(), scope);
        cx.roll_back(mark);
        if (!prepared) return std::move(prepared).release_error();
        // Read again because the rollback also undid the claim: fail_task has to work on the task
        // as it is stored now. If it is gone, there is nothing left to fail.
        auto task = TRY(store::find_task(cx.store, task_id));
        if (!task) return store::done();
        return workflow::fail_task(cx, session_id, *task,
                                   fmt::format("Could not prepare the task: {}", *prepared->brief_error));
    }
    // Without this rollback a launch would go out for a start the store did not keep.
    if (auto released = store::detail::atomic_release(cx.store.db(), scope); !released) {
        cx.roll_back(mark);
        return std::move(released).release_error();
    }
    return store::done();
}

StoreResult<void> release_task(CycleContext& cx, std::string const& task_id) {
    store::TaskPatch patch;
    patch.status = TaskStatus::Queued;
    // Assigning an empty value clears the stored wait, whereas a patch field that is never
    // assigned stays as it was.
    patch.wait_reason = std::optional<std::string>{};
    patch.wait_until = std::optional<std::string>{};
    TRY(store::update_task(cx.store, task_id, patch));
    cx.changed(events::ChangeKind::Tasks, task_id);
    cx.out.roster_changed = true;
    return store::done();
}

StoreResult<void> block_task(CycleContext& cx, std::string_view session_id, std::string const& task_id,
                             std::string const& message) {
    // end_task returns the task it ended, which supplies the title, id and agent for the event.
    auto task = TRY(store::end_task(cx.store, task_id, TaskStatus::Blocked, std::nullopt, std::string("blocked"), message));
    auto event = events::for_session("task_blocked", fmt::format("Blocked: {} — {}", task.title, message), session_id);
    event = events::with_agent(events::with_task(std::move(event), task.id), task.agent_id);
    core::record_event(cx, events::with_level(std::move(event), events::EventLevel::Error));
    cx.changed(events::ChangeKind::Tasks, task.id);
    cx.out.roster_changed = true;
    return store::done();
}

// Works like block_task, but the event keeps its default level, as a cancelled task is not
// reported as an error.
StoreResult<void> cancel_task(CycleContext& cx, std::string_view session_id, std::string const& task_id,
                              std::string const& message) {
    auto task = TRY(store::end_task(cx.store, task_id, TaskStatus::Cancelled, std::nullopt, std::nullopt, message));
    auto event = events::for_session("task_cancelled", fmt::format("Cancelled: {} — {}", task.title, message), session_id);
    core::record_event(cx, events::with_agent(events::with_task(std::move(event), task.id), task.agent_id));
    cx.changed(events::ChangeKind::Tasks, task.id);
    return store::done();
}

namespace {

// One overload for each kind of step. std::visit needs a match for every alternative, so a new
// step kind does not compile until it is handled here. It holds a reference and a view, so it must
// not outlive the call that made it.
struct Apply {
    CycleContext& cx;
    std::string_view session_id;
    StoreResult<void> operator()(step::Heartbeat const&) const { return session::heartbeat(cx, session_id); }
    StoreResult<void> operator()(step::BeginWrapUp const& s) const {
        return session::begin_wrap_up(cx, session_id, s.reason, s.text);
    }
    StoreResult<void> operator()(step::EndWait const& s) const { return session::end_wait(cx, session_id, s.cause); }
    StoreResult<void> operator()(step::Recheck const& s) const { return session::recheck(cx, session_id, s.probe); }
    StoreResult<void> operator()(step::WaitForRuntime const&) const {
        return session::enter_wait(cx, session_id, store::WaitReason::Runtime, std::nullopt,
                                   cx.env.runtime_detail.value_or("The Python research runtime is not ready."));
    }
    StoreResult<void> operator()(step::ReleaseTask const& s) const { return release_task(cx, s.task_id); }
    StoreResult<void> operator()(step::StartTask const& s) const { return start_task(cx, session_id, s.task_id); }
    StoreResult<void> operator()(step::BlockTask const& s) const { return block_task(cx, session_id, s.task_id, s.message); }
    StoreResult<void> operator()(step::CancelTask const& s) const {
        return cancel_task(cx, session_id, s.task_id, s.message);
    }
    StoreResult<void> operator()(step::InterruptRunning const&) const { return session::interrupt_running(cx, session_id); }
    StoreResult<void> operator()(step::CreateReport const&) const { return session::create_report(cx, session_id); }
    StoreResult<void> operator()(step::FinishSession const&) const { return session::finish_session(cx, session_id); }
    StoreResult<void> operator()(step::NextCycle const&) const { return session::begin_cycle(cx, session_id); }
};

}  // namespace

StoreResult<void> apply_step(CycleContext& cx, std::string_view session_id, SessionStep const& step) {
    return std::visit(Apply{cx, session_id}, step);
}

}  // namespace orvo::lab::orchestrator::scheduler
