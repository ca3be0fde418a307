/*
 * Makes the environment of a lab agent's child from a usage mode, and filters tool profiles. The
 * mode number becomes a ClaudeMode that selects the base environment; rejected names are then
 * dropped, and the fixed pairs replace entries of the same name. The pairs are added after the
 * filter, so they are not put through its test.
 */
#include "lab/agents/runner/env.h"

#include <algorithm>

#include "common/unicode.h"
#include "core/app.h"

namespace orvo::lab::runner {
namespace {

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

struct Pair {
    char const* name;
    char const* value;
};
constexpr Pair appended[] = {{"ENABLE_TOOL_SEARCH", "false"},
                             {"MCP_TOOL_TIMEOUT", "900000"},
                             {"CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT", "900000"}};

}  // namespace

ClaudeMode claude_mode_of(UsageMode mode) {
    switch (mode) {
    case 0: return ClaudeMode::Subscription;
    case 1: return ClaudeMode::ApiKey;
    // Any number other than 0 and 1 counts as credits, so 2 and 7 give the same mode.
    default: return ClaudeMode::Credits;
    }
}

bool keep_env_var(std::string_view name) { return !claude::is_owner_secret_var(name); }

claude::ChildEnv agent_env_from(claude::ChildEnv env) {
    std::erase_if(env, [](auto const& entry) { return !keep_env_var(entry.first); });
    for (auto const& pair : appended) {
        auto wanted = upper_ascii(pair.name);
        // ASCII case is ignored here, so an inherited "mcp_tool_timeout" goes too and the name
        // occurs once, with the value from the table.
        std::erase_if(env, [&](auto const& entry) { return upper_ascii(entry.first) == wanted; });
        env.emplace_back(pair.name, pair.value);
    }
    return env;
}

Result<claude::ChildEnv> agent_env(App& app, UsageMode mode) {
    auto source = app.state().try_get<ChildEnvSource>();
    // A registered source whose function is empty falls back to the default as well.
    auto env = TRY(source && source->child_env ? source->child_env(app, claude_mode_of(mode))
                                                : claude::child_env(app, claude_mode_of(mode)));
    return agent_env_from(std::move(env));
}

std::vector<std::string> run_profiles(std::vector<std::string> const& profiles, bool web_allowed) {
    std::vector<std::string> out;
    for (auto const& profile : profiles)
        if (web_allowed || profile != "web")
            out.push_back(profile);
    return out;
}

}  // namespace orvo::lab::runner
