/*
 * Starts the wake listener, feeds it configurations and decides which of its detections reach the
 * user interface. `init` fills the state before the thread starts and then installs the hook that
 * runs `apply_wake` on saved settings. A changed configuration raises `generation`, and
 * `emit_wake` compares that number with the one a detection carries, so results from older
 * settings fall away. The thread's holder is kept in the application state, and its destructor
 * ends the run.
 */
#include "voice/wake/wake.h"

#include <pthread.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/windows.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "voice/codes.h"
#include "voice/voice.h"
#include "voice/wake/listener.h"
#include "voice/wake/status.h"

namespace orvo::voice::wake {
namespace {

constexpr auto cooldown = std::chrono::seconds(3);
constexpr std::string_view leftover_prefix = "mivor-wake-";
constexpr std::string_view leftover_suffix = ".wav";


// Owns the listener thread: at the end of the run it is told to stop and joined.
class ListenerThread {
public:
    explicit ListenerThread(std::shared_ptr<WakeState> state) : state_(std::move(state)) {}
    ListenerThread(ListenerThread const&) = delete;
    ListenerThread& operator=(ListenerThread const&) = delete;
    // The order matters: the stop flag is set first, the wake-up then ends an idle wait, and only
    // then is the thread joined. Joining without the wake-up could block on a listener that is
    // still waiting. The lock is dropped before the join, so the listener can still take it on its
    // way out.
    ~ListenerThread() {
        {
            std::lock_guard lock(state_->config_lock);
            state_->stopping = true;
            state_->config.reset();
        }
        wake_listener(*state_);
        if (thread.joinable()) thread.join();
    }
    std::thread thread;

private:
    std::shared_ptr<WakeState> state_;
};

void remove_leftovers(std::filesystem::path const& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return;
    // Stepping with an error code: a listing that fails part-way ends the clean-up instead of throwing.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        auto name = it->path().filename().string();
        // Both ends of the name must match: "mivor-wake-1.wav" is removed, "mivor-wake-1.txt"
        // stays.
        if (name.size() > 10 && name.starts_with(leftover_prefix) && name.ends_with(leftover_suffix)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

// Each step is tried even if the one before failed, and failures are only logged or ignored, so a
// window problem can't hold back the wake event. Without a "main" window nothing happens.
void bring_main_forward(App& app) {
    auto windows = app.state().try_get<core::Windows>();
    if (!windows || !windows->exists("main")) return;
    if (auto shown = windows->show("main"); !shown) log::warn(codes::wake_log_target, "wake: show failed: {}", shown.error().text());
    if (auto flags = windows->flags("main"); flags && flags->minimized) (void)windows->unminimize("main");
    if (auto focused = windows->set_focus("main"); !focused)
        log::debug(codes::wake_log_target, "wake: focus failed: {}", focused.error().text());
}

}  // namespace

nlohmann::ordered_json WakeEvent::serialize() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["kind"] = kind;
    out["transcript"] = transcript ? nlohmann::ordered_json(*transcript) : nlohmann::ordered_json(nullptr);
    out["command"] = command ? nlohmann::ordered_json(*command) : nlohmann::ordered_json(nullptr);
    return out;
}

std::optional<WakeConfig> config_from_settings(Settings const& settings) {
    auto const& voice = settings.voice;
    if (!voice.enabled || voice.wake.mode == WakeMode::Off) return std::nullopt;
    WakeConfig config;
    config.clap_enabled = voice.wake.mode == WakeMode::Clap || voice.wake.mode == WakeMode::Both;
    config.phrase_enabled = voice.wake.mode == WakeMode::Phrase || voice.wake.mode == WakeMode::Both;
    config.phrase = voice.wake.phrase;
    // A blank device name counts as no choice, so `input_device` stays unset.
    if (voice.inputDevice && !unicode::is_blank(*voice.inputDevice)) config.input_device = voice.inputDevice;
    config.sensitivity = voice.wake.sensitivity;
    config.model = voice.stt.whisperModel;
    return config;
}

Instant now(App& app) {
    if (auto voice = app.state().try_get<VoiceState>()) return voice->clock->now();
    return std::chrono::steady_clock::now();
}

void init(App& app) {
    auto settings = settings::get(app);
    auto shared = register_state(app);
    {
        std::lock_guard lock(shared->config_lock);
        shared->config = config_from_settings(settings);
        shared->generation = 1;
        shared->voice_enabled = settings.voice.enabled;
        shared->mode = settings.voice.wake.mode;
    }
    auto paths = app.state().try_get<storage::AppPaths>();
    if (paths) {
        // Done before the listener thread exists, so a recording made by this run can't be caught
        // in the clean-up.
        remove_leftovers(paths->temp_dir);
        refresh_model_status(*shared, *paths);
    }
    auto holder = std::make_shared<ListenerThread>(shared);
    try {
        // The thread shares ownership of the state but holds the application by reference, so the
        // application must outlive it. The join in the holder's destructor is what ends that
        // dependence.
        holder->thread = std::thread([&app, shared] {
            pthread_setname_np(pthread_self(), "mivor-wake");
            listener::run(app, shared);
        });
    } catch (std::system_error const& e) {
        log::error(codes::wake_log_target, "wake: listener thread not started: {}", e.what());
        std::lock_guard lock(shared->status_lock);
        shared->error = "The wake listener couldn't start. Restart Orvo.";
        shared->listening = false;
    }
    // Kept even when the thread didn't start: its `joinable()` is then false and the destructor
    // skips the join.
    app.state().manage(std::move(holder));
    settings::set_apply_hook(app, settings::ApplyStep::Wake,
                             [](App& a, Settings const&, Settings const& next) { apply_wake(a, next); });
}

bool emit_wake(WakeState& state, App& app, WakeEvent const& event, std::uint64_t generation, Instant utterance_at) {
    auto at = now(app);
    {
        std::lock_guard lock(state.config_lock);
        // The last condition catches slow transcriptions. After an event accepted at second 100
        // the cooldown ends at 103; a phrase spoken at 99 but delivered at 104 passes the
        // cooldown, yet 100 >= 99 drops it. An utterance with exactly the accepted time is dropped
        // too.
        bool drop = !state.config || state.generation != generation || active(state.suspended_until, at) ||
                    active(state.push_to_talk_until, at) || active(state.cooldown_until, at) ||
                    (state.last_accept && *state.last_accept >= utterance_at);
        if (drop) {
            log::debug(codes::wake_log_target, "wake: {} detection dropped (Orvo is or was busy, or settings changed)",
                       event.kind);
            return false;
        }
        // Written under the same lock as the check, so of two detections arriving together the
        // second already meets the cooldown.
        state.cooldown_until = at + cooldown;
        state.last_accept = at;
    }
    if (event.kind == "clap") log::info(codes::wake_log_target, "wake: double clap detected");
    else log::info(codes::wake_log_target, "wake: wake phrase detected ({})", event.command ? "with a request" : "no request");
    // The lock is released by now, so window calls and whatever handles the event don't run under
    // `config_lock`.
    bring_main_forward(app);
    app.events().emit_ordered(wake_event, event.serialize());
    wake_listener(state);
    return true;
}

void apply_wake(App& app, Settings const& settings) {
    auto shared = voice::wake::state(app);
    if (!shared) return;
    auto config = voice::wake::config_from_settings(settings);
    {
        std::lock_guard lock(shared->config_lock);
        if (shared->stopping) return;
        // Stored before the comparison because `status` reads both, and they can change while the
        // configuration doesn't: going from Off to Phrase with voice disabled gives no
        // configuration before and after.
        shared->mode = settings.voice.wake.mode;
        shared->voice_enabled = settings.voice.enabled;
        if (shared->config == config) return;
        shared->config = std::move(config);
        // A detection started under generation 4 finds 5 here and is dropped by `emit_wake`.
        ++shared->generation;
    }
    voice::wake::refresh_model_status(app);
    // Needed besides the refresh, which wakes the listener only when the model's readiness
    // changed, not for a new phrase or device.
    voice::wake::wake_listener(*shared);
}

}  // namespace orvo::voice::wake
