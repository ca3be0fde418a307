/*
 * Takes the microphone from the wake listener by changing the shared record, waking the listener
 * and polling `mic_open` until it reads false. Both ways in drop `config_lock` before the wake-up
 * and the wait, so no thread that needs it to react is held up. The wait is bounded: after 500 ms
 * the caller goes on with the microphone possibly still open.
 */
#include "voice/wake/state.h"

#include <thread>

#include "common/log.h"
#include "core/app.h"
#include "voice/codes.h"
#include "voice/wake/wake.h"

namespace orvo::voice::wake {
namespace {

constexpr auto capture_hold = std::chrono::seconds(330);
constexpr auto release_wait = std::chrono::milliseconds(500);
constexpr auto release_check = std::chrono::milliseconds(5);

// Whether the listener closed its microphone within the wait.
bool wait_for_release(WakeState& state) {
    auto deadline = std::chrono::steady_clock::now() + release_wait;
    while (state.mic_open.load()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(release_check);
    }
    return true;
}

}  // namespace

std::shared_ptr<WakeState> state(App& app) { return app.state().try_get<WakeState>(); }

std::shared_ptr<WakeState> register_state(App& app) {
    app.state().manage(std::make_shared<WakeState>());
    return state(app);
}

void wake_listener(WakeState& state) {
    {
        std::lock_guard lock(state.thread_lock);
        // Set under `thread_lock`, so a listener that has just found the flag false and is about
        // to block can't miss the notification.
        state.woken = true;
    }
    state.thread_woken.notify_all();
}

void set_push_to_talk(App& app, bool active) {
    auto shared = state(app);
    if (!shared) return;
    if (!active) {
        {
            std::lock_guard lock(shared->config_lock);
            shared->push_to_talk_until.reset();
        }
        wake_listener(*shared);
        return;
    }
    auto at = now(app);
    {
        std::lock_guard lock(shared->config_lock);
        shared->push_to_talk_until = at + capture_hold;
        // Makes `emit_wake` drop an utterance that began before the hand-over, even once the hold
        // is lifted: speech from second 10 loses to a capture at second 12.
        shared->last_accept = at;
    }
    wake_listener(*shared);
    if (!wait_for_release(*shared))
        log::warn(codes::wake_log_target, "wake: the listener didn't release the microphone in {}; starting push-to-talk anyway",
                  "500ms");
}

void shutdown(App& app) {
    auto shared = state(app);
    if (!shared) return;
    {
        std::lock_guard lock(shared->config_lock);
        // Once this is set, `apply_wake` returns early, so a late settings change can't restore
        // the configuration cleared here.
        shared->stopping = true;
        shared->config.reset();
        ++shared->generation;
    }
    {
        std::lock_guard lock(shared->pending_lock);
        shared->pending.reset();
    }
    wake_listener(*shared);
    if (!wait_for_release(*shared)) log::debug(codes::wake_log_target, "wake: listener still closing the microphone at exit");
}

}  // namespace orvo::voice::wake
