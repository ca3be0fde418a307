// The one-shot quit request: stop the chat sessions (bounded wait), then end the event loop with 0.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace orvo {
class App;
}

namespace orvo::system::tray {

// The process-wide quitting flag and what quitting must stop first.
struct QuitState {
    std::atomic<bool> quitting{false};
    // Stops every chat session; set by the chat engine at start-up. Runs on the asynchronous pool.
    std::function<void()> stop_chat_sessions;
    std::chrono::milliseconds stop_limit{5000};
};

// Sets the flag once; later calls do nothing. Answers at once; the work runs on the runtime.
void request_quit(App& app);

}  // namespace orvo::system::tray
