// The chat engine: one long-lived Claude Code session per conversation, fed one stream-JSON turn per message,
// its output turned into chat events and the stored answer; sessions stop, restart and close when idle.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "chat/store/records.h"
#include "settings/types.h"

namespace orvo {
class App;
}

namespace orvo::chat::engine {

// Start-up: registers the engine, starts the idle-session closer, removes session files an earlier run left
// behind and joins the settings, connection and exit steps. Never fails.
void init(App& app);

// Ends every session: input closed, a kill for those still running after the close wait, then the kill wait.
// The blocking form is for the exit sequence and must not run on the asynchronous pool.
boost::asio::awaitable<void> stop_all_sessions_async(App& app);
void stop_all_sessions(App& app);

// A deleted conversation: its turn ends as stopped and its session is ended at once.
void forget_conversation(App& app, std::string const& conversation_id);

// Asks every session's running turn to stop (the computer-control stop); the caller does not wait.
void interrupt_all_sessions(App& app);

// The settings a running session took in at its start.
nlohmann::json session_fingerprint(Settings const& settings);
// After a settings save: retires the sessions when the fingerprint changed (busy ones after their turn).
void restart_sessions_if_changed(App& app, Settings const& before, Settings const& after);

// The content blocks of a user turn: small images inline, other attachments listed by path after the text.
std::vector<nlohmann::json> build_user_content(std::string_view text, std::vector<store::Attachment> const& attachments);

}  // namespace orvo::chat::engine
