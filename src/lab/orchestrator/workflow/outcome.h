// What becomes of a task, its session and its run row when an agent attempt ends: the agent's own result
// closes the task; a passing failure retries, parks or blocks it; one that cannot make progress fails it.
// Also the results of the Claude-connection and research-runtime probes, which lift or refresh a wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/orchestrator/context.h"
#include "lab/orchestrator/core/records.h"
#include "lab/agents/agents.h"
#include "lab/store/sessions.h"
#include "lab/store/tasks.h"

namespace orvo::lab::orchestrator::workflow {

store::StoreResult<void> on_run_finished(CycleContext& cx, runner::RunFinished const& finished);
store::StoreResult<void> on_probe_result(CycleContext& cx, ProbeKind kind, bool available,
                                         std::optional<std::string> const& detail);

// Closes the task with the agent's own lab_finish_task result.
store::StoreResult<void> finish_task(CycleContext& cx, std::string_view session_id, store::LabTask const& task,
                                     runner::outcome::Finished const& result);
// Ends the task as failed with the message.
store::StoreResult<void> fail_task(CycleContext& cx, std::string_view session_id, store::LabTask const& task,
                                   std::string_view message);
// A wait to park a requeued task in: its reason (or none) and its end.
struct TaskWait {
    std::optional<store::WaitReason> reason;
    std::string until;
};
// Queued again, or waiting when a wait is given.
store::StoreResult<void> requeue_task(CycleContext& cx, std::string_view task_id, std::optional<TaskWait> const& wait);
// The task's runs whose stored outcome is one of the names.
store::StoreResult<std::int64_t> count_runs_with_outcome(store::LabStore& store, std::string_view task_id,
                                                         std::vector<std::string_view> const& names);
// Starts of the task that never got a runs row: its attempts minus its runs.
store::StoreResult<std::int64_t> count_unrecorded_starts(store::LabStore& store, store::LabTask const& task);
// When a rate-limited task is tried again: a known reset (at least a minute away), else 300 s growing
// with the strike number up to 1,800 s.
std::string rate_limit_wait_until(std::chrono::system_clock::time_point now,
                                  std::optional<std::chrono::system_clock::time_point> reset, std::uint32_t strike);
std::string auth_wait_until(store::LabStore& store);
// Records the model that blocks the session and tells the owner.
store::StoreResult<void> block_on_model(CycleContext& cx, std::string_view session_id, core::BlockedModel blocked,
                                        std::string detail);

}  // namespace orvo::lab::orchestrator::workflow
