// The session steps of a cycle: waits, the wrap-up and end of a session with its final report, the
// heartbeat and the start of each research cycle.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/orchestrator/context.h"
#include "lab/orchestrator/core/records.h"
#include "lab/store/sessions.h"

namespace orvo::lab::orchestrator::session {

inline constexpr std::string_view log_target = "mivor_lib::lab::orchestrator::session";

// The grace given to running attempts when a wrap-up begins while work still runs.
inline constexpr std::int64_t wrap_up_grace_secs = 900;
// Finished cycles in a row without new records that end a session.
inline constexpr std::int64_t idle_cycle_limit = 3;

// ": {text}" with the text cut to 200 characters.
std::string error_suffix(std::string_view text);
std::string now_text(store::LabStore& store);
// A session's length as words for names and notices: "1 hour" … "5 days", "test {duration}".
std::string duration_label(store::SessionLength length, std::int64_t duration_secs);

// Puts an active session into a wait; the same wait again changes nothing.
store::StoreResult<void> enter_wait(CycleContext& cx, std::string_view session_id, store::WaitReason reason,
                                    std::optional<std::string> wait_until, std::string detail);
// Stops new work and gives running attempts their grace; the first reason wins.
store::StoreResult<void> begin_wrap_up(CycleContext& cx, std::string_view session_id, core::WrapUpReason reason,
                                       std::string reason_text);
// Gives the session its end state and explains a missing report.
store::StoreResult<void> finish_session(CycleContext& cx, std::string_view session_id);
// The session steps the planner selects.
store::StoreResult<void> heartbeat(CycleContext& cx, std::string_view session_id);
store::StoreResult<void> end_wait(CycleContext& cx, std::string_view session_id, std::string const& cause);
store::StoreResult<void> recheck(CycleContext& cx, std::string_view session_id, ProbeKind probe);
store::StoreResult<void> interrupt_running(CycleContext& cx, std::string_view session_id);
store::StoreResult<void> create_report(CycleContext& cx, std::string_view session_id);
// The phase text of a running or stopping session.
std::string session_phase(std::int64_t cycle, std::optional<core::WrapUp> const& wrap_up,
                          std::vector<store::LabTask> const& running, std::size_t queued);
// Closes the finished cycle and opens the next, or ends a session that keeps producing nothing. All of it
// or none: on a store error the writes and the context's outputs are taken back.
store::StoreResult<void> begin_cycle(CycleContext& cx, std::string_view session_id);

}  // namespace orvo::lab::orchestrator::session
