#include "lab/home/roster.h"
#include "lab/store/json_values.h"

#include <unordered_map>

#include "lab/home/events.h"
#include "lab/home/paths.h"
#include "lab/home/state.h"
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

constexpr std::string_view current_work_sql =
    "SELECT agent_id, id, title, kind, status FROM tasks WHERE status IN ('running', 'waiting') ORDER BY (status = "
    "'running') DESC, COALESCE(started_at, created_at) DESC, rowid DESC";
constexpr std::string_view blocked_sql =
    "SELECT agent_id, id, title FROM tasks WHERE session_id = ?1 AND status = 'blocked' ORDER BY rowid DESC";
constexpr std::string_view last_outcome_sql =
    "SELECT agent_id, status FROM ( SELECT agent_id, status, ROW_NUMBER() OVER ( PARTITION BY agent_id ORDER BY "
    "COALESCE(finished_at, created_at) DESC, rowid DESC ) AS rn FROM tasks WHERE session_id = ?1 AND status IN "
    "('done', 'failed', 'cancelled') ) WHERE rn = 1";
constexpr std::string_view task_counts_sql =
    "SELECT agent_id, SUM(status = 'done'), SUM(status = 'failed') FROM tasks GROUP BY agent_id";
constexpr std::string_view hypothesis_counts_sql =
    "SELECT author_agent, COUNT(*), SUM(status IN ('approved_for_testing', 'tested', 'validated')), SUM(status = "
    "'rejected') FROM hypotheses GROUP BY author_agent";
constexpr std::string_view review_counts_sql =
    "SELECT reviewer_agent, COUNT(*), SUM(verdict = 'accept'), SUM(verdict = 'reject') FROM reviews GROUP BY "
    "reviewer_agent";
constexpr std::string_view decision_counts_sql =
    "SELECT agent_id, SUM(decision IN ('approve_for_testing', 'forward')), SUM(decision = 'reject') FROM decisions "
    "WHERE subject_kind = 'hypothesis' GROUP BY agent_id";
constexpr std::string_view task_activity_sql =
    "SELECT agent_id, MAX(COALESCE(finished_at, started_at)) FROM tasks WHERE COALESCE(finished_at, started_at) IS "
    "NOT NULL GROUP BY agent_id";
// Each agent's newest event, found by stepping through the distinct agents of the agent index and taking the
// last entry of each, so the cost follows the number of agents rather than of events.
constexpr std::string_view event_activity_sql =
    "WITH RECURSIVE agents(agent) AS (SELECT MIN(agent_id) FROM events UNION ALL SELECT (SELECT MIN(agent_id) FROM "
    "events WHERE agent_id > agent) FROM agents WHERE agent IS NOT NULL) SELECT agent, (SELECT ts FROM events WHERE "
    "agent_id = agent ORDER BY id DESC LIMIT 1) FROM agents WHERE agent IS NOT NULL";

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

// SUM over no matching rows is NULL; it counts as zero.
store::StoreResult<std::int64_t> count_at(store::Statement const& row, int index) {
    if (row.is_null(index)) return std::int64_t{0};
    return row.integer_at(index);
}


}  // namespace

store::StoreResult<std::vector<AgentInfo>> roster_from_store(store::LabStore& lab, Definitions const& definitions,
                                                             LabSettings const& settings) {
    auto& db = lab.db();
    auto session = TRY(store::latest_active_session_id(lab));

    std::unordered_map<std::string, Work> work;
    {
        auto stmt = TRY(db.cached(current_work_sql));
        while (TRY(stmt.step())) {
            auto agent = TRY(stmt.text_at(0));
            if (work.contains(agent)) continue;
            Work w;
            w.task_id = TRY(stmt.text("id"));
            w.task_title = TRY(stmt.text("title"));
            auto status = TRY(store::decode_task_status_column(stmt));
            w.status = status == store::TaskStatus::Waiting ? AgentStatus::Waiting
                                                            : running_status(TRY(store::decode_task_kind_column(stmt)));
            work.emplace(std::move(agent), std::move(w));
        }
    }
    if (session) {
        auto blocked = TRY(db.cached(blocked_sql));
        TRY(blocked.bind(1, *session));
        while (TRY(blocked.step())) {
            auto agent = TRY(blocked.text_at(0));
            if (work.contains(agent)) continue;
            work.emplace(std::move(agent), Work{TRY(blocked.text("id")), TRY(blocked.text("title")), AgentStatus::Blocked});
        }
        auto last = TRY(db.cached(last_outcome_sql));
        TRY(last.bind(1, *session));
        while (TRY(last.step())) {
            auto agent = TRY(last.text_at(0));
            if (work.contains(agent)) continue;
            auto status = TRY(store::decode_task_status_column(last));
            if (status == store::TaskStatus::Done) work.emplace(std::move(agent), Work{{}, {}, AgentStatus::Completed});
            else if (status == store::TaskStatus::Failed) work.emplace(std::move(agent), Work{{}, {}, AgentStatus::Failed});
        }
    }

    std::unordered_map<std::string, AgentStats> stats;
    {
        auto stmt = TRY(db.cached(task_counts_sql));
        while (TRY(stmt.step())) {
            auto& s = stats[TRY(stmt.text_at(0))];
            s.tasks_done += TRY(count_at(stmt, 1));
            s.tasks_failed += TRY(count_at(stmt, 2));
        }
    }
    {
        auto stmt = TRY(db.cached(hypothesis_counts_sql));
        while (TRY(stmt.step())) {
            auto& s = stats[TRY(stmt.text_at(0))];
            s.hypotheses_submitted += TRY(count_at(stmt, 1));
            s.approved += TRY(count_at(stmt, 2));
            s.rejected += TRY(count_at(stmt, 3));
        }
    }
    {
        auto stmt = TRY(db.cached(review_counts_sql));
        while (TRY(stmt.step())) {
            auto& s = stats[TRY(stmt.text_at(0))];
            s.reviews += TRY(count_at(stmt, 1));
            s.approved += TRY(count_at(stmt, 2));
            s.rejected += TRY(count_at(stmt, 3));
        }
    }
    {
        auto stmt = TRY(db.cached(decision_counts_sql));
        while (TRY(stmt.step())) {
            auto& s = stats[TRY(stmt.text_at(0))];
            s.approved += TRY(count_at(stmt, 1));
            s.rejected += TRY(count_at(stmt, 2));
        }
    }
    {
        auto stmt = TRY(db.cached(task_activity_sql));
        while (TRY(stmt.step())) {
            auto& s = stats[TRY(stmt.text_at(0))];
            s.last_active_at = TRY(stmt.text_at(1));
        }
    }
    {
        auto stmt = TRY(db.cached(event_activity_sql));
        while (TRY(stmt.step())) {
            auto& s = stats[TRY(stmt.text_at(0))];
            auto ts = TRY(stmt.text_at(1));
            if (!s.last_active_at || ts > *s.last_active_at) s.last_active_at = std::move(ts);
        }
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
