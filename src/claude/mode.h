// The connection mode and API key commands: choose the mode, store an Anthropic API key after checking it,
// remove it again; each answers the fresh status.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "claude/status.h"

namespace orvo::claude {

// The status after the mode or the key changed: re-derived from the last probe when there is one (Claude Code is
// not run), else a full check.
boost::asio::awaitable<Result<ClaudeStatus>> status_after_change(App& app);

boost::asio::awaitable<Result<ClaudeStatus>> set_mode(App& app, ClaudeMode mode);
boost::asio::awaitable<Result<ClaudeStatus>> save_api_key(App& app, std::string key);
boost::asio::awaitable<Result<ClaudeStatus>> remove_api_key(App& app);

// Refuses a key that is empty or holds white space or control characters inside; answers the trimmed key.
Result<std::string> checked_key_text(std::string_view key);

// Stops every running chat session when the chat engine is there; returns once they have stopped.
boost::asio::awaitable<void> stop_all_sessions(App& app);

}  // namespace orvo::claude
