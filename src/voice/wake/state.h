// The record the wake listener shares with the rest of voice, and the two ways others take the microphone
// from it: a voice capture's hold and the stop at exit. Both return at once while no state is registered.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "settings/types.h"

namespace orvo {
class App;
}

namespace orvo::voice::wake {

using Instant = std::chrono::steady_clock::time_point;

// Whether a deadline that may be unset is still ahead of `at`.
inline bool active(std::optional<Instant> const& until, Instant at) { return until && *until > at; }

struct WakeConfig {
    std::string phrase;
    std::optional<std::string> input_device;
    bool clap_enabled = false;
    bool phrase_enabled = false;
    WakeSensitivity sensitivity = WakeSensitivity::Medium;
    SttModel model = SttModel::ParakeetV3;
    friend bool operator==(WakeConfig const&, WakeConfig const&) = default;
};

struct PendingPhrase {
    std::string transcript;
    Instant heard_at;
    Instant utterance_at;
    std::uint64_t generation = 0;
};

struct WakeBudget {
    std::deque<Instant> starts;
    std::optional<Instant> paused_until;
    std::uint32_t failures = 0;
};

class WakeState {
public:
    // The listener's wake-up: a flag it waits on under `thread_lock`.
    std::mutex thread_lock;
    std::condition_variable thread_woken;
    bool woken = false;

    std::mutex config_lock;
    std::optional<WakeConfig> config;
    std::optional<std::string> model_note;
    std::optional<Instant> suspended_until;
    std::optional<Instant> push_to_talk_until;
    std::optional<Instant> cooldown_until;
    std::optional<Instant> last_accept;
    std::uint64_t generation = 1;
    bool voice_enabled = false;
    bool model_ready = false;
    bool stopping = false;
    WakeMode mode = WakeMode::Off;

    std::mutex status_lock;
    std::optional<std::string> error;
    bool listening = false;

    std::mutex pending_lock;
    std::optional<PendingPhrase> pending;

    std::atomic<bool> transcribing{false};
    std::atomic<bool> speaking{false};
    std::atomic<bool> mic_open{false};

    // The listener's own: the transcription budget it creates when its thread starts.
    std::mutex budget_lock;
    WakeBudget budget;
};

// The registered state, or null before the listener's start-up registered it.
std::shared_ptr<WakeState> state(App& app);
// Registers an idle state unless one exists; the listener's start-up calls it.
std::shared_ptr<WakeState> register_state(App& app);
// Ends the listener's idle wait.
void wake_listener(WakeState& state);

// true: hold the microphone for 330 s and wait up to 500 ms for the listener to close its stream; false: let
// the listener take it again.
void set_push_to_talk(App& app, bool active);
// At exit: no configuration any more, and up to 500 ms for the listener's microphone to close.
void shutdown(App& app);

}  // namespace orvo::voice::wake
