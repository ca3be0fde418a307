// Work that outlives a cycle or a session: the list of tasks carried over to the next session (one meta
// row), releasing a session's waiting tasks after a wait, and picking up workflow steps left undone.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lab/orchestrator/context.h"
#include "lab/orchestrator/core/records.h"
#include "lab/store/store.h"

namespace orvo::lab::orchestrator::core {

// Where an unreadable carried-over list is set aside before a save replaces it.
inline constexpr std::string_view carry_over_set_aside_key = "orchestrator_carry_over_unreadable";

// The list as stored: compact, keys in table order.
store::StoreResult<std::string> carry_over_text(std::vector<TaskSpec> const& specs);
// The whole text as a list of specs; a key given twice or anything after the array is refused.
Result<std::vector<TaskSpec>> parse_carry_over(std::string_view text);
// None without a row; a value that is not a valid list is the store's JSON error.
store::StoreResult<std::optional<std::vector<TaskSpec>>> load_carry_over(store::LabStore& store);
// Appends the specs not stored yet; an empty list writes nothing.
store::StoreResult<void> save_carry_over(store::LabStore& store, std::vector<TaskSpec> const& specs);
// Queues the session's waiting tasks that wait for a reason of their own; the number released.
store::StoreResult<std::int64_t> release_waiting_tasks(CycleContext& cx, std::string_view session_id);
// Starts the review and audit steps whose start was never made (the program closed, a signal was lost).
store::StoreResult<void> resume_workflows(CycleContext& cx, std::string_view session_id);

}  // namespace orvo::lab::orchestrator::core
