// The step executor of the session planner, and the steps that act on single tasks: starting an agent
// attempt for a queued task (its time limit, tool budget, brief or resume prompt and the launch), putting
// a waiting task back in the queue, blocking and cancelling a task.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lab/orchestrator/context.h"
#include "lab/orchestrator/plan.h"
#include "lab/store/runs.h"

namespace orvo::lab::orchestrator::scheduler {

inline constexpr std::uint32_t task_tool_budget = 60;
inline constexpr std::int64_t resume_finish_secs = 600;
// The resume prompt of an attempt whose previous turn ended without lab_finish_task (228 bytes).
inline constexpr std::string_view finish_prompt =
    "Finish your task and call lab_finish_task. Your previous turn ended without it. Summarize what you "
    "completed (with the record ids), what is missing and why, and call lab_finish_task now with outcome "
    "completed, blocked or failed.";
// Appended to the brief of a restart without a conversation to resume (190 bytes).
inline constexpr std::string_view restart_note =
    "\n\n### Note\nThis task was restarted: an earlier attempt could not be resumed. Call lab_context and check "
    "what the task already created before you continue; never submit the same record twice.";

// The wall-time limit of an attempt of the kind, in seconds.
std::int64_t wall_time_secs(store::TaskKind kind);
// The Claude Code session to continue and the first message of the resumed run.
std::pair<std::string, std::string> retry_prompt(std::optional<store::LabRun> const& previous,
                                                 std::string const& claude_session_id);

store::StoreResult<void> apply_step(CycleContext& cx, std::string_view session_id, SessionStep const& step);

store::StoreResult<void> start_task(CycleContext& cx, std::string_view session_id, std::string const& task_id);
store::StoreResult<void> release_task(CycleContext& cx, std::string const& task_id);
store::StoreResult<void> block_task(CycleContext& cx, std::string_view session_id, std::string const& task_id,
                                    std::string const& message);
store::StoreResult<void> cancel_task(CycleContext& cx, std::string_view session_id, std::string const& task_id,
                                     std::string const& message);

}  // namespace orvo::lab::orchestrator::scheduler
