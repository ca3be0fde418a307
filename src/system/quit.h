// The one-shot quit request: stop the chat sessions (at most 5 seconds), then end the event loop with 0.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "system/registered_shortcut.h"

namespace orvo {
class App;
}

namespace orvo::system::tray {

// The tray module's managed state.
struct QuitState {
    RegisteredShortcut summon_shortcut;
    // Set the first time the owner is told that Orvo keeps running in the tray.
    std::atomic<bool> tray_notice_shown{false};
    // Set once by the first quit request; never cleared.
    std::atomic<bool> quitting{false};
    // Set once the shutdown has waited for the chat sessions (stopped or out of time): the exit does not
    // wait for them a second time.
    std::atomic<bool> sessions_waited{false};
    // Stops every chat session and returns when they have stopped; set with the chat engine at start-up.
    std::function<void()> stop_chat_sessions;
    std::chrono::milliseconds stop_limit{5000};
};

// The registered state, made on first use.
std::shared_ptr<QuitState> quit_state(App& app);

// Sets the flag once; later calls do nothing. Answers at once; the work runs on the runtime.
void request_quit(App& app);

}  // namespace orvo::system::tray
