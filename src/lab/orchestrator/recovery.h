// Putting lab.db straight after the program stopped while the lab worked: interrupted runs, experiments,
// backtests and tasks are closed or queued again, and each active session fails, keeps waiting, goes on
// wrapping up, ends, resumes or stays paused, with an event the owner sees.
#pragma once

#include "lab/orchestrator/context.h"

namespace orvo::lab::orchestrator::recovery {

inline constexpr std::string_view log_target = "mivor_lib::lab::orchestrator";

// The first store error ends recovery; what was written before it stays written.
store::StoreResult<void> recover(CycleContext& cx);

}  // namespace orvo::lab::orchestrator::recovery
