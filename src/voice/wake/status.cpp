/*
 * Turns the shared wake state into the one status the user interface shows, and keeps its model
 * flag current. `status` only reads, so `current_status` first runs `refresh_model_status`, which
 * looks for the speech engine and stores the answer. `set_suspended` writes the pause, wakes the
 * listener and then reads the status back. These functions lock `config_lock` themselves and it
 * isn't recursive, so a caller must not hold it.
 */
#include "voice/wake/status.h"

#include <chrono>

#include "common/log.h"
#include "core/app.h"
#include "settings/settings.h"
#include "voice/codes.h"
#include "voice/runtime/install.h"
#include "voice/wake/phrase.h"
#include "voice/wake/state.h"
#include "voice/wake/wake.h"

namespace orvo::voice::wake {
namespace {

// The pause runs out by itself, so a caller that never resumes the listener holds it for at most
// this long after its last call.
constexpr auto suspension = std::chrono::seconds(180);


WakeStatus starting_status(App& app) {
    WakeStatus out;
    out.mode = settings::get(app).voice.wake.mode;
    out.message = "The wake listener is still starting.";
    return out;
}

}  // namespace

nlohmann::ordered_json WakeStatus::serialize() const {
    nlohmann::ordered_json out;
    out["mode"] = value_name(mode);
    out["listening"] = listening;
    out["suspended"] = suspended;
    out["phraseReady"] = phrase_ready;
    out["message"] = message ? nlohmann::ordered_json(*message) : nlohmann::ordered_json(nullptr);
    return out;
}

void refresh_model_status(WakeState& state, storage::AppPaths const& paths) {
    // Without a configuration, as when voice is off, this default model is looked up, so
    // `phrase_ready` still has an answer.
    SttModel model = SttModel::ParakeetV3;
    {
        std::lock_guard lock(state.config_lock);
        if (state.config) model = state.config->model;
    }
    bool ready = runtime::resolve_local_engine(paths, model).has_value();
    {
        std::lock_guard lock(state.config_lock);
        if (state.model_ready == ready) return;
        state.model_ready = ready;
        if (ready) state.model_note.reset();
    }
    log::info(codes::wake_log_target, "wake: offline speech engine {}", ready ? "available" : "not installed");
    wake_listener(state);
}

void refresh_model_status(App& app) {
    auto shared = state(app);
    auto paths = app.state().try_get<storage::AppPaths>();
    if (shared && paths) refresh_model_status(*shared, *paths);
}

WakeStatus status(WakeState& state) { return status(state, std::chrono::steady_clock::now()); }

WakeStatus status(WakeState& state, Instant now) {
    WakeStatus out;
    std::lock_guard lock(state.config_lock);
    out.mode = state.mode;
    out.suspended = active(state.suspended_until, now) || active(state.push_to_talk_until, now);
    out.phrase_ready = state.model_ready;
    std::optional<std::string> error;
    bool listening = false;
    {
        // Taken while `config_lock` is held. Code that needs both must lock in this order, or two
        // threads can block each other.
        std::lock_guard inner(state.status_lock);
        error = state.error;
        listening = state.listening;
    }
    bool phrase = state.config && state.config->phrase_enabled;
    bool clap = state.config && state.config->clap_enabled;
    // From here the first matching case decides the message. `suspended` and `phrase_ready` are
    // already filled in, so they hold even where the message stays empty.
    if (state.mode == WakeMode::Off) return out;
    if (!state.voice_enabled) {
        out.message = "Voice conversations are off, so Orvo isn't listening for its wake word.";
        return out;
    }
    if (!state.config) return out;
    auto shown = phrase::phrase_label(state.config->phrase);
    // Stops only the phrase-only mode. With claps enabled too, the listener is still useful
    // without the model, and the listening case below says so. Coming before the pause check, this
    // message wins even while `suspended` is true.
    if (phrase && !clap && !state.model_ready) {
        out.message = "“" + shown + "” needs the offline speech model. Download it in Settings → Voice.";
        return out;
    }
    if (out.suspended) {
        out.message = "Paused while Orvo is listening or speaking.";
        return out;
    }
    if (listening) {
        out.listening = true;
        if (!phrase) return out;
        if (state.model_ready) out.message = state.model_note;
        else out.message = "Listening for a double clap. “" + shown + "” needs the offline speech model.";
        return out;
    }
    if (error) out.message = *error + " Retrying every few seconds…";
    else out.message = "Starting the microphone…";
    return out;
}

WakeStatus current_status(App& app) {
    auto shared = state(app);
    if (!shared) return starting_status(app);
    if (auto paths = app.state().try_get<storage::AppPaths>()) refresh_model_status(*shared, *paths);
    return status(*shared, now(app));
}

WakeStatus set_suspended(App& app, bool suspended) {
    auto shared = state(app);
    if (!shared) return starting_status(app);
    {
        std::lock_guard lock(shared->config_lock);
        auto at = now(app);
        if (suspended) {
            shared->suspended_until = at + suspension;
            // Speech that began before the pause stays dropped after an early resume, because
            // `emit_wake` compares its start with this time.
            shared->last_accept = at;
        } else {
            shared->suspended_until.reset();
        }
    }
    wake_listener(*shared);
    return status(*shared, now(app));
}

}  // namespace orvo::voice::wake
