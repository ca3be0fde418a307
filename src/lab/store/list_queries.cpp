/*
 * Builds and runs the filtered list queries over tasks, events, experiments and sessions, and
 * counts an agent's tool calls. The filtered lists follow one path: each filter that is set adds a
 * condition, the clause and limit are formatted into the SQL, the values are bound, and the rows
 * are mapped to records. Sessions take a second pass that fills in their figures. An error at any
 * step ends the call, and no partial list is returned.
 */
#include "lab/store/list_queries.h"

#include <algorithm>

#include <fmt/core.h>

#include "lab/store/query.h"

namespace orvo::lab::store {

StoreResult<std::vector<LabTask>> query_tasks(LabStore& store, TaskQuery const& query) {
    QueryFilter filter;
    if (query.session_id) filter.add_equals("session_id", *query.session_id);
    if (query.agent_id) filter.add_equals("agent_id", *query.agent_id);
    if (query.status) filter.add_equals("status", std::string(status_text(*query.status)));
    auto sql = fmt::format("SELECT * FROM tasks{} ORDER BY rowid DESC LIMIT {}", filter.where_clause(),
                           list_limit(query.limit));
    auto stmt = TRY(store.db().cached(sql));
    TRY(filter.bind(stmt));
    return collect_tasks(stmt);
}

StoreResult<std::vector<events::LabEvent>> query_events(LabStore& store, EventQuery const& query) {
    QueryFilter filter;
    if (query.session_id) filter.add_equals("session_id", *query.session_id);
    if (query.agent_id) filter.add_equals("agent_id", *query.agent_id);
    if (query.task_id) filter.add_equals("task_id", *query.task_id);
    // Both bounds are exclusive and may be combined: after 4 and before 8 leaves 5, 6 and 7.
    if (query.before_id) filter.add_integer("id < ?", *query.before_id);
    if (query.after_id) filter.add_integer("id > ?", *query.after_id);
    // An empty list of kinds means no filter, not a filter that matches nothing.
    if (query.kinds && !query.kinds->empty()) kind_in_filter(filter, *query.kinds);
    // The sort direction decides which rows the limit keeps. With ids 1 to 9 and a limit of 3,
    // DESC keeps 9, 8 and 7, while after_id 4 with ASC keeps 5, 6 and 7.
    auto sql = fmt::format("SELECT * FROM events{} ORDER BY id {} LIMIT {}", filter.where_clause(),
                           query.after_id ? "ASC" : "DESC", list_limit(query.limit));
    auto stmt = TRY(store.db().cached(sql));
    TRY(filter.bind(stmt));
    std::vector<events::LabEvent> out;
    while (TRY(stmt.step())) out.push_back(TRY(map_event_row(stmt)));
    // Turns the descending rows round, so 9, 8, 7 is returned as 7, 8, 9; with after_id they are
    // already ascending.
    if (!query.after_id) std::reverse(out.begin(), out.end());
    return out;
}

StoreResult<std::vector<Experiment>> query_experiments(LabStore& store, ExperimentQuery const& query) {
    QueryFilter filter;
    if (query.agent_id) filter.add_equals("agent_id", *query.agent_id);
    if (query.session_id) filter.add_equals("session_id", *query.session_id);
    if (query.kind) filter.add_equals("kind", *query.kind);
    auto sql = fmt::format("SELECT * FROM experiments{} ORDER BY rowid DESC LIMIT {}", filter.where_clause(),
                           list_limit(query.limit));
    auto stmt = TRY(store.db().cached(sql));
    TRY(filter.bind(stmt));
    std::vector<Experiment> out;
    while (TRY(stmt.step())) out.push_back(TRY(map_experiment_row(stmt)));
    return out;
}

StoreResult<std::vector<LabSession>> query_sessions(LabStore& store, std::optional<std::int64_t> limit) {
    std::vector<LabSession> sessions;
    {
        // The inner block ends this statement's life before fill_session_figures is called with
        // the same store.
        auto stmt =
            TRY(store.db().cached(fmt::format("{} ORDER BY s.created_at DESC, s.rowid DESC LIMIT ?1", session_select)));
        // The default of 20 is set here; the other lists pass a missing limit on to list_limit.
        TRY(stmt.bind(1, limit ? list_limit(limit) : std::int64_t{20}));
        sessions = TRY(collect_sessions(stmt));
    }
    for (auto& session : sessions) TRY(fill_session_figures(store, session));
    return sessions;
}

StoreResult<std::vector<LabTask>> session_tasks(LabStore& store, std::string_view session_id) {
    // Oldest first and without a limit, unlike query_tasks.
    auto stmt = TRY(store.db().cached("SELECT * FROM tasks WHERE session_id = ?1 ORDER BY rowid"));
    TRY(stmt.bind(1, session_id));
    return collect_tasks(stmt);
}

StoreResult<std::vector<ToolTally>> agent_tool_tallies(LabStore& store, std::string_view agent_id) {
    // The cast makes a tool stored as a number count under its text form, but it leaves NULL as
    // NULL.
    auto stmt = TRY(store.db().cached(
        "SELECT CAST(COALESCE(json_extract(detail, '$.tool'), title) AS TEXT) AS name, COUNT(*) AS n\n"
        "FROM events WHERE agent_id = ?1 AND kind = 'tool_call'\n"
        "GROUP BY name"));
    TRY(stmt.bind(1, agent_id));
    std::vector<ToolTally> out;
    while (TRY(stmt.step())) {
        // Events with neither a tool nor a title form one group with a NULL name, which is dropped
        // here.
        if (stmt.is_null(0)) continue;
        auto name = TRY(stmt.text_at(0));
        out.push_back({std::move(name), TRY(stmt.integer_at(1))});
    }
    return out;
}

}  // namespace orvo::lab::store
