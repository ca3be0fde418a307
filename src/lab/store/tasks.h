// Lab tasks in `tasks`: the records and their kind and status, the insert, look-ups, the row mapper and
// collector, the per-cycle count with its cap check, and the task patch writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/store/refs.h"
#include "lab/store/record_fields.h"
#include "lab/store/store.h"

namespace orvo::lab::store {

enum class TaskKind { Plan, Manage, Research, Critique, Revision, DeptReview, ChiefReview, Backtest, Audit, Report, Data };
inline constexpr std::string_view task_kind_names[] = {"plan",     "manage",      "research",     "critique",
                                                       "revision", "dept_review", "chief_review", "backtest",
                                                       "audit",    "report",      "data"};
enum class TaskStatus { Queued, Running, Waiting, Done, Failed, Cancelled, Blocked };
inline constexpr std::string_view task_status_names[] = {"queued", "running",   "waiting", "done",
                                                         "failed", "cancelled", "blocked"};

inline std::string_view kind_text(TaskKind kind) { return task_kind_names[static_cast<int>(kind)]; }
inline std::string_view status_text(TaskStatus status) { return task_status_names[static_cast<int>(status)]; }

// A field of a patch that may also be set to NULL: unset, set to nothing, or set to a value.
template <class T>
using Nullable = std::optional<std::optional<T>>;

// What a task's runs spent: kept per run and summed on the task.
struct Spend {
    std::int64_t tool_calls = 0;
    double cost_usd = 0;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
};

// A change of what was spent; each set member is written.
struct SpendPatch {
    std::optional<std::int64_t> tool_calls;
    std::optional<double> cost_usd;
    std::optional<std::int64_t> input_tokens;
    std::optional<std::int64_t> output_tokens;
};

struct NewTask {
    std::string agent_id;
    std::string title;
    std::string instructions;
    std::optional<std::string> session_id;
    std::optional<std::string> parent_id;
    Refs refs;
    std::optional<std::string> created_by;
    std::int64_t cycle = 0;
    std::int64_t priority = 0;
    TaskKind kind = TaskKind::Plan;
};

// The stored task: what its planner gave, with how it ran.
struct LabTask : NewTask, Spend {
    std::string id;
    TaskStatus status = TaskStatus::Queued;
    std::int64_t attempts = 0;
    std::string created_at;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    std::optional<std::string> summary;
    std::optional<std::string> outcome;
    std::optional<std::string> error;
};

struct TaskPatch : SpendPatch {
    std::optional<TaskStatus> status;
    std::optional<std::string> title;
    std::optional<std::string> instructions;
    std::optional<std::int64_t> priority;
    std::optional<std::int64_t> attempts;
    Nullable<std::string> started_at;
    Nullable<std::string> finished_at;
    Nullable<std::string> summary;
    Nullable<std::string> outcome;
    Nullable<std::string> error;
    Nullable<std::string> wait_reason;
    Nullable<std::string> wait_until;
    Nullable<std::string> claude_session_id;
    Nullable<std::string> next_steps;
    std::optional<Refs> refs;
};

StoreResult<LabTask> insert_task(LabStore& store, NewTask task);
StoreResult<std::optional<LabTask>> find_task(LabStore& store, std::string_view id);
StoreResult<std::vector<LabTask>> list_child_tasks(LabStore& store, std::string_view parent_id);
// Every row of a started query over all columns of `tasks`.
StoreResult<std::vector<LabTask>> collect_tasks(Statement& rows);
StoreResult<LabTask> map_task_row(Statement const& row);

// What the orchestrator's plan reads of a queued task.
struct QueuedTask {
    std::string id;
    std::string agent_id;
    TaskKind kind = TaskKind::Research;
};
StoreResult<std::int64_t> count_cycle_tasks(LabStore& store, std::string_view session_id, std::int64_t cycle);
// A refusal text when the cycle already holds `cap` tasks or more.
std::optional<std::string> check_cycle_task_cap(LabStore& store, std::string_view session_id, std::int64_t cycle,
                                                std::int64_t cap);
std::optional<TaskKind> parse_task_kind(std::string_view text);
nlohmann::json task_status_name(TaskStatus status);
TaskKind default_task_kind(std::vector<std::string> const& profiles);
// Writes the set fields with `updated_at`; the task read back, or "Task {id}" not found.
StoreResult<LabTask> update_task(LabStore& store, std::string_view id, TaskPatch const& patch);

StoreResult<TaskKind> decode_task_kind_column(Statement const& row);
StoreResult<TaskStatus> decode_task_status_column(Statement const& row);
// A REAL as is, an INTEGER converted; anything else is a type error.
StoreResult<double> decode_cost_column(Statement const& row);
// The set members of `patch`.
void put_spend(ColumnPatch& columns, SpendPatch const& patch);
// The record's fields: its columns, its JSON form and what the planner gives.
record_fields::Table<LabTask, NewTask, TaskPatch> const& task_fields();

}  // namespace orvo::lab::store
