// The environment every Claude Code child starts with: Orvo's own environment without the variables that would
// pick the child's account, provider, endpoint or operating mode, plus our fixed variables and those of the mode.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "claude/codes.h"
#include "common/result.h"
#include "settings/types.h"

namespace orvo {
class App;
}

namespace orvo::claude {

// The complete environment of a child, in order; pass it as `process::SpawnSpec::env`. A variable Orvo sets
// replaces an inherited one whose name differs only in letter case.
using ChildEnv = std::vector<std::pair<std::string, std::string>>;

// The marker file in the data folder recording that a connection mode was chosen once.
inline constexpr std::string_view connection_marker_file = "claude-connection.json";

// True when a child must not inherit the variable; the comparison ignores ASCII letter case.
bool is_stripped_var(std::string_view name);

// True for a variable that looks like a secret of the owner's (the data providers' keys, *_API_KEY, *_TOKEN,
// *_SECRET, *_PASSWORD, *_ACCESS_KEY), which no child receives; the Anthropic and Claude variables are not.
// The comparison ignores ASCII letter case.
bool is_owner_secret_var(std::string_view name);

// Orvo's environment minus the stripped variables and the owner's secrets, then MCP_TIMEOUT=30000 and
// DISABLE_AUTOUPDATER=1. Used as is by the status check, install, sign-in and sign-out.
ChildEnv base_child_env();
// The same built from "NAME=value" entries (an entry without "=" after its first character is skipped).
ChildEnv base_child_env_from(std::vector<std::string> const& entries);

// The base environment plus the variables of `mode`: the vault's Anthropic key in apiKey mode, the cloud proxy and
// token in credits mode. Built afresh at every child start. Fails with `no_api_key`, `no_cloud_account` or the
// vault's own error; the caller then starts no child.
Result<ChildEnv> child_env(App& app, ClaudeMode mode);
// The same over a given base, for callers (and tests) that start from another environment.
Result<ChildEnv> child_env_over(App& app, ClaudeMode mode, ChildEnv base);

// Writes the marker with `modeChosen` true; a failure is only logged.
void write_connection_marker(App& app);
// Whether the marker records a choice; a missing, empty, unreadable or unparsable file records none.
bool connection_marker_chosen(App& app);

// "None", "Subscription", "ApiKey", "Credits": how a mode is named in log lines.
std::string_view mode_log_name(ClaudeMode mode);

}  // namespace orvo::claude
