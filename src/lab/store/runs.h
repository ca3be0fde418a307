// Agent runs in `runs`: the record, the look-up and the run patch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lab/store/store.h"
#include "lab/store/tasks.h"

namespace orvo::lab::store {

// One row of runs. The optional members are the columns that may be NULL, and the tool calls, cost
// and tokens that run_from_row fills in are inherited from Spend.
struct LabRun : Spend {
    std::string id;
    std::string task_id;
    std::optional<std::string> session_id;
    std::string agent_id;
    std::int64_t attempt = 0;
    std::string status;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::optional<std::string> claude_session_id;
    std::optional<std::string> api_key_source;
    std::optional<std::string> workdir;
    std::string started_at;
    std::optional<std::string> finished_at;
    // Absent is different from 0: it means that no exit code is recorded.
    std::optional<std::int64_t> exit_code;
    std::optional<std::string> outcome;
    std::optional<std::string> error;
    std::optional<std::int64_t> duration_ms;
    std::optional<nlohmann::json> mcp_servers;
    std::string updated_at;
};

// The changes for update_run; a member left unset keeps its column as it is, and a Nullable member
// can also clear it.
struct RunPatch : SpendPatch {
    // A plain optional because the column is NOT NULL: a status can be replaced but not cleared.
    std::optional<std::string> status;
    Nullable<std::string> claude_session_id;
    Nullable<std::string> api_key_source;
    Nullable<std::string> finished_at;
    Nullable<std::int64_t> exit_code;
    Nullable<std::string> outcome;
    Nullable<std::string> error;
    Nullable<std::int64_t> duration_ms;
    Nullable<nlohmann::json> mcp_servers;
};

// A run as an attempt starts it: "running" from `now`.
struct NewRun {
    std::string id;
    std::string task_id;
    std::optional<std::string> session_id;
    std::string agent_id;
    std::int64_t attempt = 1;
    std::string model;
    std::string effort;
    std::optional<std::string> claude_session_id;
    std::string workdir;
};
// The time text in now is stored as given, as both the start and the last update.
StoreResult<void> insert_running_run(LabStore& store, NewRun const& run, std::string_view now);

// Adds a run's tool calls, cost and tokens to its task's totals; the number of rows changed.
struct TaskUsage {
    std::int64_t tool_calls = 0;
    double cost_usd = 0;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
};
// A result of 0 means that no task has this id; it is not turned into an error.
StoreResult<std::int64_t> add_task_usage(LabStore& store, std::string_view task_id, TaskUsage const& usage);

StoreResult<LabRun> get_run(LabStore& store, std::string_view id);
// Returns the row as it stands after the patch, or not_found for an unknown id, even when the
// patch is empty.
StoreResult<LabRun> update_run(LabStore& store, std::string_view id, RunPatch const& patch);
StoreResult<LabRun> run_from_row(Statement const& row);

}  // namespace orvo::lab::store
