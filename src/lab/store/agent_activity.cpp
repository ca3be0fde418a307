/*
 * Answers the agent roster's questions with one fixed query each, prepared through the
 * connection's statement cache and read row by row into small structs. The agent id comes from
 * column 0 and the counts and times from the positions after it, so the column order of a query
 * and the code that reads it have to change together. The first failed step or decode drops the
 * whole list and returns the error. An agent without matching rows is absent from the result.
 */
#include "lab/store/agent_activity.h"

#include <unordered_set>

namespace orvo::lab::store {

namespace {

// The comparison is 1 for running and 0 for waiting, so descending order puts running tasks first.
// `agents_current_tasks` keeps the first row it sees for an agent and therefore depends on this
// order; rowid settles equal times.
constexpr std::string_view current_work_sql =
    "SELECT agent_id, id, title, kind, status FROM tasks WHERE status IN ('running', 'waiting') ORDER BY (status = "
    "'running') DESC, COALESCE(started_at, created_at) DESC, rowid DESC";
constexpr std::string_view blocked_sql =
    "SELECT agent_id, id, title FROM tasks WHERE session_id = ?1 AND status = 'blocked' ORDER BY rowid DESC";
// Numbers each agent's finished tasks from the newest down and keeps number 1. A task done at
// 10:00 and one that failed at 11:00 leave only the failed row.
constexpr std::string_view last_outcome_sql =
    "SELECT agent_id, status FROM ( SELECT agent_id, status, ROW_NUMBER() OVER ( PARTITION BY agent_id ORDER BY "
    "COALESCE(finished_at, created_at) DESC, rowid DESC ) AS rn FROM tasks WHERE session_id = ?1 AND status IN "
    "('done', 'failed', 'cancelled') ) WHERE rn = 1";
// A comparison yields 1 or 0 in SQLite, so the sum counts matches: done, done, failed gives 2 and
// 1. There is no session filter, so the tallies cover all sessions.
constexpr std::string_view task_counts_sql =
    "SELECT agent_id, SUM(status = 'done'), SUM(status = 'failed') FROM tasks GROUP BY agent_id";
// The approved count includes the tested and validated statuses, so a hypothesis that moves on
// from approval is still counted.
constexpr std::string_view hypothesis_counts_sql =
    "SELECT author_agent, COUNT(*), SUM(status IN ('approved_for_testing', 'tested', 'validated')), SUM(status = "
    "'rejected') FROM hypotheses GROUP BY author_agent";
constexpr std::string_view review_counts_sql =
    "SELECT reviewer_agent, COUNT(*), SUM(verdict = 'accept'), SUM(verdict = 'reject') FROM reviews GROUP BY "
    "reviewer_agent";
constexpr std::string_view decision_counts_sql =
    "SELECT agent_id, SUM(decision IN ('approve_for_testing', 'forward')), SUM(decision = 'reject') FROM decisions "
    "WHERE subject_kind = 'hypothesis' GROUP BY agent_id";
// Tasks with neither time are left out, so the time column is not NULL in any row that `activity`
// reads.
constexpr std::string_view task_activity_sql =
    "SELECT agent_id, MAX(COALESCE(finished_at, started_at)) FROM tasks WHERE COALESCE(finished_at, started_at) IS "
    "NOT NULL GROUP BY agent_id";
// Each agent's newest event, found by stepping through the distinct agents of the agent index and taking the
// last entry of each, so the cost follows the number of agents rather than of events.
constexpr std::string_view event_activity_sql =
    "WITH RECURSIVE agents(agent) AS (SELECT MIN(agent_id) FROM events UNION ALL SELECT (SELECT MIN(agent_id) FROM "
    "events WHERE agent_id > agent) FROM agents WHERE agent IS NOT NULL) SELECT agent, (SELECT ts FROM events WHERE "
    "agent_id = agent ORDER BY id DESC LIMIT 1) FROM agents WHERE agent IS NOT NULL";

// SUM over no matching rows is NULL; it counts as zero.
StoreResult<std::int64_t> count_at(Statement const& row, int index) {
    if (row.is_null(index)) return std::int64_t{0};
    return row.integer_at(index);
}

// Shared by both activity queries; expects the agent id first and the time second.
StoreResult<std::vector<AgentActivity>> activity(Connection& db, std::string_view sql) {
    auto stmt = TRY(db.cached(sql));
    std::vector<AgentActivity> rows;
    while (TRY(stmt.step())) rows.push_back({TRY(stmt.text_at(0)), TRY(stmt.text_at(1))});
    return rows;
}

}  // namespace

StoreResult<std::vector<AgentTask>> agents_current_tasks(Connection& db) {
    auto stmt = TRY(db.cached(current_work_sql));
    std::vector<AgentTask> rows;
    std::unordered_set<std::string> seen;
    while (TRY(stmt.step())) {
        auto agent = TRY(stmt.text_at(0));
        // Insertion fails for an agent already seen, which drops its later rows. An agent with one
        // running and two waiting tasks is listed with the running one; a waiting task shows only
        // if nothing is running.
        if (!seen.insert(agent).second) continue;
        AgentTask task{std::move(agent), TRY(stmt.text("id")), TRY(stmt.text("title")),
                       TRY(decode_task_status_column(stmt)), std::nullopt};
        // For a waiting task the kind column is not even decoded, so an unknown value there cannot
        // fail the list.
        if (task.status != TaskStatus::Waiting) task.kind = TRY(decode_task_kind_column(stmt));
        rows.push_back(std::move(task));
    }
    return rows;
}

StoreResult<std::vector<AgentTask>> agents_blocked_tasks(Connection& db, std::string_view session_id) {
    auto stmt = TRY(db.cached(blocked_sql));
    TRY(stmt.bind(1, session_id));
    std::vector<AgentTask> rows;
    while (TRY(stmt.step()))
        rows.push_back({TRY(stmt.text_at(0)), TRY(stmt.text("id")), TRY(stmt.text("title")), TaskStatus::Blocked,
                        std::nullopt});
    return rows;
}

StoreResult<std::vector<AgentOutcome>> agents_last_outcomes(Connection& db, std::string_view session_id) {
    auto stmt = TRY(db.cached(last_outcome_sql));
    TRY(stmt.bind(1, session_id));
    std::vector<AgentOutcome> rows;
    while (TRY(stmt.step())) rows.push_back({TRY(stmt.text_at(0)), TRY(decode_task_status_column(stmt))});
    return rows;
}

StoreResult<std::vector<AgentTally>> agent_tallies(Connection& db, AgentTallyKind kind) {
    std::string_view sql;
    // The number of counts the query selects after the agent id; it has to match the SQL chosen
    // below.
    int columns = 3;
    switch (kind) {
        case AgentTallyKind::Tasks: sql = task_counts_sql, columns = 2; break;
        case AgentTallyKind::Hypotheses: sql = hypothesis_counts_sql; break;
        case AgentTallyKind::Reviews: sql = review_counts_sql; break;
        case AgentTallyKind::Decisions: sql = decision_counts_sql, columns = 2; break;
    }
    auto stmt = TRY(db.cached(sql));
    std::vector<AgentTally> rows;
    while (TRY(stmt.step())) {
        AgentTally tally{TRY(stmt.text_at(0)), {}};
        // Column 0 is the agent, hence the shift by one. For Tasks, columns 1 and 2 fill counts 0
        // and 1, and count 2 keeps the zero it was initialized with.
        for (int i = 0; i < columns; ++i) tally.counts[i] = TRY(count_at(stmt, i + 1));
        rows.push_back(std::move(tally));
    }
    return rows;
}

StoreResult<std::vector<AgentActivity>> agents_task_activity(Connection& db) { return activity(db, task_activity_sql); }

StoreResult<std::vector<AgentActivity>> agents_event_activity(Connection& db) { return activity(db, event_activity_sql); }

}  // namespace orvo::lab::store
