// The stream tasks of a session: the output reader that turns Claude Code's lines into answer changes, chat
// events, session facts and permission prompts; the error-output reader; the input writer; and the exit watcher.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "chat/engine/session/state.h"
#include "platform/process.h"

namespace orvo::chat::engine::session {

asio::awaitable<void> read_output(std::shared_ptr<EngineShared> shared, SessionPtr session, process::Fd out);
asio::awaitable<void> read_stderr(std::shared_ptr<EngineShared> shared, SessionPtr session, process::Fd err);
asio::awaitable<void> write_stdin(SessionPtr session, process::Fd in);
asio::awaitable<void> watch_exit(std::shared_ptr<EngineShared> shared, SessionPtr session,
                                 std::unique_ptr<process::Child> child);

// Handles one line of the child's output as the output reader does.
void handle_output_line(std::shared_ptr<EngineShared> const& shared, SessionPtr const& session, std::string_view line);

// What the owner is told while Claude Code retries a request: its "api_retry" line made into a sentence.
std::string retry_notice(nlohmann::json const& retry);

// The refusal text when the permission settings switch the tool off.
std::optional<std::string> blocked_by_settings(PermissionSettings const& permissions, std::string_view tool_name);

// Removes the conversation's entry when it still holds this session, and ends that session's input.
void forget_session(EngineShared& shared, SessionPtr const& session);

}  // namespace orvo::chat::engine::session
