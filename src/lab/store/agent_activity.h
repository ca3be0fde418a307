// What the agent roster reads about each agent: its current, blocked and last finished task, the counts of
// its tasks, hypotheses, reviews and decisions, and when it was last active.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/store/tasks.h"

namespace orvo::lab::store {

// A task an agent is on. `kind` is read only for a task that is not waiting.
struct AgentTask {
    std::string agent_id;
    std::string task_id;
    std::string title;
    TaskStatus status = TaskStatus::Running;
    std::optional<TaskKind> kind;
};

// The running and waiting tasks, running first and then the most recently started; one per agent.
StoreResult<std::vector<AgentTask>> agents_current_tasks(Connection& db);
// The blocked tasks of a session, newest first (an agent may appear more than once).
StoreResult<std::vector<AgentTask>> agents_blocked_tasks(Connection& db, std::string_view session_id);

struct AgentOutcome {
    std::string agent_id;
    TaskStatus status = TaskStatus::Done;
};
// Each agent's last done, failed or cancelled task of a session.
StoreResult<std::vector<AgentOutcome>> agents_last_outcomes(Connection& db, std::string_view session_id);

// Per-agent counts, a sum over no row counting as zero:
// Tasks: done, failed. Hypotheses: submitted, approved, rejected. Reviews: given, accepted, rejected.
// Decisions on hypotheses: approving, rejecting.
enum class AgentTallyKind { Tasks, Hypotheses, Reviews, Decisions };
struct AgentTally {
    std::string agent_id;
    std::array<std::int64_t, 3> counts{};
};
StoreResult<std::vector<AgentTally>> agent_tallies(Connection& db, AgentTallyKind kind);

struct AgentActivity {
    std::string agent_id;
    std::string at;
};
// The latest start or finish of each agent's tasks.
StoreResult<std::vector<AgentActivity>> agents_task_activity(Connection& db);
// The time of each agent's newest event.
StoreResult<std::vector<AgentActivity>> agents_event_activity(Connection& db);

}  // namespace orvo::lab::store
