// A research session's checkpoint (the `state` column of its row): what the orchestrator remembers
// between two steps. Its reader, writer, the time accounting, the save, the event recorder of a cycle and
// the wording of a duration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/orchestrator/context.h"
#include "lab/orchestrator/core/records.h"
#include "lab/store/sessions.h"

namespace orvo::lab::orchestrator::core {

inline constexpr std::string_view log_target = "mivor_lib::lab::orchestrator::core";

using SessionRow = store::FullSession;

struct SessionState {
    std::optional<WrapUp> wrap_up;
    std::optional<std::string> cycle_started_at;
    std::optional<std::string> accounted_at;
    std::optional<std::string> last_recheck_at;
    std::uint32_t rate_limit_strikes = 0;
    std::optional<BlockedModel> blocked_model;
    std::vector<TaskSpec> deferred;
    std::optional<std::string> pause_reason;
    friend bool operator==(SessionState const&, SessionState const&) = default;
};

// The checkpoint of a parsed `state` value (the later of two equal keys has already won), or the
// reader's message.
Result<SessionState> read_state(nlohmann::json const& value);
// Never fails: an unreadable checkpoint is logged and gives the default state.
SessionState read_checkpoint(SessionRow const& row);
// All eight keys, as the in-memory object (keys in ascending byte order).
nlohmann::json checkpoint_value(SessionState const& state);
// Adds the time since the last accounting point to the patch and moves `accountedAt` to now.
void account_time(store::LabStore& store, SessionRow const& row, SessionState& state, store::SessionPatch& patch);
// Applies the patch (with the state's checkpoint when given) and notes the session as changed.
store::StoreResult<store::LabSession> save_checkpoint(CycleContext& cx, std::string_view session_id,
                                                      store::SessionPatch patch,
                                                      std::optional<SessionState> const& state = std::nullopt);
// Stores the bounded event and lists it for announcement; a failure is logged and the event lost.
void record_event(CycleContext& cx, events::NewEvent event);
// "under a minute", "{m}m", "{h}h {m}m" or "{d}d {h}h".
std::string human_duration(std::int64_t seconds);

}  // namespace orvo::lab::orchestrator::core
