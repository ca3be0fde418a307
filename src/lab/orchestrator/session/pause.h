// Pausing a research session, with an optional reason ("billing" or "recovered"), as the run outcome
// workflow and the recovery after a restart do; defined with the other session commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lab/orchestrator/context.h"
#include "lab/orchestrator/core/checkpoint.h"

namespace orvo::lab::orchestrator::session {

store::StoreResult<core::SessionRow> pause_session(CycleContext& cx, std::string_view session_id,
                                                   std::optional<std::string> reason);

}  // namespace orvo::lab::orchestrator::session
