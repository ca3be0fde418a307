#include "approvals/approvals.h"

#include <optional>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "approvals/describe.h"
#include "approvals/devices.h"
#include "approvals/permissions.h"
#include "claude/protocol.h"
#include "core/app.h"
#include "common/log.h"
#include "core/async/spawn.h"
#include "core/runtime.h"
#include "core/windows.h"
#include "common/unicode.h"
#include "settings/settings.h"
#include "system/notify.h"
#include "vault/services.h"

namespace orvo::approvals {

namespace asio = boost::asio;
using Json = nlohmann::json;

namespace {

constexpr std::string_view unit_separator = "\x1f";

std::string trimmed(std::string_view text) { return std::string(unicode::trim_view(text)); }

std::string join_key(std::initializer_list<std::string_view> parts) {
    std::string key;
    bool first = true;
    for (auto part : parts) {
        if (!first)
            key.append(unit_separator);
        key.append(part);
        first = false;
    }
    return key;
}

// Resolves the request when the task ends, whether it got its decision or was dropped while waiting, so a
// request the owner was shown never outlives its task in the pending map or in the UI.
class ResolveGuard {
public:
    ResolveGuard(App& app, std::weak_ptr<ApprovalsState> state, std::string approval_id)
        : app_(&app), state_(std::move(state)), approval_id_(std::move(approval_id)) {}
    ResolveGuard(ResolveGuard const&) = delete;
    ResolveGuard& operator=(ResolveGuard const&) = delete;
    ~ResolveGuard() { resolve(); }

    void resolve() {
        auto* app = std::exchange(app_, nullptr);
        if (!app)
            return;
        // A task dropped after the application went away has nobody left to tell.
        if (state_.expired())
            return;
        resolve_request(*app, approval_id_);
    }

private:
    App* app_;
    std::weak_ptr<ApprovalsState> state_;
    std::string approval_id_;
};

// The e-mail entry the e-mail tool will read: the one its `accountId` names, else the vault's first e-mail
// entry; none when that is not an e-mail entry or cannot be looked up (the tool refuses those itself).
std::optional<vault::VaultEntry> mail_account(App& app, Json const& input) {
    auto id = trimmed(input_str(input, "accountId"));
    std::optional<vault::VaultEntry> account;
    if (!id.empty()) {
        if (auto entry = vault::find_entry(app, id))
            account = std::move(entry).release_value();
    } else if (auto entries = vault::list_entries(app)) {
        for (auto& entry : *entries)
            if (entry.kind == vault::VaultKind::Email) {
                account = std::move(entry);
                break;
            }
    }
    if (account && account->kind != vault::VaultKind::Email)
        account.reset();
    return account;
}

// What steps 1 to 6 settle, or what the question needs when they do not.
struct Decided {
    bool allow;
};
struct Ask {
    std::vector<std::string> keys;
    std::optional<std::string> confirmation;
};

std::variant<Decided, Ask> decide(App& app, PermissionTask& task) {
    auto& request = task.request;
    auto settings = settings::get(app);
    if (task.session && task.session->blocked_by_settings(settings.permissions, request.tool_name))
        return Decided{false};

    std::optional<std::string> confirmation;
    std::string_view tool = request.tool_name;
    std::string_view short_name = tool.starts_with(own_tool_prefix) ? tool.substr(own_tool_prefix.size()) : "";
    bool own = tool.starts_with(own_tool_prefix);

    if (own && short_name == "vault_get_secret") {
        auto id = trimmed(input_str(task.input, "id"));
        auto entry = vault::find_entry(app, id);
        if (!entry) {
            // Asked rather than let through: the owner decides, and the tool still refuses what the vault does.
            request.detail = fmt::format("Entry: could not be checked ({})\n{}", entry.error().text(), request.detail);
            confirmation = "vault:" + id;
        } else {
            request.detail = fmt::format("Entry: {}\n{}", entry->title, request.detail);
            switch (entry->ai_access) {
            case vault::AiAccess::Never:
                return Decided{false};
            case vault::AiAccess::Always:
                return Decided{true};
            case vault::AiAccess::Ask:
                confirmation = "vault:" + entry->id;
                break;
            }
        }
    }
    // Reading an account whose rule is "ask" shares its mail with Claude: the owner is asked as for a secret
    // of that entry, whatever the policy, and the tool takes the same one-shot confirmation.
    if (own && short_name == "email_recent") {
        if (auto account = mail_account(app, task.input); account && account->ai_access == vault::AiAccess::Ask) {
            request.detail = fmt::format("Account: {}\n{}", account->title, request.detail);
            confirmation = "vault:" + account->id;
        }
    }
    if (own && (short_name == "project_delete" || short_name == "automation_delete")) {
        auto confirmed = describe_confirmed_delete(app, short_name, task.input);
        if (!confirmed)
            return Decided{true};
        request.title = fmt::format("Delete {} \u201c{}\u201d", short_name == "project_delete" ? "project" : "automation",
                                    confirmed->record_name);
        request.detail = confirmed->detail;
        confirmation = confirmed->key;
    }

    auto target = target_of(app, tool, task.input);
    auto keys = grant_keys(request.conversation_id, tool, task.input, target);
    if (!confirmation) {
        auto state = app.state().try_get<ApprovalsState>();
        if (request.risk != ApprovalRisk::High && state && state->has_all_grants(keys))
            return Decided{true};
        bool low = request.risk == ApprovalRisk::Low;
        switch (settings.permissions.confirmPolicy) {
        case ConfirmPolicy::Never:
            return Decided{true};
        case ConfirmPolicy::Risky:
            if (low)
                return Decided{true};
            break;
        case ConfirmPolicy::Always:
            if (low && is_read_only_tool(tool))
                return Decided{true};
            break;
        }
    }
    return Ask{std::move(keys), std::move(confirmation)};
}

// Shows the question on the desktop unless the owner is looking at the main window.
void notify_unless_watching(App& app, std::string title) {
    auto windows = app.state().try_get<core::Windows>();
    bool watching = false;
    if (windows && windows->exists("main"))
        if (auto flags = windows->flags("main"))
            watching = flags->visible && flags->focused && !flags->minimized;
    if (!watching)
        system::notify(app, settings::get(app).notifications.enabled, "Orvo needs your OK", title);
}

// The state is held only weakly across the wait: a task dropped at shutdown must not keep it, so that its
// guard can tell that the application is gone.
asio::awaitable<bool> ask_owner(App& app, std::weak_ptr<ApprovalsState> weak, PermissionTask& task, Ask& ask) {
    auto const& request = task.request;
    auto executor = co_await asio::this_coro::executor;
    auto channel = std::make_shared<DecisionChannel>(executor);
    ResolveGuard guard(app, weak, request.id);
    bool withdrawn = false;
    if (auto state = weak.lock()) {
        state->add_pending(request, Responder(channel));
        // A withdrawal that came before the entry existed found nothing to cancel; the session map tells.
        if (task.session && !task.session->holds_prompt(task.request_id))
            withdrawn = state->take_pending(request.id).has_value();
    }
    if (!withdrawn) {
        try {
            app.events().emit_ordered(request_event, to_json(request));
        } catch (std::exception const& e) {
            log::warn(log_target, "could not emit approval request: {}", e.what());
        }
        // The window queries and the notification may wait on the desktop; they do not hold up this task.
        app.runtime().post_blocking([&app, title = request.title] { notify_unless_watching(app, title); });
    }

    auto receiving = channel->receive();
    auto decision = co_await std::move(receiving);
    bool allow = decision && *decision != ApprovalDecision::Deny;
    if (auto state = weak.lock()) {
        if (ask.confirmation) {
            if (allow)
                state->remember_confirmation(*ask.confirmation);
        } else if (decision == ApprovalDecision::AllowSession) {
            state->add_grants(ask.keys);
        }
    }
    guard.resolve();
    co_return allow;
}

void answer(PermissionTask const& task, bool allow) {
    auto& session = *task.session;
    session.forget_prompt(task.request_id);
    if (!allow) {
        session.mark_denied(task.tool_use_id, declined_text);
        session.send_line(claude::protocol::permission_deny_line(task.request_id, declined_text));
        return;
    }
    session.mark_running(task.tool_use_id);
    session.send_line(claude::protocol::permission_allow_line(task.request_id, task.input));
}

asio::awaitable<void> run_request(App& app, PermissionTask task) {
    bool allow = false;
    auto decided = decide(app, task);
    if (auto* settled = std::get_if<Decided>(&decided)) {
        allow = settled->allow;
    } else if (std::weak_ptr<ApprovalsState> state = app.state().try_get<ApprovalsState>(); !state.expired()) {
        auto asking = ask_owner(app, std::move(state), task, std::get<Ask>(decided));
        allow = co_await std::move(asking);
    }
    if (task.session)
        answer(task, allow);
}

}  // namespace

void handle_permission_request(App& app, PermissionTask task) {
    core::async::spawn(app, run_request(app, std::move(task)), "approval");
}

std::optional<std::string> target_of(App& app, std::string_view tool_name, Json const& input) {
    if (!tool_name.starts_with(own_tool_prefix) || !is_system_op_tool(tool_name.substr(own_tool_prefix.size())))
        return std::nullopt;
    auto device = trimmed(input_str(input, "device"));
    if (device.empty())
        return "local";
    auto unresolved = "unresolved:" + unicode::lower(device);
    auto remote = remote_state(app);
    if (!remote)
        return unresolved;
    auto devices = (*remote)->snapshot();
    auto found = resolve_device(devices, device);
    if (!found)
        return unresolved;
    if (!*found)
        return "local";
    return "device:" + (*found)->id;
}

std::vector<std::string> grant_keys(std::optional<std::string> const& conversation_id, std::string_view tool_name,
                                    Json const& input, std::optional<std::string> const& target) {
    std::string_view conversation = conversation_id ? std::string_view(*conversation_id) : std::string_view();
    if (!tool_name.starts_with(own_tool_prefix) || !target)
        return {join_key({conversation, tool_name})};
    auto group = grant_group(tool_name.substr(own_tool_prefix.size()));
    if (!group)
        return {join_key({conversation, tool_name, *target})};
    std::vector<std::string> keys{join_key({conversation, "grp:" + std::string(*group), *target})};
    bool screenshot_after = input.is_object() && input.value("screenshotAfter", Json()) == Json(true);
    if (*group == "computer-control" && screenshot_after)
        keys.push_back(join_key({conversation, "grp:screen", *target}));
    return keys;
}

}  // namespace orvo::approvals
