// What the wake listener tells the owner: whether its offline model is installed, whether it listens, and
// one sentence about it; and the pause the UI holds over it during a voice conversation.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "settings/types.h"
#include "storage/paths.h"

namespace orvo {
class App;
}

namespace orvo::voice::wake {

class WakeState;

struct WakeStatus {
    WakeMode mode = WakeMode::Off;
    bool listening = false;
    bool suspended = false;
    bool phrase_ready = false;
    std::optional<std::string> message;

    // {mode, listening, suspended, phraseReady, message}.
    nlohmann::ordered_json serialize() const;
};

// Keeps `model_ready` in line with what is installed; logs and wakes the listener only when it changed.
// Never fails. The file system is looked at outside the configuration lock.
void refresh_model_status(WakeState& state, storage::AppPaths const& paths);
// The same for a caller that holds only the application; nothing happens before the state is registered.
void refresh_model_status(App& app);

// A pure read of the state at `now` (the voice clock's time), or at the steady clock's.
WakeStatus status(WakeState& state, std::chrono::steady_clock::time_point now);
WakeStatus status(WakeState& state);
// The model status refreshed, then `status`; before the listener registered its state, the starting status.
WakeStatus current_status(App& app);
// true: pause the listener for 180 s from now (renewed by the next call) and drop what was heard before;
// false: resume it. Answers the status without refreshing the model.
WakeStatus set_suspended(App& app, bool suspended);

}  // namespace orvo::voice::wake
