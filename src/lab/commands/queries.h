// The list queries of the lab commands: tasks, events, experiments and sessions narrowed by the filters
// given, and an agent's tally of the tools it called. Only fixed column names and the clamped limit enter
// a statement's text; every value is bound. The caller holds the store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "lab/store/events.h"
#include "lab/store/experiments.h"
#include "lab/store/sessions.h"
#include "lab/store/tasks.h"

namespace orvo::lab::commands {

struct TaskQuery {
    std::optional<std::string> session_id;
    std::optional<std::string> agent_id;
    std::optional<store::TaskStatus> status;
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

// The readers of the command arguments: an object, or an array of the fields in declaration order.
Result<TaskQuery> read_task_query(nlohmann::json const& value);
Result<EventQuery> read_event_query(nlohmann::json const& value);
Result<ExperimentQuery> read_experiment_query(nlohmann::json const& value);

// Newest first by rowid.
store::StoreResult<std::vector<store::LabTask>> query_tasks(store::LabStore& store, TaskQuery const& query);
// Always in increasing id order: the newest `limit` that pass, or with `afterId` the oldest above it.
store::StoreResult<std::vector<events::LabEvent>> query_events(store::LabStore& store, EventQuery const& query);
// Newest first by rowid.
store::StoreResult<std::vector<store::Experiment>> query_experiments(store::LabStore& store, ExperimentQuery const& query);
// Newest first, 20 when no limit is given; with counters and usage.
store::StoreResult<std::vector<store::LabSession>> query_sessions(store::LabStore& store, std::optional<std::int64_t> limit);

struct SourceUse {
    std::string name;
    std::int64_t count = 0;
};

inline constexpr std::size_t max_sources_used = 50;

// The agent's tool calls by tool name (an "mcp__lab__" prefix and surrounding blanks dropped), largest
// count first, equal counts by name, at most 50.
store::StoreResult<std::vector<SourceUse>> sources_used(store::LabStore& store, std::string_view agent_id);

}  // namespace orvo::lab::commands
