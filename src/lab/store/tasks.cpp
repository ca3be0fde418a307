#include "lab/store/tasks.h"

#include <fmt/core.h>

#include "lab/store/events.h"
#include "lab/store/ids.h"
#include "common/unicode.h"

namespace orvo::lab::store {

namespace {
constexpr std::string_view find_sql = "SELECT * FROM tasks WHERE id = ?1";
constexpr std::string_view insert_sql =
    "INSERT INTO tasks (id, session_id, cycle, parent_id, agent_id, kind, title, instructions, refs, status,\n"
    "                   priority, created_by, created_at, updated_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'queued', ?10, ?11, ?12, ?12)";

template <class T>
void put(ColumnPatch& patch, Ident column, Nullable<T> const& field) {
    if (field) patch.set(column, *field ? Value::of(**field) : Value::null());
}
}  // namespace

StoreResult<TaskKind> decode_task_kind_column(Statement const& row) {
    return enum_column<TaskKind>(row, "kind", task_kind_names);
}

StoreResult<TaskStatus> decode_task_status_column(Statement const& row) {
    return enum_column<TaskStatus>(row, "status", task_status_names);
}

StoreResult<double> decode_cost_column(Statement const& row) { return row.real("cost_usd"); }

StoreResult<LabTask> map_task_row(Statement const& row) {
    LabTask t;
    t.id = TRY(row.text("id"));
    t.session_id = TRY(row.optional_text("session_id"));
    t.cycle = TRY(row.integer("cycle"));
    t.parent_id = TRY(row.optional_text("parent_id"));
    t.agent_id = TRY(row.text("agent_id"));
    t.kind = TRY(decode_task_kind_column(row));
    t.title = TRY(row.text("title"));
    t.instructions = TRY(row.text("instructions"));
    t.refs = TRY(decode_refs_column(row));
    t.status = TRY(decode_task_status_column(row));
    t.priority = TRY(row.integer("priority"));
    t.attempts = TRY(row.integer("attempts"));
    t.created_by = TRY(row.optional_text("created_by"));
    t.created_at = TRY(row.text("created_at"));
    t.started_at = TRY(row.optional_text("started_at"));
    t.finished_at = TRY(row.optional_text("finished_at"));
    t.summary = TRY(row.optional_text("summary"));
    t.outcome = TRY(row.optional_text("outcome"));
    t.error = TRY(row.optional_text("error"));
    t.tool_calls = TRY(row.integer("tool_calls"));
    t.cost_usd = TRY(decode_cost_column(row));
    t.input_tokens = TRY(row.integer("input_tokens"));
    t.output_tokens = TRY(row.integer("output_tokens"));
    return t;
}

StoreResult<std::vector<LabTask>> collect_tasks(Statement& rows) {
    std::vector<LabTask> out;
    while (TRY(rows.step())) out.push_back(TRY(map_task_row(rows)));
    return out;
}

StoreResult<LabTask> insert_task(LabStore& store, NewTask task) {
    auto title = std::string(unicode::trim_view(task.title));
    if (title.empty()) return LabStoreError::coded(codes::invalid_input, "A task needs a title.");
    auto id = TRY(next_id(store, "TSK"));
    auto now = store.now_text();
    auto refs = TRY(events::write_refs(task.refs));
    {
        auto stmt = TRY(store.db().cached(insert_sql));
        TRY(stmt.bind_all(id, task.session_id, task.cycle, task.parent_id, task.agent_id, kind_text(task.kind), title,
                          task.instructions, refs, task.priority, task.created_by, now));
        TRY(stmt.execute());
    }
    auto found = TRY(find_task(store, id));
    if (!found) return LabStoreError::not_found(fmt::format("Task {}", id));
    return std::move(*found);
}

StoreResult<std::optional<LabTask>> find_task(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().cached(find_sql));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return std::optional<LabTask>{};
    return std::optional<LabTask>(TRY(map_task_row(stmt)));
}

StoreResult<std::vector<LabTask>> list_child_tasks(LabStore& store, std::string_view parent_id) {
    auto stmt = TRY(store.db().cached("SELECT * FROM tasks WHERE parent_id = ?1 ORDER BY rowid"));
    TRY(stmt.bind(1, parent_id));
    return collect_tasks(stmt);
}

StoreResult<std::int64_t> count_cycle_tasks(LabStore& store, std::string_view session_id, std::int64_t cycle) {
    auto stmt = TRY(store.db().prepare("SELECT COUNT(*) FROM tasks WHERE session_id = ?1 AND cycle = ?2"));
    TRY(stmt.bind_all(session_id, cycle));
    if (!TRY(stmt.step())) return LabStoreError::sqlite("the count returned no row", 21);
    return stmt.integer_at(0);
}

std::optional<std::string> check_cycle_task_cap(LabStore& store, std::string_view session_id, std::int64_t cycle,
                                                std::int64_t cap) {
    auto count = count_cycle_tasks(store, session_id, cycle);
    if (!count) return count.error().fmt();
    if (*count < cap) return std::nullopt;
    return fmt::format("Cycle {} already has {} tasks (the cap is {}); plan the rest for the next cycle.", cycle,
                       *count, cap);
}

std::optional<TaskKind> parse_task_kind(std::string_view text) {
    for (std::size_t i = 0; i < std::size(task_kind_names); ++i)
        if (task_kind_names[i] == text) return static_cast<TaskKind>(i);
    return std::nullopt;
}

nlohmann::json task_status_name(TaskStatus status) { return std::string(status_text(status)); }

TaskKind default_task_kind(std::vector<std::string> const& profiles) {
    for (auto const& p : profiles)
        if (p == "manage") return TaskKind::Manage;
    for (auto const& p : profiles)
        if (p == "hypothesis") return TaskKind::Research;
    return TaskKind::Data;
}

StoreResult<LabTask> update_task(LabStore& store, std::string_view id, TaskPatch const& patch) {
    ColumnPatch columns;
    if (patch.status) columns.set("status", Value::of(std::string(status_text(*patch.status))));
    if (patch.title) columns.set("title", Value::of(*patch.title));
    if (patch.instructions) columns.set("instructions", Value::of(*patch.instructions));
    if (patch.priority) columns.set("priority", Value::of(*patch.priority));
    if (patch.attempts) columns.set("attempts", Value::of(*patch.attempts));
    put(columns, "started_at", patch.started_at);
    put(columns, "finished_at", patch.finished_at);
    put(columns, "summary", patch.summary);
    put(columns, "outcome", patch.outcome);
    put(columns, "error", patch.error);
    if (patch.tool_calls) columns.set("tool_calls", Value::of(*patch.tool_calls));
    if (patch.cost_usd) columns.set("cost_usd", Value::of(*patch.cost_usd));
    if (patch.input_tokens) columns.set("input_tokens", Value::of(*patch.input_tokens));
    if (patch.output_tokens) columns.set("output_tokens", Value::of(*patch.output_tokens));
    put(columns, "wait_reason", patch.wait_reason);
    put(columns, "wait_until", patch.wait_until);
    put(columns, "claude_session_id", patch.claude_session_id);
    put(columns, "next_steps", patch.next_steps);
    if (patch.refs) columns.set("refs", Value::of(TRY(events::write_refs(*patch.refs))));
    if (!columns.empty()) {
        columns.set("updated_at", Value::of(store.now_text()));
        if (TRY(update_columns_by_id(store.db(), columns, "tasks", id)) == 0)
            return LabStoreError::not_found(fmt::format("Task {}", id));
    }
    auto found = TRY(find_task(store, id));
    if (!found) return LabStoreError::not_found(fmt::format("Task {}", id));
    return std::move(*found);
}

}  // namespace orvo::lab::store
