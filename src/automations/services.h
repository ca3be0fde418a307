// What the automations use of subsystems they do not link: opening links and applications (desktop
// control), the one-shot assistant run (the chat engine) and reading new mail (the e-mail reader). Each
// owner registers its function at start-up; an action whose service nobody registered fails with a sentence
// that says so, and the rest of the run goes on.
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

namespace orvo::automations {

// One message of `email::fetch_new_mail`.
struct FetchedMail {
    std::string from;
    std::string subject;
    std::optional<std::string> date;  // as the server sent it
    std::string snippet;
};

// What an e-mail briefing asks of the mail reader.
struct MailRequest {
    std::string vault_entry_id;
    std::uint32_t lookback_hours = 24;
    std::uint32_t max_messages = 15;
    bool unseen_only = true;
};

struct Services {
    // Opens a web link with the system's handler; blocking (run on the blocking pool).
    std::function<Result<void>(App&, std::string const& target)> open_target;
    // Starts an application by name, path or desktop id; blocking; answers the display name of what started.
    std::function<Result<std::string>(App&, std::string const& app)> launch_app;
    // Reads new mail of the account kept in a vault entry; blocking.
    std::function<Result<std::vector<FetchedMail>>(App&, MailRequest const&)> fetch_new_mail;
    // Asks the assistant one question with a system prompt; the answer text, trimmed.
    std::function<boost::asio::awaitable<Result<std::string>>(App&, std::string prompt, std::string system_prompt)>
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
