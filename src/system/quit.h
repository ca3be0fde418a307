// The one-shot quit request: stop every child run at once and the chat sessions (at most 5 seconds), then end
// the event loop with 0.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>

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
    // Ends every one-shot child run (an automation's question, a status query) and keeps new ones from
    // starting; set at start-up by the program.
    std::function<void()> stop_child_runs;
    std::chrono::milliseconds stop_limit{5000};
};

// The registered state, made on first use.
std::shared_ptr<QuitState> quit_state(App& app);

// Sets the flag once; later calls do nothing. Answers at once; the work runs on the runtime.
void request_quit(App& app);

// The same stops on the calling thread, for an exit that cannot go back to the event loop (the display is
// gone); a quit already under way is stopped again, which is harmless. The caller then runs the exit steps.
void quit_without_loop(App& app, std::string_view why);

}  // namespace orvo::system::tray
