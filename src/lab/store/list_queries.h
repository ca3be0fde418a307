// The filtered lists the lab commands show: tasks, events, experiments and sessions narrowed by the filters
// given, and an agent's tool calls counted by name. Only fixed column names and the clamped limit enter a
// statement's text; every value is bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/store/events.h"
#include "lab/store/experiments.h"
#include "lab/store/sessions.h"
#include "lab/store/tasks.h"

namespace orvo::lab::store {

struct TaskQuery {
    std::optional<std::string> session_id;
    std::optional<std::string> agent_id;
    std::optional<TaskStatus> status;
    std::optional<std::int64_t> limit;
};

struct EventQuery {
    std::optional<std::string> session_id;
    std::optional<std::string> agent_id;
    std::optional<std::string> task_id;
    std::optional<std::vector<std::string>> kinds;
    std::optional<std::int64_t> before_id;
    std::optional<std::int64_t> after_id;
    std::optional<std::int64_t> limit;
};

struct ExperimentQuery {
    std::optional<std::string> agent_id;
    std::optional<std::string> session_id;
    std::optional<std::string> kind;
    std::optional<std::int64_t> limit;
};

// Newest first by rowid.
StoreResult<std::vector<LabTask>> query_tasks(LabStore& store, TaskQuery const& query);
// Always in increasing id order: the newest `limit` that pass, or with `afterId` the oldest above it.
StoreResult<std::vector<events::LabEvent>> query_events(LabStore& store, EventQuery const& query);
// Newest first by rowid.
StoreResult<std::vector<Experiment>> query_experiments(LabStore& store, ExperimentQuery const& query);
// Newest first, 20 when no limit is given; with counters and usage.
StoreResult<std::vector<LabSession>> query_sessions(LabStore& store, std::optional<std::int64_t> limit);

// A session's tasks in table order.
StoreResult<std::vector<LabTask>> session_tasks(LabStore& store, std::string_view session_id);

// The agent's `tool_call` events counted by the tool the detail names (else the event title), as stored:
// one row per distinct name, events without either left out.
struct ToolTally {
    std::string name;
    std::int64_t count = 0;
};
StoreResult<std::vector<ToolTally>> agent_tool_tallies(LabStore& store, std::string_view agent_id);

}  // namespace orvo::lab::store
