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

#include "core/clock.h"
#include "lab/home/registry.h"

namespace orvo::lab::registry {

using Charter = std::shared_ptr<std::string const>;

extern std::string_view const fallback_charter;

// A value read from one prompts folder, kept for `cache_lifetime` (a clock that reads earlier than the
// read keeps it too); the lock is held while the entry is compared and replaced.
template <class T>
class FolderCache {
public:
    using Load = std::function<T(std::optional<std::filesystem::path> const&)>;
    FolderCache(std::shared_ptr<core::Clock> clock, Load load) : clock_(std::move(clock)), load_(std::move(load)) {}
    T read(std::optional<std::filesystem::path> const& folder) {
        std::lock_guard lock(mutex_);
        auto now = clock_->now();
        if (filled_ && folder_ == folder && (now < filled_at_ || now - filled_at_ < cache_lifetime)) return value_;
        value_ = load_(folder);
        filled_ = true;
        folder_ = folder;
        filled_at_ = now;
        return value_;
    }

private:
    std::shared_ptr<core::Clock> clock_;
    Load load_;
    std::mutex mutex_;
    bool filled_ = false;
    std::optional<std::filesystem::path> folder_;
    std::chrono::steady_clock::time_point filled_at_;
    T value_{};
};

// The charter of one prompts folder; one instance per process in use.
class CharterCache : public FolderCache<Charter> {
public:
    explicit CharterCache(std::shared_ptr<core::Clock> clock);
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
