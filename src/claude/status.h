// Whether Claude Code can be used right now and what the owner should be told: the executable, its version and
// sign-in, the stored mode, the vault's Anthropic key and the cloud account combined into one `ClaudeStatus`,
// cached in the managed `ClaudeState` and announced as `claude://status` when it changes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "claude/run.h"
#include "claude/codes.h"
#include "common/result.h"
#include "settings/types.h"

namespace orvo {
class App;
}

namespace orvo::claude {

namespace detail {
class AsyncLock;
}

inline constexpr std::string_view status_event = "claude://status";
// The `authMethod` Claude Code reports for a sign-in with a Claude subscription account.
inline constexpr std::string_view subscription_sign_in = "claude.ai";

struct ClaudeStatus {
    bool installed = false;
    std::optional<std::string> path;
    std::optional<std::string> version;
    bool loggedIn = false;
    std::string method = "none";
    std::optional<std::string> subscriptionType;
    std::optional<std::string> account;
    bool apiKeyStored = false;
    ClaudeMode mode = ClaudeMode::None;
    std::string usageSource = "none";
    bool ready = false;
    std::optional<std::string> message;
    std::string checkedAt;

    // {"cli": {installed, path, version}, "auth": {loggedIn, method, subscriptionType, account}, apiKeyStored, mode,
    // usageSource, ready, message, checkedAt}, in this order; absent values as null.
    static nlohmann::ordered_json to_value(ClaudeStatus const& status);
    // The same without "checkedAt": two statuses that differ only in when they were built compare equal.
    static nlohmann::json comparable_value(ClaudeStatus const& status);
};

// The raw result of one check of the executable.
struct ClaudeProbe {
    std::string method = "none";
    std::optional<std::string> subscriptionType;
    std::optional<std::string> email;
    bool loggedIn = false;
    std::optional<std::filesystem::path> path;
    std::optional<std::string> pathText;
    std::optional<std::string> version;
    bool installed = false;
    std::optional<std::string> authMethod;
    std::optional<std::string> authError;
};

// What tests and the platform set differently: where the executable is found and how long each run may take.
struct ClaudeOptions {
    std::function<std::optional<std::filesystem::path>()> locate;  // empty: `locate_cli`
    std::chrono::milliseconds version_limit = std::chrono::seconds(20);
    std::chrono::milliseconds auth_limit = std::chrono::seconds(25);
    std::chrono::milliseconds logout_limit = std::chrono::seconds(30);
    std::chrono::milliseconds install_limit = std::chrono::seconds(600);
    std::chrono::milliseconds sign_in_wait = std::chrono::seconds(1200);
    // Reads a variable of Orvo's own environment; empty: the process environment.
    std::function<std::optional<std::string>(std::string_view)> own_env;
    // Where API keys are checked (scheme and host, no trailing slash), and how long a check may take.
    std::string anthropic_base = "https://api.anthropic.com";
    std::chrono::milliseconds key_check_limit = std::chrono::seconds(20);
    // The installer: npm (empty: looked up along PATH) and the prefix Claude Code goes into (empty: ~/.local).
    std::filesystem::path npm;
    std::filesystem::path install_prefix;
    // The terminal that shows the sign-in, as the argv before "-T <title> -e <command…>" (empty: looked up).
    std::vector<std::string> terminal;
};

// The managed connection state: the last status and probe behind short locks, the refresh lock that lets one
// check run at a time in the whole program, and the counter of finished checks.
class ClaudeState {
public:
    explicit ClaudeState(ClaudeOptions options = {});
    ~ClaudeState();
    ClaudeState(ClaudeState const&) = delete;
    ClaudeState& operator=(ClaudeState const&) = delete;

    std::optional<ClaudeStatus> last_status() const;
    std::optional<ClaudeProbe> last_probe() const;
    void set_last_probe(ClaudeProbe probe);
    // Stores the status; answers whether it differs from the previous one in anything but `checkedAt`.
    bool store_status(ClaudeStatus status);

    // The start-up check answers the first forced `claude_status` of a run (the window asks for one as it
    // boots), so a start runs Claude Code's queries once: armed by start-up, taken once.
    void arm_startup_answer() { startup_answer_ = true; }
    bool take_startup_answer() { return startup_answer_.exchange(false); }

    // Set while a rebuild after a vault change waits to run, so a burst of changes makes one.
    std::atomic<bool>& vault_rebuild_pending() { return vault_rebuild_pending_; }

    detail::AsyncLock& refresh_lock() { return *refresh_lock_; }
    std::atomic<std::uint64_t>& checks() { return checks_; }
    ClaudeOptions const& options() const { return options_; }

private:
    ClaudeOptions options_;
    mutable std::mutex status_mutex_;
    std::optional<ClaudeStatus> status_;
    mutable std::mutex probe_mutex_;
    std::optional<ClaudeProbe> probe_;
    std::unique_ptr<detail::AsyncLock> refresh_lock_;
    std::atomic<std::uint64_t> checks_{0};
    std::atomic<bool> startup_answer_{false};
    std::atomic<bool> vault_rebuild_pending_{false};
};

// `not_ready` until start-up registered the state.
Result<std::shared_ptr<ClaudeState>> connection_state(App& app);

// With `refresh` false the cached status when there is one; otherwise a check, or the result of a check that
// finished while this call waited for the refresh lock. Fails only with `not_ready`.
boost::asio::awaitable<Result<ClaudeStatus>> refresh_status(App& app, bool refresh);
// The status when it is ready, checking again once when the cached one is not; else `not_connected`.
boost::asio::awaitable<Result<ClaudeStatus>> ensure_ready(App& app);

// The executable to start: the last probe's while it still exists, else a fresh lookup.
std::optional<std::filesystem::path> cli_path(App& app);
// The lookup itself, with the state's locator when one is registered.
std::optional<std::filesystem::path> locate(App& app);
// The working folder of one-shot runs: the workspace folder when it exists, else the data folder.
std::filesystem::path cli_workdir(App& app);

// The record for a probe, from the stored mode, the vault, the cloud account and Orvo's environment.
ClaudeStatus build_status(App& app, ClaudeProbe const& probe);
// Stores the status and emits `claude://status` when it changed; does nothing before start-up registered the state.
void publish_status(App& app, ClaudeStatus const& status);
// Follows the vault: a change that adds or removes the Anthropic key rebuilds the status from the last check
// (Claude Code is not asked again) and announces it.
void follow_vault(App& app);
// Whether the vault holds an entry for "anthropic"; a vault error is logged and counts as none.
bool anthropic_key_stored(App& app);

// The probe made from the answers of `claude --version` and `claude auth status --json` for the executable at
// `path`; either answer may be the run's failure.
ClaudeProbe probe_from(std::filesystem::path const& path, Result<CliOutput> const& version,
                       Result<CliOutput> const& auth);
// Runs both queries (blocking) and answers the probe; a missing executable gives the probe of one.
ClaudeProbe run_check(App& app);

// "Some(2)" or "None": how an optional exit code appears in log lines and messages.
std::string exit_code_text(std::optional<int> code);

}  // namespace orvo::claude
