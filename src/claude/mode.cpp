/*
 * Carries out changes of the connection mode and the API key as coroutines that hand file, vault
 * and network work to the blocking pool and stop at the first error. A new mode is saved first,
 * then running chat sessions are stopped, and the status is worked out last so that it reflects
 * the change. A key is checked against the API before it is stored, and removing it resets the
 * mode only when that mode depended on the key.
 */
#include "claude/mode.h"

#include "claude/detail/blocking.h"
#include "claude/log_target.h"
#include "common/unicode.h"
#include "common/wipe.h"
#include "claude/hooks.h"
#include "claude/key_check.h"
#include "claude/protocol.h"
#include "core/app.h"
#include "common/log.h"
#include "settings/settings.h"
#include "vault/services.h"

namespace orvo::claude {
namespace {

// The settings save writes the file and runs the apply steps, so it goes to the blocking pool. The edit changes
// only `claude.mode` of the record current under the save lock: a concurrent save of other settings stays.
boost::asio::awaitable<Result<void>> save_mode(App& app, ClaudeMode mode, std::optional<ClaudeMode> only_from = {}) {
    auto save = [&app, mode, only_from]() -> Result<void> {
        auto saved = settings::save_and_apply(app, [mode, only_from](Settings& s) {
            // The test runs inside the edit, on the record being saved. If the mode has meanwhile
            // moved from ApiKey to Credits, a reset meant for ApiKey leaves Credits alone.
            if (!only_from || s.claude.mode == *only_from) s.claude.mode = mode;
        });
        if (!saved) return saved.error();
        return ok();
    };
    auto save_task = detail::on_blocking_pool(app, std::move(save));
    co_return co_await std::move(save_task);
}

}  // namespace

boost::asio::awaitable<void> stop_all_sessions(App& app) {
    auto hooks = app.state().try_get<ConnectionHooks>();
    // Missing hooks and an unset entry both end up as an empty function, which means there is
    // nothing to stop.
    auto stop = hooks ? hooks->stop_all_sessions() : ConnectionHooks::StopAllSessions();
    if (!stop) co_return;
    auto stopping = stop(app);
    co_await std::move(stopping);
}

boost::asio::awaitable<Result<ClaudeStatus>> status_after_change(App& app) {
    auto state = connection_state(app);
    if (!state) co_return state.error();
    if (auto probe = (*state)->last_probe()) {
        auto build = [&app, probe = std::move(*probe)]() -> Result<ClaudeStatus> { return build_status(app, probe); };
        auto build_task = detail::on_blocking_pool(app, std::move(build));
        auto status = co_await std::move(build_task);
        // A status that could not be built goes back to the caller as an error and is not
        // published.
        if (status) publish_status(app, *status);
        co_return status;
    }
    auto refreshing = refresh_status(app, true);
    co_return co_await std::move(refreshing);
}

boost::asio::awaitable<Result<ClaudeStatus>> set_mode(App& app, ClaudeMode mode) {
    if (mode == ClaudeMode::ApiKey) {
        auto stored = [&app]() -> Result<bool> { return anthropic_key_stored(app); };
        auto stored_task = detail::on_blocking_pool(app, std::move(stored));
        auto has_key = co_await std::move(stored_task);
        // A lookup that fails is treated like a missing key, so the caller sees no_api_key in both
        // cases.
        if (!has_key || !*has_key)
            co_return AppError::coded(codes::no_api_key,
                                      "Add an Anthropic API key first — API mode is billed per token to that key.");
    }
    if (mode == ClaudeMode::Credits) {
        auto ensure = [&app]() -> Result<std::string> {
            auto hooks = app.state().try_get<ConnectionHooks>();
            auto ensure_account = hooks ? hooks->ensure_cloud_account() : ConnectionHooks::EnsureCloudAccount();
            if (!ensure_account)
                return AppError::coded(orvo::codes::unavailable, "Orvo credits aren't available in this version yet.");
            return ensure_account(app);
        };
        auto ensure_task = detail::on_blocking_pool(app, std::move(ensure));
        auto account = co_await std::move(ensure_task);
        // The token itself is not used here; what counts is that an account exists. A failure
        // leaves the saved mode and the running sessions as they were.
        if (!account) co_return account.error();
    }
    auto old_mode = settings::get(app).claude.mode;
    // Choosing the current mode again saves nothing and stops no session, but still writes the
    // marker and answers a status.
    if (old_mode != mode) {
        auto saving = save_mode(app, mode);
        auto saved = co_await std::move(saving);
        if (!saved) co_return saved.error();
        // Sessions are stopped only once the save has succeeded, so a failed save does not
        // interrupt them.
        auto stopping = stop_all_sessions(app);
        co_await std::move(stopping);
        log::info(log_target, "Claude mode changed: {} -> {}", mode_log_name(old_mode), mode_log_name(mode));
    }
    write_connection_marker(app);
    // Subscription asks for a full refresh even when an earlier probe exists; the other modes may
    // reuse that probe.
    if (mode == ClaudeMode::Subscription) {
        auto refreshing = refresh_status(app, true);
        co_return co_await std::move(refreshing);
    }
    auto after_change = status_after_change(app);
    co_return co_await std::move(after_change);
}

Result<std::string> checked_key_text(std::string_view key) {
    auto trimmed = std::string(unicode::trim_view(key));
    if (trimmed.empty()) return AppError::coded(codes::invalid_key, "Paste your Anthropic API key first.");
    if (unicode::has_space_or_control(trimmed)) {
        // The refused text may still be a real key with a line break in it, so this copy is wiped
        // as well.
        wipe(trimmed);
        return AppError::coded(codes::invalid_key,
                               "The API key contains spaces or line breaks — copy it again from the Anthropic Console.");
    }
    return trimmed;
}

boost::asio::awaitable<Result<ClaudeStatus>> save_api_key(App& app, std::string key) {
    auto checked = checked_key_text(key);
    // Wiped before the result is looked at, so that the argument is cleared for a refused key too.
    wipe(key);
    if (!checked) co_return checked.error();
    auto state = app.state().try_get<ClaudeState>();
    auto options = state ? state->options() : ClaudeOptions{};
    // The key is wiped on the pool once it has been checked and stored, whatever the outcome.
    auto check_and_store = [&app, key = std::move(*checked), options]() mutable -> Result<bool> {
        // The inner lambda lets TRY leave early at each step while the outer one still reaches the
        // wipe.
        auto check_then_store = [&]() -> Result<bool> {
            auto status = TRY(request_key_check(options.anthropic_base, key, options.key_check_limit));
            // This has to come before the save: a key the API refuses, or one that could not be
            // checked, never reaches the vault.
            TRY(judge_key_check(status));
            TRY(vault::save_service_key(app, "anthropic", "Anthropic API key", key));
            log::info(log_target, "Anthropic API key validated and stored in the Vault");
            return true;
        };
        auto stored = check_then_store();
        wipe(key);
        return stored;
    };
    auto check_and_store_task = detail::on_blocking_pool(app, std::move(check_and_store));
    auto stored = co_await std::move(check_and_store_task);
    if (!stored) co_return stored.error();
    auto after_change = status_after_change(app);
    co_return co_await std::move(after_change);
}

boost::asio::awaitable<Result<ClaudeStatus>> remove_api_key(App& app) {
    auto remove = [&app]() -> Result<bool> {
        TRY(vault::delete_service_keys(app, "anthropic"));
        return true;
    };
    auto remove_task = detail::on_blocking_pool(app, std::move(remove));
    auto removed = co_await std::move(remove_task);
    if (!removed) co_return removed.error();
    // The other modes do not depend on this key, so their setting and their sessions are left
    // alone.
    if (settings::get(app).claude.mode == ClaudeMode::ApiKey) {
        auto saving = save_mode(app, ClaudeMode::None, ClaudeMode::ApiKey);
        auto saved = co_await std::move(saving);
        if (!saved) co_return saved.error();
        auto stopping = stop_all_sessions(app);
        co_await std::move(stopping);
    }
    auto after_change = status_after_change(app);
    co_return co_await std::move(after_change);
}

}  // namespace orvo::claude
