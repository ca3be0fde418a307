// The list queries of the lab commands (tasks, events, experiments and sessions narrowed by the filters
// given, read by the store), their argument readers, and an agent's tally of the tools it called. The caller
// runs on the store lane.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "lab/store/list_queries.h"

namespace orvo::lab::commands {

using store::EventQuery;
using store::ExperimentQuery;
using store::TaskQuery;

// The readers of the command arguments: an object, or an array of the fields in declaration order.
Result<TaskQuery> read_task_query(nlohmann::json const& value);
Result<EventQuery> read_event_query(nlohmann::json const& value);
Result<ExperimentQuery> read_experiment_query(nlohmann::json const& value);

using store::query_events;
using store::query_experiments;
using store::query_sessions;
using store::query_tasks;

struct SourceUse {
    std::string name;
    std::int64_t count = 0;
};

inline constexpr std::size_t max_sources_used = 50;

// The agent's tool calls by tool name (an "mcp__lab__" prefix and surrounding blanks dropped), largest
// count first, equal counts by name, at most 50.
store::StoreResult<std::vector<SourceUse>> sources_used(store::LabStore& store, std::string_view agent_id);

}  // namespace orvo::lab::commands
