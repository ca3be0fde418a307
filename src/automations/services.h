// What the automations use of subsystems they do not link: opening links and applications (desktop
// control) and the one-shot assistant run (the chat engine). Each owner registers its function at start-up;
// an action whose service nobody registered fails with a sentence that says so, and the rest of the run goes
// on. New mail comes through the mail reader's own hook (email::MailReader).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"

namespace orvo {
class App;
}
namespace orvo::process {
class CancelSignal;
}

namespace orvo::automations {

struct Services {
    // Opens a web link with the system's handler; blocking (run on the blocking pool).
    std::function<Result<void>(App&, std::string const& target)> open_target;
    // Starts an application by name, path or desktop id; blocking; answers the display name of what started.
    std::function<Result<std::string>(App&, std::string const& app)> launch_app;
    // Asks the assistant one question with a system prompt; the answer text, trimmed. Once `cancel` fires the
    // question ends soon, its child process killed.
    std::function<boost::asio::awaitable<Result<std::string>>(App&, std::string prompt, std::string system_prompt,
                                                              std::shared_ptr<process::CancelSignal> cancel)>
        ask_once;
    // None when the assistant can answer now, else the reason for the owner (not connected, not signed in…).
    std::function<boost::asio::awaitable<std::optional<std::string>>(App&)> assistant_unready;
};

// The registry, managed state created on first use.
class ServiceRegistry {
public:
    Services get() const {
        std::lock_guard lock(mutex_);
        return services_;
    }
    template <class F>
    void edit(F&& change) {
        std::lock_guard lock(mutex_);
        change(services_);
    }

private:
    mutable std::mutex mutex_;
    Services services_;
};

ServiceRegistry& services(App& app);

}  // namespace orvo::automations
