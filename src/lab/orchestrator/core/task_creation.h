// The one way the orchestrator adds a task to a session: unknown agents are skipped, an open duplicate is
// reused, a spec arriving during the wrap-up is carried over, one past the cycle's cap is deferred.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "lab/orchestrator/context.h"
#include "lab/orchestrator/core/records.h"
#include "lab/store/tasks.h"

namespace orvo::lab::orchestrator::core {

namespace creation {
struct Task {
    store::LabTask task;
};
struct Duplicate {
    std::string task_id;
};
struct Deferred {};
struct CarriedOver {};
struct Skipped {
    std::string reason;
};
}  // namespace creation

using TaskCreation =
    std::variant<creation::Task, creation::Duplicate, creation::Deferred, creation::CarriedOver, creation::Skipped>;

// The variant's name and payload, as a log line shows it.
std::string debug_text(TaskCreation const& result);
// The id of the created or found task, when there is one.
std::optional<std::string> created_task_id(TaskCreation const& result);

std::string created_by_or_default(TaskSpec const& spec);

store::StoreResult<TaskCreation> create_task(CycleContext& cx, std::string_view session_id, TaskSpec const& spec);

}  // namespace orvo::lab::orchestrator::core
