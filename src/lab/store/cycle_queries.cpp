/*
 * Moves a session's tasks, and the backtests and runs beside them, through their states in the
 * store's database, and holds the lists and counts read around those moves. A task is claimed from
 * queued to running, may have its result written on the row while still running, and is then ended
 * or put back in the queue. The functions share no state but the store, and `TRY` hands a failure
 * straight back to the caller. Work whose check and write must agree, such as opening a session or
 * requeueing its tasks, runs inside `atomic`.
 */
#include "lab/store/cycle_queries.h"

#include <fmt/core.h>

#include "common/log.h"
#include "common/unicode.h"
#include "lab/store/backtests.h"
#include "lab/store/ids.h"
#include "lab/store/query.h"

namespace orvo::lab::store {

// The text depends on how many statuses are asked for: two of them with a session give `IN (?, ?)
// AND session_id = ?`. With no statuses it becomes `IN ()`, which SQLite accepts and which matches
// no row.
StoreResult<std::vector<LabTask>> list_tasks_by_status(LabStore& store, std::optional<std::string_view> session_id,
                                                       std::vector<TaskStatus> const& statuses) {
    // Only a count of placeholders enters the text.
    std::string sql = "SELECT * FROM tasks WHERE status IN (";
    for (std::size_t i = 0; i < statuses.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
    if (session_id) sql += " AND session_id = ?";
    sql += " ORDER BY rowid";
    auto stmt = TRY(store.db().cached(sql));
    // Plain `?` marks are numbered from left to right starting at 1, so values must be bound in
    // the order the text was built: the statuses first, the session last. Two statuses take 1 and
    // 2, and the session takes 3.
    int index = 0;
    for (auto status : statuses) TRY(stmt.bind(++index, status_text(status)));
    if (session_id) TRY(stmt.bind(++index, *session_id));
    return collect_tasks(stmt);
}

// Higher priority comes first and the lower rowid wins a tie. Queued tasks past the limit are left
// out of this answer and stay queued.
StoreResult<std::vector<QueuedTask>> queued_tasks(LabStore& store, std::string_view session_id) {
    auto stmt = TRY(store.db().cached(
        "SELECT * FROM tasks WHERE status = 'queued' AND session_id = ? ORDER BY priority DESC, rowid LIMIT 1000"));
    TRY(stmt.bind(1, session_id));
    // Only what the plan reads of each row: up to 1,000 of them every cycle, so the rest is left unmapped.
    std::vector<QueuedTask> out;
    while (TRY(stmt.step()))
        out.push_back({TRY(stmt.text("id")), TRY(stmt.text("agent_id")), TRY(decode_task_kind_column(stmt))});
    return out;
}

// The test on `queued` makes the claim conditional: the count is 1 when the task was taken and 0
// when it was no longer queued, so the caller must look at it. Clearing summary and outcome
// matters, because `kept_finish` reads a running row that has both as finished; leftovers of an
// earlier attempt would pass for the result of this one.
StoreResult<std::int64_t> claim_queued_task(LabStore& store, std::string_view task_id, std::string_view now) {
    auto mark = TRY(store.db().cached("UPDATE tasks SET status = 'running', attempts = attempts + 1, started_at = ?2,\n"
                                      "finished_at = NULL, error = NULL, wait_reason = NULL, wait_until = NULL,\n"
                                      "summary = NULL, outcome = NULL, next_steps = NULL, updated_at = ?2\n"
                                      "WHERE id = ?1 AND status = 'queued'"));
    TRY(mark.bind_all(task_id, now));
    return mark.execute();
}

// Writes the result but leaves the status at running, for `kept_finish` to find later. False means
// the task was not running and nothing was written. A second call replaces the first completely:
// without next steps the column is set to NULL, not left as it was.
StoreResult<bool> keep_task_finish(LabStore& store, std::string_view task_id, std::string_view summary,
                                   std::string_view outcome, std::optional<std::string> const& next_steps) {
    auto stmt = TRY(store.db().cached("UPDATE tasks SET summary = ?2, outcome = ?3, next_steps = ?4, updated_at = ?5\n"
                                      "WHERE id = ?1 AND status = 'running'"));
    TRY(stmt.bind_all(task_id, summary, outcome, next_steps ? Value::of(*next_steps) : Value::null(),
                      store.now_text()));
    return TRY(stmt.execute()) > 0;
}

std::optional<KeptFinish> kept_finish(TaskRow const& row) {
    auto const& task = row.task;
    // Summary and outcome must both be present; next steps may be absent. Once a task is requeued
    // it is no longer running, so a kept finish has to be read before that.
    if (task.status != TaskStatus::Running || !task.outcome || !task.summary) return std::nullopt;
    return KeptFinish{*task.summary, *task.outcome, row.next_steps};
}

StoreResult<std::vector<LabRun>> running_runs(LabStore& store) {
    auto stmt = TRY(store.db().cached("SELECT * FROM runs WHERE status = 'running' ORDER BY rowid"));
    return collect_runs(stmt);
}

StoreResult<std::vector<std::string>> running_experiment_ids(LabStore& store) {
    auto stmt = TRY(store.db().cached("SELECT * FROM experiments WHERE status = 'running' ORDER BY rowid"));
    std::vector<std::string> ids;
    while (TRY(stmt.step())) ids.push_back(TRY(stmt.text("id")));
    return ids;
}

// The rows come in no promised order. The id is read by position, so it must stay the first column
// of the select.
StoreResult<std::vector<std::string>> running_backtest_ids(LabStore& store) {
    auto stmt = TRY(store.db().cached("SELECT id FROM backtests WHERE status = 'running'"));
    std::vector<std::string> ids;
    while (TRY(stmt.step())) ids.push_back(TRY(stmt.text_at(0)));
    return ids;
}

// A row still marked running is all this goes by; it cannot tell a live backtest from an
// interrupted one, so it belongs at a point where none is being worked on. The ids are gathered
// before the first update, since the updates change the very status the select filters on.
StoreResult<std::vector<std::string>> close_interrupted_backtests(LabStore& store, std::string const& now) {
    auto ids = TRY(running_backtest_ids(store));
    for (auto const& id : ids) {
        BacktestPatch patch;
        patch.status = BacktestStatus::Failed;
        patch.error = std::optional<std::string>(std::string(closed_by_restart));
        patch.finished_at = std::optional<std::string>(now);
        TRY(update_backtest(store, id, patch));
    }
    return ids;
}

// Touches queued tasks only; a running task of the session keeps its status. The answer is the
// number cancelled, 0 when the queue was empty.
StoreResult<std::int64_t> cancel_queued_tasks(LabStore& store, std::string_view session_id, std::string_view error) {
    auto stmt = TRY(store.db().prepare(
        "UPDATE tasks SET status = 'cancelled', finished_at = ?2, error = ?3, updated_at = ?2\n"
        "             WHERE session_id = ?1 AND status = 'queued'"));
    TRY(stmt.bind_all(session_id, store.now_text(), error));
    return stmt.execute();
}

// Neither the task's current status nor the new one is checked here, and the finish time is set in
// every case, so callers must pass a status that really ends a task.
StoreResult<LabTask> end_task(LabStore& store, std::string_view task_id, TaskStatus status,
                              std::optional<std::string> summary, std::optional<std::string> outcome,
                              std::optional<std::string> error) {
    TaskPatch patch;
    patch.status = status;
    patch.finished_at = std::optional<std::string>(store.now_text());
    if (summary) patch.summary = std::optional<std::string>(std::move(*summary));
    if (outcome) patch.outcome = std::optional<std::string>(std::move(*outcome));
    if (error) patch.error = std::optional<std::string>(std::move(*error));
    return update_task(store, task_id, patch);
}

// The extra columns are read from the same stepped row as the task itself, so both halves describe
// one moment. An unknown id is a not-found error, not an empty answer.
StoreResult<TaskRow> get_task_row(LabStore& store, std::string_view task_id) {
    auto stmt = TRY(store.db().prepare("SELECT * FROM tasks WHERE id = ?1"));
    TRY(stmt.bind(1, task_id));
    if (!TRY(stmt.step())) return LabStoreError::not_found(fmt::format("Task {}", task_id));
    TaskRow row;
    row.task = TRY(map_task_row(stmt));
    row.wait_reason = TRY(decode_wait_reason_column(stmt));
    row.wait_until = TRY(stmt.optional_text("wait_until"));
    row.claude_session_id = TRY(stmt.optional_text("claude_session_id"));
    row.next_steps = TRY(stmt.optional_text("next_steps"));
    row.updated_at = TRY(stmt.text("updated_at"));
    return row;
}

namespace {
// A status not named here counts as active, and a session holding one is subject to the
// one-at-a-time rule in `create_session`.
bool is_terminal(SessionStatus status) {
    return status == SessionStatus::Completed || status == SessionStatus::Stopped || status == SessionStatus::Failed;
}
}  // namespace

StoreResult<LabSession> create_session(LabStore& store, NewSession const& session) {
    if (session.duration_secs < 1)
        return LabStoreError::coded(codes::invalid_input, "A session needs a positive duration.");
    // The look for an active session, the new id and the insert belong in one step: taken apart,
    // another session could start between the look and the insert.
    return atomic(store.db(), [&]() -> StoreResult<LabSession> {
        // A session created already in a final status skips the check, so it can be recorded while
        // another one is active.
        if (!is_terminal(session.status)) {
            auto active = TRY(list_active_sessions(store));
            if (!active.empty())
                return LabStoreError::coded(
                    codes::session_active,
                    fmt::format("Session {} is still {} — only one research session can run at a time.",
                                active.front().id, status_text(active.front().status)));
        }
        auto id = TRY(next_id(store, "SES"));
        auto insert = TRY(store.db().prepare(
            "INSERT INTO sessions (id, name, mission_id, duration, duration_secs, status, created_at,\n"
            "                     model, claude_mode, active_manager, updated_at)\n"
            "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?7)"));
        // Ten values fill eleven columns, because `?7` serves as both creation and update time. Of
        // the API key only its presence is recorded, as the mode.
        TRY(insert.bind_all(id, std::string(unicode::trim_view(session.name)), session.mission_id,
                            session_length_names[static_cast<int>(session.duration)], session.duration_secs,
                            status_text(session.status), store.now_text(), session.model,
                            session.api_key ? "apiKey" : "subscription", session.active_manager));
        TRY(insert.execute());
        auto created = TRY(get_session(store, id));
        if (!created) return LabStoreError::not_found(fmt::format("Session {}", id));
        return std::move(*created);
    });
}

// The attempt count is left alone, so an interrupted attempt still counts: claimed once it is 1,
// requeued it stays 1, claimed again it is 2. Summary and outcome also stay on the row until the
// next claim clears them. The update matches by id alone and relies on the list having been read
// within the same `atomic` step.
StoreResult<std::vector<std::string>> requeue_running_tasks(LabStore& store, std::string_view session_id) {
    return atomic(store.db(), [&]() -> StoreResult<std::vector<std::string>> {
        auto running = TRY(list_tasks_by_status(store, session_id, {TaskStatus::Running}));
        std::vector<std::string> ids;
        auto now = store.now_text();
        for (auto const& task : running) {
            auto stmt = TRY(store.db().cached(
                "UPDATE tasks SET status = 'queued', wait_reason = NULL, wait_until = NULL, updated_at = ?2\n"
                "                     WHERE id = ?1"));
            TRY(stmt.bind_all(task.id, now));
            TRY(stmt.execute());
            ids.push_back(task.id);
        }
        return ids;
    });
}

// Each statement takes the session as `?1` and the start time as `?2`, inclusive, which is what
// `count_since` binds. Times are compared as stored, so the start must be in the same text form as
// the columns. Experiments and backtests go by creation: one created before the start and done
// after it is not counted. Strategies go by last update, so an older one counts again once
// changed.
std::array<std::string_view, 8> const cycle_record_statements = {
    "SELECT COUNT(*) FROM hypotheses WHERE session_id = ?1 AND created_at >= ?2",
    "SELECT COUNT(*) FROM reviews WHERE session_id = ?1 AND created_at >= ?2",
    "SELECT COUNT(*) FROM experiments WHERE session_id = ?1 AND status = 'done' AND created_at >= ?2",
    "SELECT COUNT(*) FROM decisions WHERE session_id = ?1 AND created_at >= ?2",
    "SELECT COUNT(*) FROM kb_entries WHERE session_id = ?1 AND created_at >= ?2\n"
    "             AND kind NOT IN ('summary', 'report')",
    "SELECT COUNT(*) FROM strategies WHERE session_id = ?1 AND updated_at >= ?2",
    "SELECT COUNT(*) FROM backtests WHERE session_id = ?1 AND status = 'done' AND created_at >= ?2",
    "SELECT COUNT(*) FROM audits WHERE session_id = ?1 AND submitted_at IS NOT NULL AND submitted_at >= ?2",
};

StoreResult<std::int64_t> count_since(LabStore& store, std::string_view session_id, std::string_view since,
                                      std::string_view statement) {
    auto stmt = TRY(store.db().prepare(statement));
    TRY(stmt.bind_all(session_id, since));
    // `COUNT(*)` gives a row even when nothing matches, so an empty result arrives as 0 and not
    // through this error.
    if (!TRY(stmt.step())) return LabStoreError::sqlite("the count returned no row", 101);
    return stmt.integer_at(0);
}

StoreResult<std::int64_t> clear_carry_over(LabStore& store) {
    auto stmt = TRY(store.db().prepare("DELETE FROM meta WHERE key = ?1"));
    TRY(stmt.bind(1, carry_over_key));
    return stmt.execute();
}

// Steps the statement to its end, so the caller must have bound its parameters first.
StoreResult<std::vector<LabRun>> collect_runs(Statement& rows) {
    std::vector<LabRun> out;
    while (TRY(rows.step())) out.push_back(TRY(run_from_row(rows)));
    return out;
}

StoreResult<std::vector<LabRun>> list_task_runs(LabStore& store, std::string_view task_id) {
    auto stmt = TRY(store.db().cached("SELECT * FROM runs WHERE task_id = ?1 ORDER BY attempt, rowid"));
    TRY(stmt.bind(1, task_id));
    return collect_runs(stmt);
}

StoreResult<std::vector<Hypothesis>> query_hypotheses(LabStore& store, HypothesisQuery const& query) {
    QueryFilter filter;
    if (query.status) filter.add("h.status = ?", {std::string(status_text(*query.status))});
    // The clause has two placeholders, so the same agent is passed twice; either role, author or
    // critic, is enough to match.
    if (query.agent_id) filter.add("(h.author_agent = ? OR h.critic_agent = ?)", {*query.agent_id, *query.agent_id});
    // Column names are plain identifiers; at the outer level they can only mean the hypothesis's own.
    if (query.search) text_search_filter(filter, {"h.id", "h.title", "h.signal_name", "h.rationale"}, *query.search);
    // The condition for an open objection is inserted into both counts through `{0}`, so critical
    // and major objections are judged open by the same rule. It sits inside subqueries where the
    // objections are named `o`.
    std::string sql = fmt::format(
        "SELECT h.*,\n"
        "            (SELECT COUNT(*) FROM objections o WHERE o.hypothesis_id = h.id\n"
        "                AND o.severity = 'critical' AND {0}) AS open_critical,\n"
        "            (SELECT COUNT(*) FROM objections o WHERE o.hypothesis_id = h.id\n"
        "                AND o.severity = 'major' AND {0}) AS open_major\n"
        "         FROM hypotheses h",
        open_objection_sql);
    sql += filter.where_clause();
    sql += fmt::format(" ORDER BY h.updated_at DESC, h.rowid DESC LIMIT {}", list_limit(query.limit));
    auto stmt = TRY(store.db().cached(sql));
    TRY(filter.bind(stmt));
    return collect_hypotheses(stmt);
}

StoreResult<std::vector<Strategy>> list_strategies(LabStore& store) {
    static std::string const sql = std::string(strategy_select) + " ORDER BY s.updated_at DESC, s.rowid DESC";
    auto stmt = TRY(store.db().cached(sql));
    return record_fields::read_rows(stmt, strategy_fields());
}

StoreResult<Strategy> update_strategy_status(LabStore& store, std::string_view id, StrategyPatch const& patch) {
    ColumnPatch columns;
    if (patch.name) columns.set("name", Value::of(std::string(unicode::trim_view(*patch.name))));
    if (patch.status) columns.set("status", Value::of(std::string(status_text(*patch.status))));
    if (patch.holdout_ready) columns.set("holdout_ready", Value::of(static_cast<std::int64_t>(*patch.holdout_ready)));
    if (patch.best_backtest_id) columns.set("best_backtest_id", Value::of(*patch.best_backtest_id));
    // An empty patch writes nothing and leaves the update time alone. That time orders
    // `list_strategies` and decides which strategies the cycle counts include, so setting it
    // without a change would show an untouched strategy as recent work.
    if (!columns.empty()) {
        columns.set("updated_at", Value::of(store.now_text()));
        if (TRY(update_columns_by_id(store.db(), columns, "strategies", id)) == 0)
            return LabStoreError::not_found(fmt::format("Strategy {}", id));
    }
    // Reading the row back gives the caller its stored form, and also catches an unknown id when
    // the patch was empty and no update ran.
    auto found = TRY(find_strategy(store, id));
    if (!found) return LabStoreError::not_found(fmt::format("Strategy {}", id));
    return std::move(*found);
}

}  // namespace orvo::lab::store
