/*
 * Stores and reads tasks through a single field table, which drives the insert, the patch update
 * and the row mapping, so a column is described in one place. Insert and update write first and
 * then read the row back through find_task, so the caller gets the stored state and not its own
 * input. The cap check builds on the per-cycle count and turns its outcome into a text or nothing.
 * Failures inside the store calls travel up through TRY.
 */
#include "lab/store/tasks.h"

#include <fmt/core.h>

#include "lab/store/json_values.h"
#include "lab/store/events.h"
#include "lab/store/ids.h"
#include "common/unicode.h"

namespace orvo::lab::store {

namespace {
constexpr std::string_view find_sql = "SELECT * FROM tasks WHERE id = ?1";
// Refs are stored as given, {} when none is present.
record_fields::Codec<Refs> refs_codec() {
    // The column name handed in is ignored, because decode_refs_column picks its own column; this
    // codec therefore fits the refs field only.
    return {[](Statement const& row, std::string_view) { return decode_refs_column(row); },
            [](Refs const& refs) -> StoreResult<Value> { return Value::of(TRY(events::write_refs(refs))); },
            [](Refs const& refs) { return events::refs_value(refs); }, "object"};
}

// Tied to cost_usd in the same way. JSON has no form for NaN or infinity, so the JSON side goes
// through finite_or_null and is declared as number or null.
record_fields::Codec<double> cost_codec() {
    return {[](Statement const& row, std::string_view) { return decode_cost_column(row); },
            [](double const& v) -> StoreResult<Value> { return Value::of(v); },
            [](double const& v) { return finite_or_null(v); }, "number | null"};
}
}  // namespace

StoreResult<TaskKind> decode_task_kind_column(Statement const& row) {
    return enum_column<TaskKind>(row, "kind", task_kind_names);
}

StoreResult<TaskStatus> decode_task_status_column(Statement const& row) {
    return enum_column<TaskStatus>(row, "status", task_status_names);
}

StoreResult<double> decode_cost_column(Statement const& row) { return row.real("cost_usd"); }

// Tests whether a member is set, not its value: a patch with tool_calls = 0 writes 0, while an
// unset member leaves the column out of the update.
void put_spend(ColumnPatch& columns, SpendPatch const& patch) {
    if (patch.tool_calls) columns.set("tool_calls", Value::of(*patch.tool_calls));
    if (patch.cost_usd) columns.set("cost_usd", Value::of(*patch.cost_usd));
    if (patch.input_tokens) columns.set("input_tokens", Value::of(*patch.input_tokens));
    if (patch.output_tokens) columns.set("output_tokens", Value::of(*patch.output_tokens));
}

// Built on the first call and shared by reference afterwards. `given` marks what NewTask supplies,
// `field` what it does not. A trailing TaskPatch member makes a column changeable, so id, session,
// cycle, parent, agent, kind, creator and creation time stay fixed through update_task. The
// `patch_only` columns have no LabTask member: they can be written here, but a task read back does
// not show them.
record_fields::Table<LabTask, NewTask, TaskPatch> const& task_fields() {
    using F = record_fields::Table<LabTask, NewTask, TaskPatch>;
    using T = LabTask;
    using P = TaskPatch;
    namespace c = record_fields;
    auto const text = c::text();
    auto const optional_text = c::optional_text();
    auto const integer = c::integer();
    static F const table{{
        F::field("id", "id", &T::id, text),
        F::given("sessionId", "session_id", &T::session_id, optional_text),
        F::given("cycle", "cycle", &T::cycle, integer),
        F::given("parentId", "parent_id", &T::parent_id, optional_text),
        F::given("agentId", "agent_id", &T::agent_id, text),
        F::given("kind", "kind", &T::kind, c::enumeration<TaskKind, task_kind_names>()),
        F::given("title", "title", &T::title, text, &P::title),
        F::given("instructions", "instructions", &T::instructions, text, &P::instructions),
        F::given("refs", "refs", &T::refs, refs_codec(), &P::refs),
        F::field("status", "status", &T::status, c::enumeration<TaskStatus, task_status_names>(), &P::status),
        F::given("priority", "priority", &T::priority, integer, &P::priority),
        F::field("attempts", "attempts", &T::attempts, integer, &P::attempts),
        F::given("createdBy", "created_by", &T::created_by, optional_text),
        F::field("createdAt", "created_at", &T::created_at, text),
        F::field("startedAt", "started_at", &T::started_at, optional_text, &P::started_at),
        F::field("finishedAt", "finished_at", &T::finished_at, optional_text, &P::finished_at),
        F::field("summary", "summary", &T::summary, optional_text, &P::summary),
        F::field("outcome", "outcome", &T::outcome, optional_text, &P::outcome),
        F::field("error", "error", &T::error, optional_text, &P::error),
        F::field("toolCalls", "tool_calls", &T::tool_calls, integer, &P::tool_calls),
        F::field("costUsd", "cost_usd", &T::cost_usd, cost_codec(), &P::cost_usd),
        F::field("inputTokens", "input_tokens", &T::input_tokens, integer, &P::input_tokens),
        F::field("outputTokens", "output_tokens", &T::output_tokens, integer, &P::output_tokens),
        F::patch_only("wait_reason", &P::wait_reason, optional_text),
        F::patch_only("wait_until", &P::wait_until, optional_text),
        F::patch_only("claude_session_id", &P::claude_session_id, optional_text),
        F::patch_only("next_steps", &P::next_steps, optional_text),
    }};
    return table;
}

StoreResult<LabTask> map_task_row(Statement const& row) { return record_fields::read_row(row, task_fields()); }

StoreResult<std::vector<LabTask>> collect_tasks(Statement& rows) { return record_fields::read_rows(rows, task_fields()); }

StoreResult<LabTask> insert_task(LabStore& store, NewTask task) {
    // The statement text depends on nothing in the task, so it is built once. Status is a literal
    // in the SQL: a new task starts queued whatever the caller gives.
    static std::string const sql = record_fields::insert_sql(
        "tasks", {"id"}, task_fields(),
        {{"status", "'queued'"}, {"created_at", std::nullopt}, {"updated_at", std::nullopt}});
    // Trimming comes before the check, so a title of blanks is refused and "  Plan " is stored as
    // "Plan".
    task.title = std::string(unicode::trim_view(task.title));
    if (task.title.empty()) return LabStoreError::coded(codes::invalid_input, "A task needs a title.");
    auto id = TRY(record_fields::insert(store, sql, "TSK", task, task_fields()));
    auto found = TRY(find_task(store, id));
    if (!found) return LabStoreError::not_found(fmt::format("Task {}", id));
    // Dereferencing the optional gives an lvalue, which return would copy; the move hands over the
    // strings instead.
    return std::move(*found);
}

// A missing row is an empty optional and not an error; insert_task and update_task turn it into
// not found themselves.
StoreResult<std::optional<LabTask>> find_task(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().cached(find_sql));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return std::optional<LabTask>{};
    return std::optional<LabTask>(TRY(map_task_row(stmt)));
}

StoreResult<std::vector<LabTask>> list_child_tasks(LabStore& store, std::string_view parent_id) {
    // SQLite promises no row order without ORDER BY; rowid keeps the list stable between calls.
    auto stmt = TRY(store.db().cached("SELECT * FROM tasks WHERE parent_id = ?1 ORDER BY rowid"));
    TRY(stmt.bind(1, parent_id));
    return collect_tasks(stmt);
}

StoreResult<std::int64_t> count_cycle_tasks(LabStore& store, std::string_view session_id, std::int64_t cycle) {
    auto stmt = TRY(store.db().prepare("SELECT COUNT(*) FROM tasks WHERE session_id = ?1 AND cycle = ?2"));
    TRY(stmt.bind_all(session_id, cycle));
    // COUNT without GROUP BY yields one row even when nothing matches, so an empty cycle gives 0
    // and a missing row can only be reported as an error.
    if (!TRY(stmt.step())) return LabStoreError::sqlite("the count returned no row", 21);
    return stmt.integer_at(0);
}

// An empty result means another task may be added. With a cap of 5, a count of 4 passes and 5 is
// refused. A failed count also comes back as text, so a caller that stops on any text does not
// plan past a cap it could not check.
std::optional<std::string> check_cycle_task_cap(LabStore& store, std::string_view session_id, std::int64_t cycle,
                                                std::int64_t cap) {
    auto count = count_cycle_tasks(store, session_id, cycle);
    if (!count) return count.error().fmt();
    if (*count < cap) return std::nullopt;
    return fmt::format("Cycle {} already has {} tasks (the cap is {}); plan the rest for the next cycle.", cycle,
                       *count, cap);
}

// The index of the matching name is cast to the enum, so task_kind_names must keep the order of
// TaskKind. The match is exact and case-sensitive; "plan" gives index 0, Plan, and unknown text
// gives nothing.
std::optional<TaskKind> parse_task_kind(std::string_view text) {
    for (std::size_t i = 0; i < std::size(task_kind_names); ++i)
        if (task_kind_names[i] == text) return static_cast<TaskKind>(i);
    return std::nullopt;
}

nlohmann::json task_status_name(TaskStatus status) { return std::string(status_text(status)); }

// Two passes make "manage" win wherever it stands: {"hypothesis", "manage"} gives Manage. An empty
// list, or one with neither, gives Data.
TaskKind default_task_kind(std::vector<std::string> const& profiles) {
    for (auto const& p : profiles)
        if (p == "manage") return TaskKind::Manage;
    for (auto const& p : profiles)
        if (p == "hypothesis") return TaskKind::Research;
    return TaskKind::Data;
}

StoreResult<LabTask> update_task(LabStore& store, std::string_view id, TaskPatch const& patch) {
    // A false result is taken as no row with this id, apart from a database failure, which TRY
    // returns before this.
    if (!TRY(record_fields::update(store, "tasks", id, patch, task_fields())))
        return LabStoreError::not_found(fmt::format("Task {}", id));
    auto found = TRY(find_task(store, id));
    if (!found) return LabStoreError::not_found(fmt::format("Task {}", id));
    return std::move(*found);
}

}  // namespace orvo::lab::store
