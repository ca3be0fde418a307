// The system prompt of a lab agent attempt: the lab's charter (cached, with a built-in fallback), the
// agent's own prompt and a role section that places the agent in the organisation for this run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lab/registry.h"

namespace orvo::lab::registry {

using Charter = std::shared_ptr<std::string const>;

extern std::string_view const fallback_charter;

// The charter of one prompts folder, kept for `cache_lifetime`; one instance per process in use.
class CharterCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit CharterCache(Clock clock);
    Charter read(std::optional<std::filesystem::path> const& prompts);

private:
    Clock clock_;
    std::mutex mutex_;
    bool filled_ = false;
    std::optional<std::filesystem::path> folder_;
    std::chrono::steady_clock::time_point filled_at_;
    Charter text_;
};

// `charter.md` of the prompts folder, trimmed; the fallback (logged) when it is missing, unreadable or
// blank, and silently when there is no folder.
Charter read_charter(std::optional<std::filesystem::path> const& prompts);

struct RolePromptOptions {
    std::uint32_t tool_budget = 60;
    bool web_tools = false;
    bool massive_mcp = false;
};

// Charter, the agent's own prompt and the role section, each trimmed, separated by blank lines.
std::string role_prompt(std::string_view charter, AgentDefinition const& agent, AgentRegistry const& agents,
                        RolePromptOptions const& options);

}  // namespace orvo::lab::registry
