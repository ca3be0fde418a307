// The environment of a lab agent's Claude Code child (the owner's secrets left out, the account variables
// kept, long tool calls kept alive) and the tool profiles a run may use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "claude/connection.h"
#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::lab::runner {

// The session's Claude usage mode: 0 subscription, 1 API key, 2 credits.
using UsageMode = std::uint8_t;

ClaudeMode claude_mode_of(UsageMode mode);

// Where a lab child's environment comes from when registered in place of `claude::child_env` (the end-to-end
// tests give the real program a home of its own and the loopback API).
struct ChildEnvSource {
    std::function<Result<claude::ChildEnv>(App&, ClaudeMode)> child_env;
};

// False for a variable that looks like a secret of the owner's (data-provider keys, *_TOKEN, *_SECRET, …);
// the Anthropic and Claude variables are always kept. The same test every Claude Code child's base passes.
bool keep_env_var(std::string_view name);

// The Claude Code child environment of the mode without the rejected variables, with the MCP time-outs and
// the tool search switched off appended last.
Result<claude::ChildEnv> agent_env(App& app, UsageMode mode);
// The same over a given environment (what `claude::child_env` gave).
claude::ChildEnv agent_env_from(claude::ChildEnv env);

// The agent's profiles, without "web" unless the run may use the web.
std::vector<std::string> run_profiles(std::vector<std::string> const& profiles, bool web_allowed);

}  // namespace orvo::lab::runner
