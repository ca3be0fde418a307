/*
 * Asks the Claude Code executable for its version and sign-in, and combines the answers with the
 * settings, the vault and the cloud account into one `ClaudeStatus`. A check flows from
 * `run_check` through `probe_from` to a `ClaudeProbe`, then through `build_status` to the record
 * that `publish_status` stores and announces. The probe is kept in `ClaudeState`, so a vault
 * change can rebuild the status without starting Claude Code again. Checks and rebuilds both hold
 * the refresh lock until they have published, and their blocking work runs on the blocking pool.
 */
#include "claude/status.h"

#include <cstdlib>
#include <exception>

#include <boost/asio/io_context.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "claude/log_target.h"
#include "common/time_text.h"
#include "claude/detail/async_lock.h"
#include "claude/detail/blocking.h"
#include "common/unicode.h"
#include "claude/hooks.h"
#include "claude/program.h"
#include "claude/protocol.h"
#include "core/app.h"
#include "common/json_parse.h"
#include "common/log.h"
#include "core/async/spawn.h"
#include "core/runtime.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "vault/services.h"

namespace orvo::claude {
namespace {

// Follows symbolic links and does not throw: a missing file, a dangling link and a path that
// cannot be examined all give false, as does a directory.
bool is_existing_file(std::filesystem::path const& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

template <class T>
nlohmann::ordered_json optional_value(std::optional<T> const& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// A plan that is not listed still gets a label from its own name: " MAX " gives "Claude Max" and
// "starter" gives "Claude Starter", while a missing or blank one gives plain "Claude".
std::string plan_label(std::optional<std::string> const& subscription_type) {
    if (!subscription_type) return "Claude";
    auto t = unicode::lower(unicode::trim_view(*subscription_type));
    if (t.empty()) return "Claude";
    if (t == "max") return "Claude Max";
    if (t == "pro") return "Claude Pro";
    if (t == "team") return "Claude Team";
    if (t == "enterprise") return "Claude Enterprise";
    return "Claude " + unicode::capitalise(t);
}

// "none" means no sign-in and "unknown" means one of a kind not listed here; `probe_from` depends
// on the difference, as it treats "none" as signed out even when Claude Code says otherwise.
std::string normalise_method(std::string_view auth_method) {
    if (auth_method == "none" || auth_method.empty()) return "none";
    if (auth_method == "api_key" || auth_method == "api_key_helper") return "apiKey";
    if (auth_method == subscription_sign_in) return "subscription";
    return "unknown";
}

// A value of another type counts as missing, so an unexpected answer from Claude Code leaves a
// field empty instead of throwing.
std::optional<std::string> string_member(nlohmann::json const& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string> own_env(App& app, std::string_view name) {
    if (auto state = app.state().try_get<ClaudeState>(); state && state->options().own_env)
        return state->options().own_env(name);
    // `getenv` needs a terminated string, which a `string_view` does not promise, hence the
    // temporary copy.
    char const* value = std::getenv(std::string(name).c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// A Claude subscription sign-in found while no mode was ever chosen connects through it once, by itself.
void first_run_switch(App& app, ClaudeProbe const& probe) {
    // Each test guards against overriding the owner: a usable subscription must be there, the
    // stored mode must still be None, and the marker must not show an earlier choice.
    if (!probe.installed || !probe.loggedIn || probe.method != "subscription") return;
    if (settings::get(app).claude.mode != ClaudeMode::None) return;
    if (connection_marker_chosen(app)) return;
    auto saved = settings::save_and_apply(app, [](Settings& s) { s.claude.mode = ClaudeMode::Subscription; });
    if (!saved) {
        log::warn(log_target, "Claude auto-connect failed: {}", saved.error().text());
        return;
    }
    // Reached only once the mode is saved; after a failed save no marker is written here, so a
    // later check can try the switch again.
    write_connection_marker(app);
    log::info(log_target, "Claude: connected to the existing Claude Code subscription login (first run)");
}

}  // namespace

nlohmann::ordered_json ClaudeStatus::to_value(ClaudeStatus const& s) {
    nlohmann::ordered_json cli = nlohmann::ordered_json::object();
    cli["installed"] = s.installed;
    cli["path"] = optional_value(s.path);
    cli["version"] = optional_value(s.version);
    nlohmann::ordered_json auth = nlohmann::ordered_json::object();
    auth["loggedIn"] = s.loggedIn;
    auth["method"] = s.method;
    auth["subscriptionType"] = optional_value(s.subscriptionType);
    auth["account"] = optional_value(s.account);
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["cli"] = std::move(cli);
    out["auth"] = std::move(auth);
    out["apiKeyStored"] = s.apiKeyStored;
    out["mode"] = value_name(s.mode);
    out["usageSource"] = s.usageSource;
    out["ready"] = s.ready;
    out["message"] = optional_value(s.message);
    out["checkedAt"] = s.checkedAt;
    return out;
}

nlohmann::json ClaudeStatus::comparable_value(ClaudeStatus const& status) {
    // The trip through text turns the ordered record into a plain `json`, the type this function
    // returns.
    auto value = nlohmann::json::parse(to_value(status).dump());
    value.erase("checkedAt");
    return value;
}

ClaudeState::ClaudeState(ClaudeOptions options)
    : options_(std::move(options)), refresh_lock_(std::make_unique<detail::AsyncLock>()) {}
// Defaulted here and not in the header, where `AsyncLock` is only declared: `unique_ptr` needs the
// complete type to destroy it.
ClaudeState::~ClaudeState() = default;

// Returns a copy, so the lock is held no longer than the copying takes and the caller can keep the
// value across a suspension.
std::optional<ClaudeStatus> ClaudeState::last_status() const {
    std::lock_guard lock(status_mutex_);
    return status_;
}

std::optional<ClaudeProbe> ClaudeState::last_probe() const {
    std::lock_guard lock(probe_mutex_);
    return probe_;
}

void ClaudeState::set_last_probe(ClaudeProbe probe) {
    std::lock_guard lock(probe_mutex_);
    probe_ = std::move(probe);
}

bool ClaudeState::store_status(ClaudeStatus status) {
    std::lock_guard lock(status_mutex_);
    // Comparison and replacement happen under one lock. The first status counts as a change, and
    // an equal one is still stored so that `checkedAt` moves forward.
    bool changed = !status_ || ClaudeStatus::comparable_value(*status_) != ClaudeStatus::comparable_value(status);
    status_ = std::move(status);
    return changed;
}

Result<std::shared_ptr<ClaudeState>> connection_state(App& app) {
    auto state = app.state().try_get<ClaudeState>();
    if (!state)
        return AppError::coded(orvo::codes::not_ready,
                               "The Claude connection is still starting up — try again in a moment.");
    return state;
}

std::string exit_code_text(std::optional<int> code) { return code ? fmt::format("Some({})", *code) : "None"; }

// The two answers are judged separately: a failed version query is logged and leaves `version`
// empty, but the sign-in is still read. `installed` is true from the start because the caller has
// already found a file at `path`.
ClaudeProbe probe_from(std::filesystem::path const& path, Result<CliOutput> const& version,
                       Result<CliOutput> const& auth) {
    ClaudeProbe probe;
    probe.installed = true;
    probe.path = path;
    // The text ends up in the JSON record, and `dump()` throws on invalid UTF-8, so a path with
    // other bytes has to be converted first.
    probe.pathText = unicode::to_utf8_lossy(path.string());
    probe.method = "unknown";

    if (!version) {
        log::warn(log_target, "`claude --version` failed: {}", version.error().text());
    } else if (version->code != 0) {
        log::warn(log_target, "`claude --version` exited with {}", exit_code_text(version->code));
    } else {
        auto word = unicode::first_word(version->stdout_text);
        if (!word.empty()) probe.version = std::move(word);
    }

    if (!auth) {
        // `method` stays "unknown" and `loggedIn` false. `build_status` uses `authError` to tell
        // this case from a plain signed-out answer.
        probe.authError = auth.error().text();
        return probe;
    }
    auto trimmed = unicode::trim_view(auth->stdout_text);
    auto value = json_parse::parse_or_discard(trimmed);
    if (value.is_discarded()) {
        // Exit code 1 without JSON is read as signed out, not as an error, so `authError` stays
        // empty and the owner is asked to sign in.
        if (auth->code == 1) {
            probe.method = "none";
            probe.authMethod = "none";
            probe.loggedIn = false;
            return probe;
        }
        // Claude Code's own error text is preferred; the exit code is reported when that is blank,
        // for example "unexpected output (exit code Some(2))".
        auto err = std::string(unicode::trim_view(auth->stderr_text));
        probe.authError = err.empty() ? fmt::format("unexpected output (exit code {})", exit_code_text(auth->code))
                                      : unicode::clip(err, 300);
        return probe;
    }
    auto auth_method = string_member(value, "authMethod").value_or("none");
    probe.authMethod = auth_method;
    auto method = normalise_method(auth_method);
    bool signed_in = false;
    // A boolean "loggedIn" outranks the exit code: {"loggedIn": false} with exit code 0 is signed
    // out. The code decides when the member is missing or has another type.
    if (value.is_object() && value.contains("loggedIn") && value["loggedIn"].is_boolean())
        signed_in = value["loggedIn"].get<bool>();
    else
        signed_in = auth->code == 0;

    // {"loggedIn": true} without an "authMethod" ends here, since the missing method was read as
    // "none": a sign-in with no known method is not counted as one.
    if (signed_in && method == "none") {
        probe.loggedIn = false;
        probe.method = "none";
    } else if (signed_in) {
        probe.loggedIn = true;
        probe.method = method;
        if (method == "subscription") {
            probe.subscriptionType = string_member(value, "subscriptionType");
            probe.email = string_member(value, "email");
        }
    } else {
        probe.loggedIn = false;
        probe.method = "none";
        // The plan and e-mail are kept even though the sign-in is not valid now, so the record can
        // still name the account.
        if (auth_method == subscription_sign_in) {
            probe.subscriptionType = string_member(value, "subscriptionType");
            probe.email = string_member(value, "email");
        }
    }
    return probe;
}

std::optional<std::filesystem::path> locate(App& app) {
    if (auto state = app.state().try_get<ClaudeState>(); state && state->options().locate)
        return state->options().locate();
    return locate_cli();
}

std::optional<std::filesystem::path> cli_path(App& app) {
    // The remembered path is tested again at each call because the executable may have been
    // removed or moved since the probe.
    if (auto state = app.state().try_get<ClaudeState>())
        if (auto probe = state->last_probe(); probe && probe->path && is_existing_file(*probe->path))
            return probe->path;
    return locate(app);
}

std::filesystem::path cli_workdir(App& app) {
    auto paths = app.state().try_get<storage::AppPaths>();
    ORVO_VERIFY(paths);
    std::error_code ec;
    // With `ec` a folder that cannot be examined reads as absent and the data folder is used,
    // where the other overload would throw.
    if (!paths->workspace_dir.empty() && std::filesystem::is_directory(paths->workspace_dir, ec))
        return paths->workspace_dir;
    return paths->data_dir;
}

ClaudeProbe run_check(App& app) {
    // Uses `locate`, not `cli_path`, so a check looks the executable up afresh instead of reusing
    // the path of the previous probe.
    auto path = locate(app);
    if (!path) return ClaudeProbe{};
    auto state = app.state().try_get<ClaudeState>();
    auto options = state ? state->options() : ClaudeOptions{};
    auto request = [&](std::vector<std::string> args, std::chrono::milliseconds limit) {
        return CliRequest{limit, *path, std::move(args), base_child_env(), cli_workdir(app), std::nullopt};
    };
    // The queries run one after the other, so with the default limits of 20 and 25 seconds a check
    // can hold its thread, and the refresh lock, for about 45 seconds.
    auto version = run_cli_blocking(request({"--version"}, options.version_limit));
    auto auth = run_cli_blocking(request({"auth", "status", "--json"}, options.auth_limit));
    return probe_from(*path, version, auth);
}

bool anthropic_key_stored(App& app) {
    auto found = vault::find_by_service(app, "anthropic");
    if (!found) {
        log::warn(log_target, "could not check the Vault for an Anthropic key: {}", found.error().text());
        return false;
    }
    return found->has_value();
}

// Works in three steps: `ready` from the mode and its source of access, then the message, then
// `usageSource`, which depends on `ready`. It reads settings and vault at the time of the call, so
// an older probe still gives a status with the current mode and key.
ClaudeStatus build_status(App& app, ClaudeProbe const& probe) {
    ClaudeStatus s;
    s.mode = settings::get(app).claude.mode;
    s.apiKeyStored = anthropic_key_stored(app);
    bool cloud_account = false;
    // Both the hooks and the loader may be absent; the account then counts as not set up.
    if (auto hooks = app.state().try_get<ConnectionHooks>())
        if (auto load = hooks->load_cloud_token()) cloud_account = load(app).has_value();

    bool subscription_usable = probe.loggedIn && probe.method == "subscription";
    // Without the executable `ready` stays false in every mode, so a stored API key alone is not
    // enough.
    if (probe.installed) {
        switch (s.mode) {
        case ClaudeMode::None: s.ready = false; break;
        case ClaudeMode::Subscription: s.ready = subscription_usable; break;
        case ClaudeMode::ApiKey: s.ready = s.apiKeyStored; break;
        case ClaudeMode::Credits: s.ready = cloud_account; break;
        }
    }
    auto label = plan_label(probe.subscriptionType);
    auto account = probe.email.value_or("your Claude account");
    auto auth_method = probe.authMethod.value_or("unknown");

    std::string message;
    if (!probe.installed) {
        message = "Orvo's Claude engine isn't installed yet — click Install and Orvo sets it up.";
    } else if ((s.mode == ClaudeMode::None || s.mode == ClaudeMode::Subscription) && probe.authError) {
        message = fmt::format("Couldn't read Claude Code's sign-in status: {}", *probe.authError);
    } else if (s.mode == ClaudeMode::None) {
        if (subscription_usable)
            message = fmt::format("Signed in to Claude Code with {} ({}) — choose “Use my subscription” to connect.",
                                  label, account);
        else if (s.apiKeyStored)
            message = "An Anthropic API key is stored — choose API mode to use it (billed per token), or sign in with "
                      "your Claude subscription.";
        else
            message = "Claude Code is not signed in — click Sign in (or add an Anthropic API key).";
    } else if (s.mode == ClaudeMode::Subscription) {
        if (subscription_usable) {
            message = fmt::format("{} subscription via Claude Code · signed in as {}", label, account);
            // An empty variable counts as unset and adds no note.
            if (auto key = own_env(app, "ANTHROPIC_API_KEY"); key && !key->empty())
                message += " · the ANTHROPIC_API_KEY in your environment is ignored";
        } else if (probe.method == "none") {
            message = "Claude Code is not signed in — click Sign in.";
        } else if (probe.method == "apiKey") {
            message = "Claude Code reports an API key instead of a Claude subscription login — click Sign in to use "
                      "your subscription.";
        } else {
            message = fmt::format("Claude Code is signed in with a method Orvo can't use as a subscription ({}) — "
                                  "click Sign in to use your Claude account.",
                                  auth_method);
        }
    } else if (s.mode == ClaudeMode::ApiKey) {
        message = s.apiKeyStored ? "Anthropic API key · billed per token"
                                 : "No Anthropic API key is stored — add one in Settings → Claude.";
    } else {
        message = cloud_account ? "Orvo credits · Claude paid from your balance"
                                : "Orvo credits aren't set up yet — choose Orvo credits again to finish.";
    }
    s.message = std::move(message);

    // The source stays "none" until the connection is usable: API key mode with no stored key
    // reports its mode but no usage source.
    if (s.ready) {
        switch (s.mode) {
        case ClaudeMode::None: s.usageSource = "none"; break;
        case ClaudeMode::Subscription: s.usageSource = "subscription"; break;
        case ClaudeMode::ApiKey: s.usageSource = "api"; break;
        case ClaudeMode::Credits: s.usageSource = "credits"; break;
        }
    }
    s.checkedAt = time_text::now_rfc3339();
    s.installed = probe.installed;
    s.path = probe.pathText;
    s.version = probe.version;
    s.loggedIn = probe.loggedIn;
    s.method = probe.method;
    s.subscriptionType = probe.subscriptionType;
    s.account = probe.email;
    return s;
}

void publish_status(App& app, ClaudeStatus const& status) {
    auto state = app.state().try_get<ClaudeState>();
    if (!state) return;
    // Stored before the event goes out, so a listener that asks for the status in response gets
    // the new one.
    bool changed = state->store_status(status);
    if (!changed) return;
    // The page reads the status with its members in the record's order, as `claude_status` answers it.
    app.events().emit_ordered(status_event, ClaudeStatus::to_value(status));
}

boost::asio::awaitable<Result<ClaudeStatus>> refresh_status(App& app, bool refresh) {
    auto got = connection_state(app);
    if (!got) co_return got.error();
    auto state = *got;
    if (!refresh)
        if (auto last = state->last_status()) co_return *last;

    // Read before waiting for the lock, to notice a check that finishes meanwhile. If two forced
    // calls both see 4 and the first one's check raises the counter to 5, the second finds 5 on
    // getting the lock and answers with that status instead of running Claude Code again.
    auto seen = state->checks().load();
    auto guard = co_await state->refresh_lock().lock();
    if (state->checks().load() != seen)
        if (auto last = state->last_status()) co_return *last;

    // The closure holds `state` by shared pointer, which keeps it alive while the job runs on
    // another thread.
    auto check = [&app, state]() -> Result<ClaudeStatus> {
        auto probe = run_check(app);
        state->set_last_probe(probe);
        // Must come before `build_status`, which reads the mode from the settings: in this order
        // the very check that makes the switch already reports the subscription as connected.
        first_run_switch(app, probe);
        return build_status(app, probe);
    };
    auto check_task = detail::on_blocking_pool(app, std::move(check));
    auto built = co_await std::move(check_task);
    if (!built) {
        // Only an unexpected failure of the blocking job gets here; the check itself cannot fail.
        state->checks().fetch_add(1);
        co_return built.error();
    }
    publish_status(app, *built);
    // Counted after publishing, so a call that sees the counter move finds this status in
    // `last_status`.
    state->checks().fetch_add(1);
    co_return *built;
}

namespace {

boost::asio::awaitable<void> rebuild_after_vault_change(App& app, std::shared_ptr<ClaudeState> state) {
    // The lock shared with `refresh_status` keeps a rebuild from publishing an older probe's
    // status over that of a check still running.
    auto guard = co_await state->refresh_lock().lock();
    // Changes from here on need a rebuild of their own; this one reads the vault as it is now.
    state->vault_rebuild_pending() = false;
    // The vault change matters to the status only once there is a probe to combine it with.
    if (!state->last_probe()) co_return;
    auto rebuild = [&app, state]() -> Result<ClaudeStatus> {
        auto probe = state->last_probe();
        ORVO_VERIFY(probe);  // a probe once stored is never taken away
        return build_status(app, *probe);
    };
    auto rebuild_task = detail::on_blocking_pool(app, std::move(rebuild));
    auto built = co_await std::move(rebuild_task);
    // If the job fails, the previous status stays in place and nothing is announced.
    if (built) publish_status(app, *built);
}

}  // namespace

void follow_vault(App& app) {
    vault::observe_changes(app, [](App& app, std::vector<vault::VaultEntry> const& entries) {
        auto state = app.state().try_get<ClaudeState>();
        if (!state) return;
        auto last = state->last_status();
        // Before the first check there is nothing to correct: that check reads the vault itself.
        if (!last) return;
        // Compares presence, not content: replacing one Anthropic key with another leaves
        // `apiKeyStored` true and needs no rebuild, and neither do changes to other services.
        if (vault::service_entry_in(entries, "anthropic").has_value() == last->apiKeyStored) return;
        // `exchange` answers the old value, so the first change of a burst queues the rebuild and
        // the rest return here. The rebuild clears the flag before it reads the vault, so a change
        // that arrives during the build queues another one.
        if (state->vault_rebuild_pending().exchange(true)) return;
        core::async::spawn(app, rebuild_after_vault_change(app, state), "Claude status rebuild after a vault change");
    });
}

// A cached status that is ready is answered without asking Claude Code again. One that is not
// forces a check, which notices a sign-in made since, so the caller may wait for both queries
// before it gets `not_connected`.
boost::asio::awaitable<Result<ClaudeStatus>> ensure_ready(App& app) {
    auto cached_check = refresh_status(app, false);
    auto cached = co_await std::move(cached_check);
    if (!cached) co_return cached.error();
    if (cached->ready) co_return *cached;
    auto fresh_check = refresh_status(app, true);
    auto fresh = co_await std::move(fresh_check);
    if (!fresh) co_return fresh.error();
    if (fresh->ready) co_return *fresh;
    // The status message becomes the error text, so the caller shows the same reason as the status
    // does.
    co_return AppError::coded(codes::not_connected,
                              fresh->message.value_or("Claude is not connected — open Settings → Claude."));
}

}  // namespace orvo::claude
