/*
 * Reads and writes agent runs and adds their spend to the owning task. insert_running_run creates
 * the row, update_run later fills in what has become known and reads the row back through get_run,
 * and run_from_row turns a row into a LabRun. Adding to the task's totals is a separate step:
 * update_run changes the run's own numbers only, so a caller that wants both calls add_task_usage
 * too.
 */
#include "lab/store/runs.h"

#include <fmt/core.h>

namespace orvo::lab::store {

namespace {
// The outer optional says whether the patch touches the column, the inner one whether it gets a
// value. For exit_code, an empty field leaves the column alone, a field holding an empty optional
// writes NULL, and a field holding 0 writes 0.
template <class T>
void put(ColumnPatch& patch, Ident column, Nullable<T> const& field) {
    if (field) patch.set(column, *field ? Value::of(**field) : Value::null());
}
}  // namespace

// Columns are looked up by name, so their order in SELECT * does not matter; the first one that
// cannot be read ends the conversion with its error.
StoreResult<LabRun> run_from_row(Statement const& row) {
    LabRun r;
    r.id = TRY(row.text("id"));
    r.task_id = TRY(row.text("task_id"));
    r.session_id = TRY(row.optional_text("session_id"));
    r.agent_id = TRY(row.text("agent_id"));
    r.attempt = TRY(row.integer("attempt"));
    r.status = TRY(row.text("status"));
    r.model = TRY(row.optional_text("model"));
    r.effort = TRY(row.optional_text("effort"));
    r.claude_session_id = TRY(row.optional_text("claude_session_id"));
    r.api_key_source = TRY(row.optional_text("api_key_source"));
    r.workdir = TRY(row.optional_text("workdir"));
    r.started_at = TRY(row.text("started_at"));
    r.finished_at = TRY(row.optional_text("finished_at"));
    r.exit_code = TRY(row.optional_integer("exit_code"));
    r.outcome = TRY(row.optional_text("outcome"));
    r.error = TRY(row.optional_text("error"));
    r.tool_calls = TRY(row.integer("tool_calls"));
    r.cost_usd = TRY(decode_cost_column(row));
    r.input_tokens = TRY(row.integer("input_tokens"));
    r.output_tokens = TRY(row.integer("output_tokens"));
    r.duration_ms = TRY(row.optional_integer("duration_ms"));
    r.mcp_servers = TRY(optional_json_column<nlohmann::json>(row, "mcp_servers"));
    r.updated_at = TRY(row.text("updated_at"));
    return r;
}

StoreResult<LabRun> get_run(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare("SELECT * FROM runs WHERE id = ?1"));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return LabStoreError::not_found(fmt::format("Run {}", id));
    return run_from_row(stmt);
}

StoreResult<LabRun> update_run(LabStore& store, std::string_view id, RunPatch const& patch) {
    ColumnPatch columns;
    if (patch.status) columns.set("status", Value::of(*patch.status));
    put(columns, "claude_session_id", patch.claude_session_id);
    put(columns, "api_key_source", patch.api_key_source);
    put(columns, "finished_at", patch.finished_at);
    put(columns, "exit_code", patch.exit_code);
    put(columns, "outcome", patch.outcome);
    put(columns, "error", patch.error);
    put_spend(columns, patch);
    put(columns, "duration_ms", patch.duration_ms);
    // A document that fails to become compact JSON returns from here, before the row is touched.
    if (patch.mcp_servers)
        columns.set("mcp_servers", *patch.mcp_servers ? Value::of(TRY(compact_json(**patch.mcp_servers))) : Value::null());
    // Has to come before updated_at is set, or no patch would ever count as empty; an empty one is
    // a plain read and leaves the row's time as it was.
    if (columns.empty()) return get_run(store, id);
    columns.set("updated_at", Value::of(store.now_text()));
    if (TRY(update_columns_by_id(store.db(), columns, "runs", id)) == 0)
        return LabStoreError::not_found(fmt::format("Run {}", id));
    return get_run(store, id);
}

// Columns left out of the INSERT rely on the table: tool calls, cost and tokens start at 0, and
// api_key_source and the result columns at NULL.
StoreResult<void> insert_running_run(LabStore& store, NewRun const& run, std::string_view now) {
    auto statement = TRY(store.db().cached(
        "INSERT INTO runs (id, task_id, session_id, agent_id, attempt, status, model, effort,\n"
        "                 claude_session_id, workdir, started_at, updated_at)\n"
        "             VALUES (?1, ?2, ?3, ?4, ?5, 'running', ?6, ?7, ?8, ?9, ?10, ?10)"));
    // The order must match ?1 to ?10; now is ?10, which fills both started_at and updated_at.
    TRY(statement.bind_all(run.id, run.task_id, run.session_id, run.agent_id, run.attempt, run.model, run.effort,
                           run.claude_session_id, run.workdir, now));
    TRY(statement.execute());
    return {};
}

StoreResult<std::int64_t> add_task_usage(LabStore& store, std::string_view task_id, TaskUsage const& usage) {
    // The sums are made inside the UPDATE, with no earlier read: a task at 5 tool calls given a
    // usage of 3 ends at 8. Passing the same usage twice counts it twice.
    auto statement = TRY(store.db().cached(
        "UPDATE tasks SET tool_calls = tool_calls + ?2, cost_usd = cost_usd + ?3,\n"
        "                 input_tokens = input_tokens + ?4, output_tokens = output_tokens + ?5, updated_at = ?6\n"
        "             WHERE id = ?1"));
    TRY(statement.bind_all(task_id, usage.tool_calls, usage.cost_usd, usage.input_tokens, usage.output_tokens,
                           store.now_text()));
    return statement.execute();
}

}  // namespace orvo::lab::store
