// One question to the assistant outside any conversation: Claude Code started once in print mode with
// stream-JSON output, no built-in tools, no settings files and no stored session; of MCP servers only Orvo's
// own while it runs, with the tools that read and need no approval. The prompt goes on its input, the system
// prompt and the MCP configuration into temporary files that are gone when the call ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "settings/types.h"

namespace orvo {
class App;
}

namespace orvo::process {
class CancelSignal;
}

namespace orvo::chat::engine {

inline constexpr auto ask_once_limit = std::chrono::seconds(120);

// The own tools a one-shot run may use: those that read and run without an approval.
std::vector<std::string> ask_once_tools(PermissionSettings const& permissions);
// What the run is told about its tools, at the end of its request's instructions.
std::string ask_once_note(std::vector<std::string> const& tools);

// The command line of a one-shot run: the MCP configuration and the tools it allows only with `mcp_file`
// (Orvo's own server runs); the model unless it is blank or "default".
std::vector<std::string> ask_once_arguments(std::optional<std::filesystem::path> const& mcp_file,
                                            std::vector<std::string> const& tools,
                                            std::filesystem::path const& prompt_file, std::string_view model);

// The result text, trimmed (possibly empty), or `empty`, `not_installed`, `wrong_auth`, `claude_error` and the
// errors of the readiness check, the child's environment, the file write and the run, unchanged. A fired
// `cancel` kills the child at once (or keeps it from starting) and the call fails `cli_cancelled`.
boost::asio::awaitable<Result<std::string>> ask_once(App& app, std::string prompt, std::string system_prompt,
                                                     std::shared_ptr<process::CancelSignal> cancel = {});

}  // namespace orvo::chat::engine
