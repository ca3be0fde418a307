/*
 * Works out what the active session should do next and hands the steps to the scheduler in order.
 * plan_steps takes one snapshot of the session row, its checkpoint, the task lists and the clock,
 * and its rules append steps; early returns let pauses, deadlines and waits go ahead of starting
 * tasks. plan_session_steps applies the plan afterwards, so a step's effect on tasks is seen only
 * when a later cycle reads the store again. Without a wrap-up in the checkpoint the rules start
 * work or open the next cycle; with one they drain the tasks, get a report made and finish the
 * session.
 */
#include "lab/orchestrator/plan.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/core.h>

#include "common/unicode.h"
#include "common/time_text.h"
#include "lab/orchestrator/core/checkpoint.h"
#include "lab/orchestrator/scheduler.h"
#include "lab/store/cycle_queries.h"

namespace orvo::lab::orchestrator {

using store::SessionStatus;
using store::StoreResult;
using store::TaskStatus;
using store::WaitReason;

namespace {

// These limits are compared with > against whole elapsed seconds, rounded down. A heartbeat 14.9 s
// old counts as 14 and is left alone; at 15.0 s it counts as 15 and a new one is planned.
constexpr std::int64_t heartbeat_secs = 14;
constexpr std::int64_t wrap_up_limit_secs = 21599;
constexpr std::int64_t auth_recheck_secs = 599;
constexpr std::int64_t runtime_recheck_secs = 119;

// A missing text and one that does not parse both give none, so each caller below picks its own
// fallback.
std::optional<std::int64_t> instant(std::optional<std::string> const& text) {
    return text ? time_text::parse_rfc3339_ms(*text) : std::nullopt;
}

// One overload per alternative of SessionStep: std::visit does not compile when a new step has
// none here.
struct DebugText {
    std::string operator()(step::Heartbeat const&) const { return "Heartbeat"; }
    std::string operator()(step::BeginWrapUp const& s) const {
        return fmt::format("BeginWrapUp({}, {})", core::reason_text(s.reason), s.text);
    }
    std::string operator()(step::EndWait const& s) const { return fmt::format("EndWait({})", s.cause); }
    std::string operator()(step::Recheck const& s) const {
        return s.probe == ProbeKind::Claude ? "Recheck(Claude)" : "Recheck(Runtime)";
    }
    std::string operator()(step::WaitForRuntime const&) const { return "WaitForRuntime"; }
    std::string operator()(step::ReleaseTask const& s) const { return fmt::format("ReleaseTask({})", s.task_id); }
    std::string operator()(step::StartTask const& s) const { return fmt::format("StartTask({})", s.task_id); }
    std::string operator()(step::BlockTask const& s) const { return fmt::format("BlockTask({}, {})", s.task_id, s.message); }
    std::string operator()(step::CancelTask const& s) const {
        return fmt::format("CancelTask({}, {})", s.task_id, s.message);
    }
    std::string operator()(step::InterruptRunning const&) const { return "InterruptRunning"; }
    std::string operator()(step::CreateReport const&) const { return "CreateReport"; }
    std::string operator()(step::FinishSession const&) const { return "FinishSession"; }
    std::string operator()(step::NextCycle const&) const { return "NextCycle"; }
};

}  // namespace

std::string debug_text(SessionStep const& step) { return std::visit(DebugText{}, step); }

std::int64_t parallel_limit(LabSettings const& settings) { return std::clamp<std::int64_t>(settings.maxParallelAgents, 1, 6); }

// A prompt of nothing but whitespace counts as missing, which makes plan_steps block the agent's
// tasks.
std::unordered_map<std::string, Availability> agent_availability(registry::AgentRegistry const& registry) {
    std::unordered_map<std::string, Availability> out;
    for (auto const& agent : registry) out[agent.id] = {agent.enabled, !unicode::trim_view(agent.system_prompt).empty()};
    return out;
}

// An agent no longer in the registry counts as unchanged, so removing it does not end a
// ModelUnavailable wait; only a different model under the same id does.
bool model_changed(registry::AgentRegistry const& registry, core::BlockedModel const& blocked) {
    registry::AgentDefinition const* found = nullptr;
    for (auto const& agent : registry)
        if (agent.id == blocked.agent_id) found = &agent;
    return found && found->model != blocked.model;
}

// Reads each task's row again for its wait time and reason. One row that can't be read fails the
// whole plan, so no step is applied in that cycle.
StoreResult<std::vector<WaitingTask>> collect_wait_info(store::LabStore& store, std::vector<store::LabTask> const& waiting) {
    std::vector<WaitingTask> out;
    out.reserve(waiting.size());
    for (auto const& t : waiting) {
        auto row = TRY(store::get_task_row(store, t.id));
        out.push_back({row.task.id, row.task.agent_id, instant(row.wait_until), row.wait_reason, row.task.kind});
    }
    return out;
}

// session_out is filled as soon as an active session is found, even if the plan then stays empty;
// without a session it is left untouched.
StoreResult<std::vector<SessionStep>> plan_steps(CycleContext& cx, std::optional<std::string>* session_out) {
    std::vector<SessionStep> plan;
    auto active = TRY(store::latest_active_session_id(cx.store));
    if (!active) return plan;
    auto const& session_id = *active;
    if (session_out) *session_out = session_id;
    auto row = TRY(store::get_session_full(cx.store, session_id));
    auto state = core::read_checkpoint(row);
    auto queued = TRY(store::queued_tasks(cx.store, session_id));
    auto running = TRY(store::list_tasks_by_status(cx.store, session_id, {TaskStatus::Running}));
    auto waiting_rows = TRY(store::list_tasks_by_status(cx.store, session_id, {TaskStatus::Waiting}));
    auto waiting = TRY(collect_wait_info(cx.store, waiting_rows));

    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(cx.store.now().time_since_epoch()).count();
    auto reached = [&](std::int64_t at) { return now >= at; };
    auto elapsed = [&](std::int64_t since) { return (now - since) / 1000; };

    auto const& wrap = state.wrap_up;
    std::optional<store::LabTask> report;
    std::int64_t wrap_started = now, grace_until = now;
    if (wrap) {
        if (wrap->report_task_id) report = TRY(store::find_task(cx.store, *wrap->report_task_id));
        wrap_started = instant(wrap->started_at).value_or(now);
        // A missing or unreadable grace time counts as already over, so running tasks can be
        // interrupted at once.
        grace_until = instant(wrap->grace_until).value_or(now);
    }
    auto const& s = row.session;
    auto deadline = instant(s.deadline_at);
    auto wait_until = instant(s.wait_until);
    auto heartbeat = instant(s.heartbeat_at);
    auto last_recheck = instant(state.last_recheck_at);
    bool changed_model = state.blocked_model && model_changed(cx.registry, *state.blocked_model);
    auto available = agent_availability(cx.registry);

    // Lowering the setting while tasks run can leave more running than allowed: a limit of 2 with
    // 3 running gives 0 free slots, not -1.
    auto free_slots = std::max<std::int64_t>(0, parallel_limit(cx.settings) - static_cast<std::int64_t>(running.size()));
    std::unordered_set<std::string> busy;
    for (auto const& t : running) busy.insert(t.agent_id);

    if (s.status == SessionStatus::Starting || s.status == SessionStatus::Completed ||
        s.status == SessionStatus::Stopped || s.status == SessionStatus::Failed)
        return plan;
    // Planned before the Paused return below, so a paused session keeps a fresh heartbeat too;
    // recovery measures downtime from that time.
    if (!heartbeat || elapsed(*heartbeat) > heartbeat_secs) plan.push_back(step::Heartbeat{});
    if (s.status == SessionStatus::Paused || s.status == SessionStatus::Recovering) return plan;

    // Chooses how a session-level wait can end. A rate limit, or no reason at all, ends when its
    // time comes or when it has none; Permission and Data need a time that has passed. Auth and
    // Runtime only plan another probe here, spaced by last_recheck.
    auto wait_rules = [&] {
        auto reason = s.wait_reason;
        if (!reason || *reason == WaitReason::RateLimit) {
            if (!wait_until || reached(*wait_until)) plan.push_back(step::EndWait{"the usage limit has reset"});
        } else if (*reason == WaitReason::Auth) {
            if (!last_recheck || elapsed(*last_recheck) > auth_recheck_secs) plan.push_back(step::Recheck{ProbeKind::Claude});
        } else if (*reason == WaitReason::Permission || *reason == WaitReason::Data) {
            if (wait_until && reached(*wait_until)) plan.push_back(step::EndWait{"the wait is over"});
        } else if (*reason == WaitReason::Runtime) {
            if (!last_recheck || elapsed(*last_recheck) > runtime_recheck_secs)
                plan.push_back(step::Recheck{ProbeKind::Runtime});
        } else if (*reason == WaitReason::ModelUnavailable) {
            if (changed_model) plan.push_back(step::EndWait{"the model was changed"});
        }
    };
    // Runs only when the session itself is not Waiting, so a task that waits for a reason is
    // released at once; a task without one is held until its own time.
    auto release_rule = [&] {
        for (auto const& t : waiting)
            if (t.wait_reason || !t.wait_until_ms || reached(*t.wait_until_ms)) plan.push_back(step::ReleaseTask{t.id});
    };
    // Reads wrap, so it may be called only on the wrap-up path. interrupted_at keeps the
    // interruption from being planned again in every later cycle.
    auto grace_rule = [&] {
        if (reached(grace_until) && !wrap->interrupted_at) plan.push_back(step::InterruptRunning{});
    };

    if (!wrap) {
        // Tested before the Waiting state, so a session that sits in a wait still wraps up when
        // its deadline comes.
        if (deadline && reached(*deadline)) {
            plan.push_back(step::BeginWrapUp{core::WrapUpReason::Deadline, "The session reached its deadline."});
            return plan;
        }
        if (s.status == SessionStatus::Waiting) {
            wait_rules();
            return plan;
        }
        // Holds back both releases and starts while the runtime is not ready. With an empty queue
        // there is nothing to hold, and the rules go on.
        if (cx.env.runtime_readiness == RuntimeReadiness::Other && !queued.empty()) {
            plan.push_back(step::WaitForRuntime{});
            return plan;
        }
        release_rule();
        // Queue order decides who gets a slot, and an agent runs one task at a time. With a limit
        // of 3, agent A running and tasks queued for A, B, C and D, A's task is passed over, B and
        // C start, and D stays queued. Tasks that can't run are blocked even when no slot is free,
        // and take none.
        for (auto const& t : queued) {
            auto found = available.find(t.agent_id);
            if (found == available.end()) {
                plan.push_back(step::BlockTask{t.id, fmt::format("The agent {} does not exist.", t.agent_id)});
            } else if (!found->second.has_prompt) {
                plan.push_back(step::BlockTask{
                    t.id, fmt::format("The agent {} has no definition file (its system prompt is missing), so it can't run.",
                                      t.agent_id)});
            } else if (!found->second.enabled) {
                plan.push_back(step::BlockTask{
                    t.id, fmt::format("The agent {} is disabled in the lab settings; enable it to let this kind of task run.",
                                      t.agent_id)});
            } else if (free_slots > 0 && !busy.contains(t.agent_id)) {
                plan.push_back(step::StartTask{t.id});
                busy.insert(t.agent_id);
                --free_slots;
            }
        }
        // Uses the lists as read at the start: if the last queued task is blocked in this plan,
        // the next cycle has to wait for a later one.
        if (running.empty() && queued.empty() && waiting.empty()) plan.push_back(step::NextCycle{});
        return plan;
    }

    // Comes before the wait rules so that a wait can't keep a session that is wrapping up open
    // past the limit.
    if (elapsed(wrap_started) > wrap_up_limit_secs) {
        plan.push_back(step::FinishSession{});
        return plan;
    }
    if (s.status == SessionStatus::Waiting) {
        wait_rules();
        return plan;
    }
    release_rule();
    auto const* report_id = report ? &report->id : nullptr;
    // The report task is queued like any other and must be spared, or the wrap-up would cancel its
    // own report.
    for (auto const& t : queued)
        if (!report_id || t.id != *report_id) plan.push_back(step::CancelTask{t.id, "The session is ending."});
    // Also reached when the checkpoint names a report task that the store no longer finds; a new
    // one is then created. It waits until nothing runs, with the grace time bounding that wait.
    if (!report) {
        if (running.empty()) plan.push_back(step::CreateReport{});
        else grace_rule();
        return plan;
    }
    bool others_run = std::any_of(running.begin(), running.end(), [&](auto const& t) { return t.id != report->id; });
    if (others_run) {
        grace_rule();
        return plan;
    }
    // The report starts only once it is the last work left. Any status besides these three,
    // Cancelled included, means no more is coming from it, so the session finishes with or without
    // a good report.
    switch (report->status) {
    case TaskStatus::Queued: plan.push_back(step::StartTask{report->id}); break;
    case TaskStatus::Running:
    case TaskStatus::Waiting: break;
    default: plan.push_back(step::FinishSession{}); break;
    }
    return plan;
}

StoreResult<void> plan_session_steps(CycleContext& cx) {
    std::optional<std::string> session_id;
    auto plan = TRY(plan_steps(cx, &session_id));
    // The session id is set whenever the plan has a step, because a plan without an active session
    // is empty and this loop body does not run.
    for (auto const& step : plan) TRY(scheduler::apply_step(cx, *session_id, step));
    return store::done();
}

}  // namespace orvo::lab::orchestrator
