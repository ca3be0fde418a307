/*
 * Builds the agent roster by joining the merged registry with each agent's present work and
 * lifetime tallies, then turns it into JSON and announces it as an event. Work and tallies are
 * first collected in maps keyed by agent id, and the registry decides which agents appear and in
 * what order. Publishing runs the whole path: settings and definitions are fetched, the store is
 * held while the roster is assembled, and the event goes out after the store is let go.
 */
#include "lab/home/roster.h"
#include "lab/store/json_values.h"

#include <unordered_map>

#include "lab/home/events.h"
#include "lab/home/paths.h"
#include "lab/home/state.h"
#include "lab/store/agent_activity.h"
#include "lab/store/sessions.h"
#include "common/log.h"

namespace orvo::lab::registry {

namespace {

using nlohmann::ordered_json;

// What one agent is doing. An agent with no entry in the work map keeps the defaults of
// `AgentInfo`: idle, with no task.
struct Work {
    std::optional<std::string> task_id;
    std::optional<std::string> task_title;
    AgentStatus status = AgentStatus::Idle;
};

// Maps the kind of a task to the status shown while it runs. Kinds not listed, including ones
// added later, count as researching.
AgentStatus running_status(store::TaskKind kind) {
    switch (kind) {
        case store::TaskKind::Critique:
        case store::TaskKind::DeptReview:
        case store::TaskKind::ChiefReview:
        case store::TaskKind::Audit:
            return AgentStatus::Reviewing;
        case store::TaskKind::Backtest:
            return AgentStatus::RunningBacktest;
        default:
            return AgentStatus::Researching;
    }
}

}  // namespace

store::StoreResult<std::vector<AgentInfo>> roster_from_store(store::LabStore& lab, Definitions const& definitions,
                                                             LabSettings const& settings) {
    auto& db = lab.db();
    auto session = TRY(store::latest_active_session_id(lab));

    // Three sources fill this map in falling priority: current tasks, blocked tasks, last
    // outcomes. The first entry for an agent stays, so one with a current task and a failed last
    // outcome shows the current task. Reordering the loops would change the status shown.
    std::unordered_map<std::string, Work> work;
    for (auto& task : TRY(store::agents_current_tasks(db))) {
        // Waiting takes precedence over the kind: a backtest that waits shows as waiting, not as
        // running a backtest.
        auto status = task.status == store::TaskStatus::Waiting ? AgentStatus::Waiting : running_status(*task.kind);
        work.emplace(std::move(task.agent_id), Work{std::move(task.task_id), std::move(task.title), status});
    }
    // Blocked tasks and past outcomes count only within the latest active session. Without one, an
    // agent that has no current task shows as idle.
    if (session) {
        for (auto& task : TRY(store::agents_blocked_tasks(db, *session))) {
            if (work.contains(task.agent_id)) continue;
            work.emplace(std::move(task.agent_id), Work{std::move(task.task_id), std::move(task.title), AgentStatus::Blocked});
        }
        for (auto& last : TRY(store::agents_last_outcomes(db, *session))) {
            if (work.contains(last.agent_id)) continue;
            // A finished task gives a status but no task id or title, since the agent is no longer
            // on it. Outcomes other than done or failed add no entry and leave the agent idle.
            if (last.status == store::TaskStatus::Done) work.emplace(std::move(last.agent_id), Work{{}, {}, AgentStatus::Completed});
            else if (last.status == store::TaskStatus::Failed) work.emplace(std::move(last.agent_id), Work{{}, {}, AgentStatus::Failed});
        }
    }

    // `operator[]` creates a zeroed entry on first use, so the tallies may come in any order and
    // an agent may be missing from some of them. Approvals and rejections are sums over
    // hypotheses, reviews and decisions: 2, 3 and 1 approvals give 6.
    std::unordered_map<std::string, AgentStats> stats;
    for (auto const& row : TRY(store::agent_tallies(db, store::AgentTallyKind::Tasks))) {
        auto& s = stats[row.agent_id];
        s.tasks_done += row.counts[0];
        s.tasks_failed += row.counts[1];
    }
    for (auto const& row : TRY(store::agent_tallies(db, store::AgentTallyKind::Hypotheses))) {
        auto& s = stats[row.agent_id];
        s.hypotheses_submitted += row.counts[0];
        s.approved += row.counts[1];
        s.rejected += row.counts[2];
    }
    for (auto const& row : TRY(store::agent_tallies(db, store::AgentTallyKind::Reviews))) {
        auto& s = stats[row.agent_id];
        s.reviews += row.counts[0];
        s.approved += row.counts[1];
        s.rejected += row.counts[2];
    }
    // The meaning of each position in `counts` depends on the tally kind. Decisions start with
    // approvals at index 0, whereas hypotheses and reviews have a total there and approvals at
    // index 1.
    for (auto const& row : TRY(store::agent_tallies(db, store::AgentTallyKind::Decisions))) {
        auto& s = stats[row.agent_id];
        s.approved += row.counts[0];
        s.rejected += row.counts[1];
    }
    // Task activity is written first without a comparison; the event loop below then replaces it
    // only with a later time. Swapping the two loops would let an older task time overwrite a
    // newer event time.
    for (auto& row : TRY(store::agents_task_activity(db))) stats[row.agent_id].last_active_at = std::move(row.at);
    for (auto& row : TRY(store::agents_event_activity(db))) {
        auto& s = stats[row.agent_id];
        // The times are compared as text, which matches time order only while both queries return
        // the same sortable format.
        if (!s.last_active_at || row.at > *s.last_active_at) s.last_active_at = std::move(row.at);
    }

    auto dynamic = TRY(load_dynamic_agents(db));
    auto merged = merge_agents(*definitions, dynamic, settings);

    std::vector<AgentInfo> roster;
    roster.reserve(merged.size());
    // The registry drives the join: work or tallies recorded under an id that is not in it are
    // dropped, while disabled agents stay in the roster with their flag.
    for (auto& agent : merged) {
        AgentInfo info;
        if (auto it = work.find(agent.id); it != work.end()) {
            info.current_task_id = it->second.task_id;
            info.current_task_title = it->second.task_title;
            info.status = it->second.status;
        }
        if (auto it = stats.find(agent.id); it != stats.end()) info.stats = it->second;
        // Cleared before the move, so the prompt text doesn't travel with the roster.
        agent.system_prompt.clear();
        info.agent = std::move(agent);
        roster.push_back(std::move(info));
    }
    return roster;
}

Result<std::vector<AgentInfo>> agent_roster(App& app) {
    auto settings = settings::current(app);
    auto paths = TRY(paths::current(app));
    // The definitions take their own lock.
    auto definitions = load_definitions(paths.agents);
    auto state = TRY(lab_state(app));
    // The guard lives until the function returns, so all the roster's queries run under one hold
    // of the store.
    auto guard = state->store();
    auto roster = roster_from_store(*guard, definitions, settings);
    if (!roster) return store::into_app_error(roster.error());
    return std::move(roster).release_value();
}

namespace {
// Built once on the first call and shared afterwards; the returned reference stays valid for the
// rest of the program.
store::record_fields::Table<AgentStats> const& stats_fields() {
    using F = store::record_fields::Table<AgentStats>;
    using S = AgentStats;
    auto const integer = store::record_fields::integer();
    static F const table{{
        F::written("tasksDone", &S::tasks_done, integer),
        F::written("tasksFailed", &S::tasks_failed, integer),
        F::written("hypothesesSubmitted", &S::hypotheses_submitted, integer),
        F::written("approved", &S::approved, integer),
        F::written("rejected", &S::rejected, integer),
        F::written("reviews", &S::reviews, integer),
        F::written("lastActiveAt", &S::last_active_at, store::record_fields::optional_text()),
    }};
    return table;
}

// Only the writing function is supplied, because statistics are sent out and not read back through
// this codec.
store::record_fields::Codec<AgentStats> stats_codec() {
    return {nullptr, nullptr, [](AgentStats const& s) { return store::record_fields::write(s, stats_fields()); },
            "object"};
}
}  // namespace

// Fields with two member pointers reach through `agent`, which puts the registry entry's values on
// the same level as the status and the current task. Statistics remain a nested object.
// `system_prompt` has no row here, so it would not be written even if it were filled.
store::record_fields::Table<AgentInfo> const& agent_info_fields() {
    using F = store::record_fields::Table<AgentInfo>;
    using I = AgentInfo;
    using A = AgentDefinition;
    namespace c = store::record_fields;
    auto const text = c::text();
    auto const optional_text = c::optional_text();
    static F const table{{
        F::written("id", &I::agent, &A::id, text),
        F::written("code", &I::agent, &A::code, text),
        F::written("name", &I::agent, &A::name, text),
        F::written("title", &I::agent, &A::title, text),
        F::written("description", &I::agent, &A::description, text),
        F::written("department", &I::agent, &A::department, c::enumeration<Department, department_names>()),
        F::written("role", &I::agent, &A::role, c::enumeration<AgentRole, agent_role_names>()),
        F::written("reportsTo", &I::agent, &A::reports_to, optional_text),
        F::written("criticOf", &I::agent, &A::critic_of, optional_text),
        F::written("criticId", &I::agent, &A::critic_id, optional_text),
        F::written("model", &I::agent, &A::model, text),
        F::written("effort", &I::agent, &A::effort, text),
        F::written("profiles", &I::agent, &A::profiles, c::text_list()),
        F::written("origin", &I::agent, &A::origin, c::enumeration<AgentOrigin, agent_origin_names>()),
        F::written("createdBy", &I::agent, &A::created_by, optional_text),
        F::written("createdReason", &I::agent, &A::created_reason, optional_text),
        F::written("enabled", &I::agent, &A::enabled, c::flag()),
        F::written("status", &I::status, c::enumeration<AgentStatus, agent_status_names>()),
        F::written("currentTaskId", &I::current_task_id, optional_text),
        F::written("currentTaskTitle", &I::current_task_title, optional_text),
        F::written("stats", &I::stats, stats_codec()),
    }};
    return table;
}

ordered_json write_agent(AgentInfo const& info) { return store::record_fields::write(info, agent_info_fields()); }

}  // namespace orvo::lab::registry

namespace orvo::lab::events {

void emit_agents(App& app, std::vector<registry::AgentInfo> const& roster) {
    // Starts as an array so that an empty roster is sent as `[]`; a default-constructed JSON value
    // would be null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto const& info : roster) list.push_back(registry::write_agent(info));
    (void)emit_payload(app, agents_event, list);
}

// On failure no event is sent at all, so listeners are not handed an empty list that looks like a
// lab without agents.
void publish_agents(App& app) {
    auto roster = registry::agent_roster(app);
    if (!roster) {
        log::warn(log_target, "could not publish the lab agents: {}", roster.error().text());
        return;
    }
    emit_agents(app, *roster);
}

}  // namespace orvo::lab::events
