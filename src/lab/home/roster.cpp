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

struct Work {
    std::optional<std::string> task_id;
    std::optional<std::string> task_title;
    AgentStatus status = AgentStatus::Idle;
};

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

    std::unordered_map<std::string, Work> work;
    for (auto& task : TRY(store::agents_current_tasks(db))) {
        auto status = task.status == store::TaskStatus::Waiting ? AgentStatus::Waiting : running_status(*task.kind);
        work.emplace(std::move(task.agent_id), Work{std::move(task.task_id), std::move(task.title), status});
    }
    if (session) {
        for (auto& task : TRY(store::agents_blocked_tasks(db, *session))) {
            if (work.contains(task.agent_id)) continue;
            work.emplace(std::move(task.agent_id), Work{std::move(task.task_id), std::move(task.title), AgentStatus::Blocked});
        }
        for (auto& last : TRY(store::agents_last_outcomes(db, *session))) {
            if (work.contains(last.agent_id)) continue;
            if (last.status == store::TaskStatus::Done) work.emplace(std::move(last.agent_id), Work{{}, {}, AgentStatus::Completed});
            else if (last.status == store::TaskStatus::Failed) work.emplace(std::move(last.agent_id), Work{{}, {}, AgentStatus::Failed});
        }
    }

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
    for (auto const& row : TRY(store::agent_tallies(db, store::AgentTallyKind::Decisions))) {
        auto& s = stats[row.agent_id];
        s.approved += row.counts[0];
        s.rejected += row.counts[1];
    }
    for (auto& row : TRY(store::agents_task_activity(db))) stats[row.agent_id].last_active_at = std::move(row.at);
    for (auto& row : TRY(store::agents_event_activity(db))) {
        auto& s = stats[row.agent_id];
        if (!s.last_active_at || row.at > *s.last_active_at) s.last_active_at = std::move(row.at);
    }

    auto dynamic = TRY(load_dynamic_agents(db));
    auto merged = merge_agents(*definitions, dynamic, settings);

    std::vector<AgentInfo> roster;
    roster.reserve(merged.size());
    for (auto& agent : merged) {
        AgentInfo info;
        if (auto it = work.find(agent.id); it != work.end()) {
            info.current_task_id = it->second.task_id;
            info.current_task_title = it->second.task_title;
            info.status = it->second.status;
        }
        if (auto it = stats.find(agent.id); it != stats.end()) info.stats = it->second;
        agent.system_prompt.clear();
        info.agent = std::move(agent);
        roster.push_back(std::move(info));
    }
    return roster;
}

Result<std::vector<AgentInfo>> agent_roster(App& app) {
    auto settings = settings::current(app);
    auto paths = TRY(paths::current(app));
    // The definitions take their own lock; the store lock is never held while they load.
    auto definitions = load_definitions(paths.agents);
    auto state = TRY(lab_state(app));
    auto guard = state->store();
    auto roster = roster_from_store(*guard, definitions, settings);
    if (!roster) return store::into_app_error(roster.error());
    return std::move(roster).release_value();
}

nlohmann::json department_value(Department department) { return nlohmann::json(department_text(department)); }

void write_department(ordered_json& object, Department department) { object["department"] = department_text(department); }

ordered_json write_agent(AgentInfo const& info) {
    auto const& a = info.agent;
    ordered_json o;
    o["id"] = a.id;
    o["code"] = a.code;
    o["name"] = a.name;
    o["title"] = a.title;
    o["description"] = a.description;
    write_department(o, a.department);
    o["role"] = role_text(a.role);
    o["reportsTo"] = text_or_null(a.reports_to);
    o["criticOf"] = text_or_null(a.critic_of);
    o["criticId"] = text_or_null(a.critic_id);
    o["model"] = a.model;
    o["effort"] = a.effort;
    o["profiles"] = a.profiles;
    o["origin"] = a.origin == AgentOrigin::Builtin ? "builtin" : "dynamic";
    o["createdBy"] = text_or_null(a.created_by);
    o["createdReason"] = text_or_null(a.created_reason);
    o["enabled"] = a.enabled;
    o["status"] = status_text(info.status);
    o["currentTaskId"] = text_or_null(info.current_task_id);
    o["currentTaskTitle"] = text_or_null(info.current_task_title);
    ordered_json stats;
    stats["tasksDone"] = info.stats.tasks_done;
    stats["tasksFailed"] = info.stats.tasks_failed;
    stats["hypothesesSubmitted"] = info.stats.hypotheses_submitted;
    stats["approved"] = info.stats.approved;
    stats["rejected"] = info.stats.rejected;
    stats["reviews"] = info.stats.reviews;
    stats["lastActiveAt"] = text_or_null(info.stats.last_active_at);
    o["stats"] = std::move(stats);
    return o;
}

}  // namespace orvo::lab::registry

namespace orvo::lab::events {

void emit_agents(App& app, std::vector<registry::AgentInfo> const& roster) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto const& info : roster) list.push_back(registry::write_agent(info));
    (void)emit_payload(app, agents_event, list);
}

void publish_agents(App& app) {
    auto roster = registry::agent_roster(app);
    if (!roster) {
        log::warn(log_target, "could not publish the lab agents: {}", roster.error().text());
        return;
    }
    emit_agents(app, *roster);
}

}  // namespace orvo::lab::events
