// The owner's session commands as the cycle carries them out: start, pause, resume and stop a research
// session, then plan its steps at once and load the session for the answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lab/orchestrator/inbox.h"
#include "lab/orchestrator/context.h"
#include "lab/orchestrator/core/checkpoint.h"

namespace orvo::lab::orchestrator::session {

inline constexpr char const* invalid_state = "invalid_state";

store::StoreResult<store::LabSession> start_session(CycleContext& cx, StartRequest const& request);
// reason: none, "billing" (a failed billing check) or "recovered" (after a restart with auto-resume off).
store::StoreResult<core::SessionRow> pause_session(CycleContext& cx, std::string_view session_id,
                                                   std::optional<std::string> reason);
store::StoreResult<core::SessionRow> resume_session(CycleContext& cx, std::string_view session_id);
store::StoreResult<store::LabSession> stop_session(CycleContext& cx, std::string_view session_id);

// Carries out the command; the id of the session it concerns.
store::StoreResult<std::string> run_command(CycleContext& cx, SessionCommand const& command);
// Plans the active session's steps, then loads the session for the answer.
store::StoreResult<store::LabSession> replan_and_load(CycleContext& cx, std::string const& session_id);

}  // namespace orvo::lab::orchestrator::session
