// The session planner: once per cycle it turns the active session's state (checkpoint, queued, running and
// waiting tasks, the registry, the runtime) into an ordered plan of steps and has the scheduler apply them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "lab/orchestrator/context.h"
#include "lab/orchestrator/core/records.h"
#include "lab/store/sessions.h"
#include "lab/store/tasks.h"

namespace orvo::lab::orchestrator {

namespace step {
struct Heartbeat {};
struct BeginWrapUp {
    core::WrapUpReason reason = core::WrapUpReason::Deadline;
    std::string text;
};
struct EndWait {
    std::string cause;
};
struct Recheck {
    ProbeKind probe = ProbeKind::Claude;
};
struct WaitForRuntime {};
struct ReleaseTask {
    std::string task_id;
};
struct StartTask {
    std::string task_id;
};
struct BlockTask {
    std::string task_id;
    std::string message;
};
struct CancelTask {
    std::string task_id;
    std::string message;
};
struct InterruptRunning {};
struct CreateReport {};
struct FinishSession {};
struct NextCycle {};
}  // namespace step

using SessionStep = std::variant<step::Heartbeat, step::BeginWrapUp, step::EndWait, step::Recheck, step::WaitForRuntime,
                                 step::ReleaseTask, step::StartTask, step::BlockTask, step::CancelTask,
                                 step::InterruptRunning, step::CreateReport, step::FinishSession, step::NextCycle>;

// The step's name and payload, as tests and logs show it: "StartTask(TSK-000001)".
std::string debug_text(SessionStep const& step);

// The parallel limit: the setting clamped to 1…6.
std::int64_t parallel_limit(LabSettings const& settings);

using QueuedTask = store::QueuedTask;
struct WaitingTask {
    std::string id;
    std::string agent_id;
    std::optional<std::int64_t> wait_until_ms;
    std::optional<store::WaitReason> wait_reason;
    store::TaskKind kind = store::TaskKind::Research;
};
struct Availability {
    bool enabled = true;
    bool has_prompt = false;
};
std::unordered_map<std::string, Availability> agent_availability(registry::AgentRegistry const& registry);
bool model_changed(registry::AgentRegistry const& registry, core::BlockedModel const& blocked);
store::StoreResult<std::vector<WaitingTask>> collect_wait_info(store::LabStore& store,
                                                               std::vector<store::LabTask> const& waiting);

// The plan of the latest active session (empty without one); reads only.
store::StoreResult<std::vector<SessionStep>> plan_steps(CycleContext& cx, std::optional<std::string>* session_id = nullptr);
// Plans and applies the steps in order; the first failing step ends it, earlier ones keep their effects.
store::StoreResult<void> plan_session_steps(CycleContext& cx);

}  // namespace orvo::lab::orchestrator
