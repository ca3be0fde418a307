#include "lab/commands/queries.h"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/core.h>

#include "common/json_read.h"
#include "common/unicode.h"
#include "lab/agents/runner/types.h"
#include "lab/store/query.h"

namespace orvo::lab::commands {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 4> task_query_fields{"sessionId", "agentId", "status", "limit"};
constexpr std::array<std::string_view, 7> event_query_fields{"sessionId", "agentId", "taskId", "kinds",
                                                             "beforeId",  "afterId", "limit"};
constexpr std::array<std::string_view, 4> experiment_query_fields{"agentId", "sessionId", "kind", "limit"};

constexpr std::string_view tool_tally_sql =
    "SELECT CAST(COALESCE(json_extract(detail, '$.tool'), title) AS TEXT) AS name, COUNT(*) AS n\n"
    "FROM events WHERE agent_id = ?1 AND kind = 'tool_call'\n"
    "GROUP BY name";

}  // namespace

Result<TaskQuery> read_task_query(json const& value) {
    auto r = TRY(json_read::Record::open(value, "TaskQuery", task_query_fields));
    TaskQuery q;
    q.session_id = TRY(r.optional_field<std::string>("sessionId"));
    q.agent_id = TRY(r.optional_field<std::string>("agentId"));
    q.status = TRY(r.optional_variant<store::TaskStatus>("status", store::task_status_names));
    q.limit = TRY(r.optional_field<std::int64_t>("limit"));
    return q;
}

Result<EventQuery> read_event_query(json const& value) {
    auto r = TRY(json_read::Record::open(value, "EventQuery", event_query_fields));
    EventQuery q;
    q.session_id = TRY(r.optional_field<std::string>("sessionId"));
    q.agent_id = TRY(r.optional_field<std::string>("agentId"));
    q.task_id = TRY(r.optional_field<std::string>("taskId"));
    q.kinds = TRY(r.optional_field<std::vector<std::string>>("kinds"));
    q.before_id = TRY(r.optional_field<std::int64_t>("beforeId"));
    q.after_id = TRY(r.optional_field<std::int64_t>("afterId"));
    q.limit = TRY(r.optional_field<std::int64_t>("limit"));
    return q;
}

Result<ExperimentQuery> read_experiment_query(json const& value) {
    auto r = TRY(json_read::Record::open(value, "ExperimentQuery", experiment_query_fields));
    ExperimentQuery q;
    q.agent_id = TRY(r.optional_field<std::string>("agentId"));
    q.session_id = TRY(r.optional_field<std::string>("sessionId"));
    q.kind = TRY(r.optional_field<std::string>("kind"));
    q.limit = TRY(r.optional_field<std::int64_t>("limit"));
    return q;
}

store::StoreResult<std::vector<store::LabTask>> query_tasks(store::LabStore& store, TaskQuery const& query) {
    store::QueryFilter filter;
    if (query.session_id) filter.add_equals("session_id", *query.session_id);
    if (query.agent_id) filter.add_equals("agent_id", *query.agent_id);
    if (query.status) filter.add_equals("status", std::string(store::status_text(*query.status)));
    auto sql = fmt::format("SELECT * FROM tasks{} ORDER BY rowid DESC LIMIT {}", filter.where_clause(),
                           store::list_limit(query.limit));
    auto stmt = TRY(store.db().cached(sql));
    TRY(filter.bind(stmt));
    return store::collect_tasks(stmt);
}

store::StoreResult<std::vector<events::LabEvent>> query_events(store::LabStore& store, EventQuery const& query) {
    store::QueryFilter filter;
    if (query.session_id) filter.add_equals("session_id", *query.session_id);
    if (query.agent_id) filter.add_equals("agent_id", *query.agent_id);
    if (query.task_id) filter.add_equals("task_id", *query.task_id);
    if (query.before_id) filter.add_integer("id < ?", *query.before_id);
    if (query.after_id) filter.add_integer("id > ?", *query.after_id);
    if (query.kinds && !query.kinds->empty()) store::kind_in_filter(filter, *query.kinds);
    auto sql = fmt::format("SELECT * FROM events{} ORDER BY id {} LIMIT {}", filter.where_clause(),
                           query.after_id ? "ASC" : "DESC", store::list_limit(query.limit));
    auto stmt = TRY(store.db().cached(sql));
    TRY(filter.bind(stmt));
    std::vector<events::LabEvent> out;
    while (TRY(stmt.step())) out.push_back(TRY(store::map_event_row(stmt)));
    if (!query.after_id) std::reverse(out.begin(), out.end());
    return out;
}

store::StoreResult<std::vector<store::Experiment>> query_experiments(store::LabStore& store,
                                                                     ExperimentQuery const& query) {
    store::QueryFilter filter;
    if (query.agent_id) filter.add_equals("agent_id", *query.agent_id);
    if (query.session_id) filter.add_equals("session_id", *query.session_id);
    if (query.kind) filter.add_equals("kind", *query.kind);
    auto sql = fmt::format("SELECT * FROM experiments{} ORDER BY rowid DESC LIMIT {}", filter.where_clause(),
                           store::list_limit(query.limit));
    auto stmt = TRY(store.db().cached(sql));
    TRY(filter.bind(stmt));
    std::vector<store::Experiment> out;
    while (TRY(stmt.step())) out.push_back(TRY(store::map_experiment_row(stmt)));
    return out;
}

store::StoreResult<std::vector<store::LabSession>> query_sessions(store::LabStore& store,
                                                                  std::optional<std::int64_t> limit) {
    std::vector<store::LabSession> sessions;
    {
        auto stmt = TRY(store.db().cached(fmt::format("{} ORDER BY s.created_at DESC, s.rowid DESC LIMIT ?1",
                                                      store::session_select)));
        TRY(stmt.bind(1, limit ? store::list_limit(limit) : std::int64_t{20}));
        sessions = TRY(store::collect_sessions(stmt));
    }
    for (auto& session : sessions) TRY(store::fill_session_figures(store, session));
    return sessions;
}

store::StoreResult<std::vector<SourceUse>> sources_used(store::LabStore& store, std::string_view agent_id) {
    std::map<std::string, std::int64_t, std::less<>> totals;
    {
        auto stmt = TRY(store.db().cached(tool_tally_sql));
        TRY(stmt.bind(1, agent_id));
        while (TRY(stmt.step())) {
            if (stmt.is_null(0)) continue;
            auto text = TRY(stmt.text_at(0));
            auto name = unicode::trim_view(text);
            if (name.starts_with(runner::lab_prefix)) name.remove_prefix(runner::lab_prefix.size());
            if (name.empty()) continue;
            auto count = TRY(stmt.integer_at(1));
            auto found = totals.find(name);
            if (found == totals.end()) totals.emplace(std::string(name), count);
            else found->second += count;
        }
    }
    std::vector<SourceUse> out;
    out.reserve(totals.size());
    for (auto& [name, count] : totals) out.push_back({name, count});
    std::stable_sort(out.begin(), out.end(), [](SourceUse const& a, SourceUse const& b) { return a.count > b.count; });
    if (out.size() > max_sources_used) out.resize(max_sources_used);
    return out;
}

}  // namespace orvo::lab::commands
