/*
 * Builds the environment for a Claude Code child and keeps the marker that records a mode choice.
 * The process's own variables are first filtered by name and given fixed settings; then the mode
 * adds its credentials, or an error is returned in place of an environment. Filtering has to come
 * first, as it would otherwise remove the credentials just added. The marker works apart from
 * this: it is written atomically, read with a size bound, and counts as no choice when it cannot
 * be understood.
 */
#include "claude/connection.h"

#include <atomic>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include "claude/hooks.h"
#include "claude/log_target.h"
#include "claude/protocol.h"
#include "common/unicode.h"
#include "core/app.h"
#include "common/json_doc.h"
#include "common/log.h"
#include "platform/environment.h"
#include "storage/bounded_read.h"
#include "storage/paths.h"
#include "storage/store_bounds.h"
#include "storage/write_atomic.h"
#include "vault/services.h"

// POSIX leaves this declaration to the program. It has to stay outside the orvo namespace, where
// it would declare a different variable.
extern char** environ;

namespace orvo::claude {
namespace {

// Variables through which the owner's shell or a parent Claude Code session would choose the child's account,
// provider, endpoint or operating mode.
constexpr std::array<std::string_view, 23> stripped_names = {
    "CLAUDECODE",
    "CLAUDE_PID",
    "CLAUDE_EFFORT",
    "ANTHROPIC_API_KEY",
    "ANTHROPIC_PROFILE",
    "CLAUDE_CODE_SIMPLE",
    "ANTHROPIC_BASE_URL",
    "CLAUDE_CODE_EXECPATH",
    "CLAUDE_CODE_SSE_PORT",
    "ANTHROPIC_AUTH_TOKEN",
    "CLAUDE_CODE_SAFE_MODE",
    "CLAUDE_CODE_ENTRYPOINT",
    "CLAUDE_CODE_SESSION_ID",
    "CLAUDE_CODE_USE_VERTEX",
    "CLAUDE_CODE_OAUTH_TOKEN",
    "CLAUDE_CODE_USE_BEDROCK",
    "CLAUDE_CODE_USE_FOUNDRY",
    "ANTHROPIC_CUSTOM_HEADERS",
    "AWS_BEARER_TOKEN_BEDROCK",
    "CLAUDE_CODE_CHILD_SESSION",
    "ANTHROPIC_ORGANIZATION_ID",
    "CLAUDE_CODE_SESSION_ATTENDED",
    "CLAUDE_CODE_USE_ANTHROPIC_AWS",
};
// Entries in this and the other name tables must be upper case, since candidates are upper-cased
// before the comparison and a lower-case entry would never match. For example,
// claude_code_bridge_x becomes CLAUDE_CODE_BRIDGE_X and matches the second prefix.
constexpr std::array<std::string_view, 4> stripped_prefixes = {
    "CLAUDE_CODE_MESSAGING_",
    "CLAUDE_CODE_BRIDGE_",
    "ANTHROPIC_FEDERATION_",
    "CLAUDE_CODE_OAUTH_",
};

// The owner's secrets that Claude Code has no use for: the data providers' keys, and anything named like a key,
// token, secret or password.
constexpr std::array<std::string_view, 5> secret_names = {"FRED_API_KEY", "SEC_USER_AGENT", "MASSIVE_API_KEY",
                                                          "POLYGON_API_KEY", "SOCRATA_APP_TOKEN"};
// The leading underscore is part of the match: GITHUB_TOKEN is caught, while TOKEN or MYTOKEN is
// not.
constexpr std::array<std::string_view, 5> secret_suffixes = {"_API_KEY", "_TOKEN", "_SECRET", "_PASSWORD",
                                                             "_ACCESS_KEY"};

// Changes a to z only, so the result does not depend on the locale and the bytes of non-ASCII
// names stay as they are.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Upper-casing ASCII keeps the length, so names of different sizes can be ruled out before any
// copy is made.
bool same_name(std::string_view a, std::string_view b) { return a.size() == b.size() && ascii_upper(a) == ascii_upper(b); }

// Appends a variable, dropping any earlier one of the same name: a child started from the list must see our value,
// also where the platform would keep both spellings.
void set_var(ChildEnv& env, std::string name, std::string value) {
    // Must run before name is moved, as the lambda refers to it. Setting MCP_TIMEOUT over an
    // inherited mcp_timeout leaves one entry, at the end of the list, in our spelling.
    std::erase_if(env, [&](auto const& pair) { return same_name(pair.first, name); });
    env.emplace_back(std::move(name), std::move(value));
}

// AppPaths must already be in the app's state when the marker is read or written; ORVO_VERIFY
// checks this.
std::filesystem::path marker_path(App& app) {
    auto paths = app.state().try_get<storage::AppPaths>();
    ORVO_VERIFY(paths);
    return paths->data_dir / connection_marker_file;
}

// Records that a choice was made, not which mode. It has to stay an object with a boolean
// modeChosen, the form connection_marker_chosen looks for.
constexpr std::string_view marker_body = "{\n  \"modeChosen\": true\n}";

// Whether a damaged marker was reported.
struct DamagedMarkerTold {
    // Atomic so that exchange can test and set it in one step: of several callers sharing this
    // object, one gets false back and logs.
    std::atomic<bool> told{false};
};

}  // namespace

// Listed names must match in full: CLAUDE_CODE_SIMPLE is stripped, but CLAUDE_CODE_SIMPLE_X would
// be kept, as no prefix covers it.
bool is_stripped_var(std::string_view name) {
    auto upper = ascii_upper(name);
    for (auto exact : stripped_names)
        if (upper == exact) return true;
    for (auto prefix : stripped_prefixes)
        if (std::string_view(upper).starts_with(prefix)) return true;
    return false;
}

bool is_owner_secret_var(std::string_view name) {
    auto upper = ascii_upper(name);
    // Has to come before the suffix test, or ANTHROPIC_API_KEY would count as an owner's secret
    // through its _API_KEY ending. Whether such a variable is inherited is left to
    // is_stripped_var.
    if (upper.starts_with("ANTHROPIC_") || upper.starts_with("CLAUDE_")) return false;
    if (std::find(secret_names.begin(), secret_names.end(), upper) != secret_names.end()) return true;
    for (auto suffix : secret_suffixes)
        if (std::string_view(upper).ends_with(suffix)) return true;
    return false;
}

ChildEnv base_child_env_from(std::vector<std::string> const& entries) {
    ChildEnv env;
    env.reserve(entries.size() + 2);
    for (auto const& entry : entries) {
        // The name may itself begin with "=", so the separator is looked for from the second character on.
        auto eq = entry.size() > 1 ? entry.find('=', 1) : std::string::npos;
        // "A=b=c" gives the name "A" and the value "b=c", and "A=" gives an empty value. "NAME"
        // and a lone "=" are skipped.
        if (eq == std::string::npos) continue;
        auto name = entry.substr(0, eq);
        if (is_stripped_var(name) || is_owner_secret_var(name) || platform::is_own_switch(name)) continue;
        env.emplace_back(std::move(name), entry.substr(eq + 1));
    }
    // Set after the loop so that inherited values of these two are replaced; set earlier, an
    // inherited entry could follow ours.
    set_var(env, "MCP_TIMEOUT", "30000");
    set_var(env, "DISABLE_AUTOUPDATER", "1");
    return env;
}

ChildEnv base_child_env() {
    std::vector<std::string> entries;
    ORVO_VERIFY(environ != nullptr);
    // environ ends with a null pointer. The entries are copied, so the list no longer depends on
    // the C library's storage.
    for (char** e = environ; *e; ++e) entries.emplace_back(*e);
    return base_child_env_from(entries);
}

Result<ChildEnv> child_env(App& app, ClaudeMode mode) { return child_env_over(app, mode, base_child_env()); }

// Does no filtering of its own: a given base keeps all its variables except those replaced here.
// On an error the partly built environment is dropped, so the caller never receives one without
// its credentials.
Result<ChildEnv> child_env_over(App& app, ClaudeMode mode, ChildEnv env) {
    switch (mode) {
    case ClaudeMode::None:
    case ClaudeMode::Subscription:
        return env;
    case ClaudeMode::ApiKey: {
        // A failing lookup returns the vault's own error through TRY, while a lookup that works
        // but finds no entry becomes no_api_key.
        auto entry = TRY(vault::find_by_service(app, "anthropic"));
        if (!entry)
            return AppError::coded(codes::no_api_key, "No Anthropic API key is stored — add one in Settings → Claude.");
        auto secret = TRY(vault::read_secret(app, entry->id, "mivor", "Claude API mode"));
        // A missing secret and one of nothing but white space both become an empty string here, so
        // they share the error below.
        auto key = secret.secret ? std::string(unicode::trim_view(secret.secret->str())) : std::string();
        if (key.empty())
            return AppError::coded(codes::no_api_key,
                                   "The stored Anthropic API key is empty — add it again in Settings → Claude.");
        set_var(env, "ANTHROPIC_API_KEY", std::move(key));
        return env;
    }
    case ClaudeMode::Credits: {
        // Missing hooks, an unset function and an absent token all end in no_cloud_account. Both
        // functions are tested before load is called, so no token is fetched without an address to
        // use it with, and base can be called further down.
        auto hooks = app.state().try_get<ConnectionHooks>();
        auto load = hooks ? hooks->load_cloud_token() : ConnectionHooks::LoadCloudToken();
        auto base = hooks ? hooks->cloud_base_address() : ConnectionHooks::CloudBaseAddress();
        auto token = load && base ? load(app) : std::nullopt;
        if (!token)
            return AppError::coded(codes::no_cloud_account,
                                   "Orvo credits aren't set up yet. Open Settings → General and choose Orvo credits.");
        // Trailing slashes are cut so that the join yields exactly one: "host/v1//" becomes
        // "host/v1/anthropic".
        auto address = base(app);
        while (address.ends_with('/')) address.pop_back();
        set_var(env, "ANTHROPIC_BASE_URL", address + "/anthropic");
        set_var(env, "ANTHROPIC_AUTH_TOKEN", std::move(*token));
        set_var(env, "ANTHROPIC_DEFAULT_HAIKU_MODEL", "claude-sonnet-5-5");
        set_var(env, "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
        return env;
    }
    }
    // Every case above returns, so only a mode value without a case gets here.
    ORVO_VERIFY(false);
    return env;
}

void write_connection_marker(App& app) {
    if (auto written = storage::write_atomic(marker_path(app), marker_body); !written)
        log::warn(log_target, "could not persist the Claude connection marker: {}", written.error().text());
}

bool connection_marker_chosen(App& app) {
    auto path = marker_path(app);
    auto bytes = storage::read_bounded(path, storage::bounds::claude_connection);
    // A file that cannot be read, as on a first start, means no choice and is not logged. One over
    // the size bound goes on instead: its error stands in for the parse result, so it is reported
    // as damaged like an unparsable file.
    if (!bytes && !storage::over_bound(bytes.error())) return false;
    auto doc = bytes ? json_doc::parse(*bytes) : Result<json_doc::Node>(bytes.error());
    if (!doc || doc->kind != json_doc::Node::Kind::Object) {
        // Read as no choice made; said once, as the check may come round again and again.
        app.state().manage<DamagedMarkerTold>(std::make_shared<DamagedMarkerTold>());
        if (!app.state().try_get<DamagedMarkerTold>()->told.exchange(true))
            log::warn(log_target, "{} is damaged ({}); it is ignored and no connection mode counts as chosen",
                      path.string(), doc ? std::string("not a JSON object") : doc.error().text());
        return false;
    }
    auto const* chosen = doc->find("modeChosen");
    // The kind is checked before the value, so a modeChosen of 1 or "true" counts as no choice,
    // just like a missing member.
    return chosen && chosen->kind == json_doc::Node::Kind::Bool && chosen->boolean;
}

// The views point at string literals and stay valid for the whole run. A value without a case
// reads as "None".
std::string_view mode_log_name(ClaudeMode mode) {
    switch (mode) {
    case ClaudeMode::None: return "None";
    case ClaudeMode::Subscription: return "Subscription";
    case ClaudeMode::ApiKey: return "ApiKey";
    case ClaudeMode::Credits: return "Credits";
    }
    return "None";
}

}  // namespace orvo::claude
