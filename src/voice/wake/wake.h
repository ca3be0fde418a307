// The wake listener's control: its configuration from the settings, its start-up, the settings' apply step,
// and the one way every detection reaches the user interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "settings/types.h"
#include "voice/wake/state.h"

namespace orvo {
class App;
}

namespace orvo::voice::wake {

inline constexpr char const* wake_event = "voice://wake";

struct WakeEvent {
    std::string kind;  // "phrase" or "clap"
    std::optional<std::string> transcript;
    std::optional<std::string> command;

    // {kind, transcript, command}, in this order.
    nlohmann::ordered_json serialize() const;
};

// None when voice is off or the mode is off.
std::optional<WakeConfig> config_from_settings(Settings const& settings);

// Registers the state, removes recordings an interrupted run left, and starts the thread "mivor-wake" for the
// rest of the run. Never fails; a thread that cannot start leaves its sentence in the status.
void init(App& app);

// The time every wake deadline is measured on: the voice clock once it exists.
Instant now(App& app);

// Sends the event unless it is stale (older generation, or an utterance from before the last accepted event,
// hand-over or suspension), the listener is off, suspended, held or cooling down. Brings "main" forward first.
bool emit_wake(WakeState& state, App& app, WakeEvent const& event, std::uint64_t generation, Instant utterance_at);

// The wake step of a saved change: a new configuration gets a new generation and wakes the listener.
void apply_wake(App& app, Settings const& settings);

}  // namespace orvo::voice::wake
