// One question to the assistant outside any conversation: Claude Code started once in print mode with
// stream-JSON output, no tools, no MCP servers, no settings files and no stored session; the prompt on its
// input, the system prompt in a temporary file that is gone when the call ends.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::process {
class CancelSignal;
}

namespace orvo::chat::engine {

inline constexpr auto ask_once_limit = std::chrono::seconds(120);

// The result text, trimmed (possibly empty), or `empty`, `not_installed`, `wrong_auth`, `claude_error` and the
// errors of the readiness check, the child's environment, the file write and the run, unchanged. A fired
// `cancel` kills the child at once (or keeps it from starting) and the call fails `cli_cancelled`.
boost::asio::awaitable<Result<std::string>> ask_once(App& app, std::string prompt, std::string system_prompt,
                                                     std::shared_ptr<process::CancelSignal> cancel = {});

}  // namespace orvo::chat::engine
