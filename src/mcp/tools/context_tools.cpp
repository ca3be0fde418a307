#include "mcp/tools/context_tools.h"

#include <algorithm>
#include <ctime>
#include <mutex>

#include <fmt/core.h>

#include "approvals/grants.h"
#include "automations/store.h"
#include "common/log.h"
#include "common/time_text.h"
#include "common/unicode.h"
#include "email/text/summary.h"
#include "core/app.h"
#include "common/json_writer.h"
#include "mcp/tools/dispatcher.h"
#include "projects/operations.h"
#include "projects/store.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "system/notify.h"
#include "vault/access_log.h"
#include "vault/services.h"

namespace orvo::mcp::tools {
namespace {

using nlohmann::json;

// A program without a mail reader says so instead of pretending to fetch.
constexpr char const* mail_unavailable =
    "Reading email isn't available in this version of Orvo yet, so the owner's mailbox can't be checked.";

// The texts change once a second at most, so each thread keeps the last second's.
time_text::LocalTimeText const& local_time_text() {
    thread_local std::time_t cached_second = -1;
    thread_local time_text::LocalTimeText cached;
    std::time_t now = std::time(nullptr);
    if (now != cached_second) {
        cached = time_text::local_time_text(now);
        cached_second = now;
    }
    return cached;
}

}  // namespace

ToolAnswer get_context(App& app, json const&) {
    auto settings = call_settings(app);
    auto const& time = local_time_text();
    auto project_store = projects::store(app);
    if (!project_store)
        return refuse(project_store.error().text());
    auto const& perms = settings->permissions;
    std::pair<bool, char const*> const capabilities[] = {
        {perms.filesRead, "read files"}, {perms.filesWrite, "edit files"},
        {perms.shell, "run commands"},   {perms.web, "web"},
        {perms.apps, "open apps & websites"}, {perms.screen, "see the screen"},
        {perms.computerControl, "control mouse & keyboard"}, {perms.vault, "vault"},
        {perms.email, "email"},
    };
    std::string_view workspace = settings->claude.workspaceDir;
    std::shared_ptr<storage::AppPaths> paths;
    if (unicode::is_blank(workspace)) {
        paths = app.state().try_get<storage::AppPaths>();
        workspace = paths ? std::string_view(paths->workspace_dir.native()) : std::string_view();
    }

    // Written as the pretty tree would be, keys in byte order. The usual text fits in under a kilobyte, which
    // the allocator serves from its small bins without first sorting its free lists.
    JsonText text(768);
    auto& out = text.out();
    out.begin_object();
    // Both counts are 0 when the automations cannot be listed.
    std::int64_t automations_total = 0;
    std::int64_t automations_enabled = 0;
    if (auto listed = automations::state(app)) {
        std::lock_guard lock((*listed)->mutex);
        automations_total = static_cast<std::int64_t>((*listed)->automations.size());
        for (auto const& automation : (*listed)->automations) automations_enabled += automation.enabled ? 1 : 0;
    }
    out.key("automations").begin_object().key("enabled").number(automations_enabled);
    out.key("total").number(automations_total).end_object();
    out.key("claudeMode").string(value_name(settings->claude.mode));
    out.key("confirmPolicy").string(value_name(perms.confirmPolicy));
    out.key("enabledCapabilities").begin_array();
    for (auto const& [on, label] : capabilities)
        if (on)
            out.string(label);
    out.end_array();
    out.key("isoTime").string(time.rfc3339);
    out.key("localTime").string(time.date_time);
    out.key("model").string(settings->claude.model);
    out.key("owner").string(settings->profile.name);
    out.key("projects").begin_array();
    // Read in place under the store's lock rather than copied whole with every task and note.
    std::unique_lock projects_lock((*project_store)->mutex_);
    for (auto const& p : (*project_store)->projects_) {
        auto open = std::count_if(p.tasks.begin(), p.tasks.end(), [](auto const& t) { return !t.done; });
        out.begin_object().key("folder");
        if (p.folder)
            out.string(*p.folder);
        else
            out.null();
        out.key("id").string(p.id).key("name").string(p.name).key("openTasks").number(open);
        out.key("status").string(p.status).end_object();
    }
    projects_lock.unlock();
    out.end_array();
    out.key("timezone").string(time.utc_offset);
    out.key("workspace").string(workspace);
    out.end_object();
    return text.result();
}

ToolAnswer vault_list(App& app, json const&) {
    auto entries = vault::list_entries(app);
    if (!entries)
        return refuse(entries.error().text());
    auto out = json::array();
    for (auto const& e : *entries)
        out.push_back({{"id", e.id},
                       {"title", e.title},
                       {"kind", vault::to_word(e.kind)},
                       {"service", null_or(e.service)},
                       {"aiAccess", vault::to_word(e.ai_access)}});
    return json_text_result({{"entries", std::move(out)}});
}

ToolAnswer vault_get_secret(App& app, json const& args) {
    auto id = required_text_arg(args, "id");
    if (!id)
        return std::move(id).release_error();
    auto reason = required_text_arg(args, "reason");
    if (!reason)
        return std::move(reason).release_error();
    auto entry = vault::find_entry(app, *id);
    if (!entry)
        return refuse(entry.error().text());
    switch (entry->ai_access) {
    case vault::AiAccess::Never:
        vault::log_access(app, entry->id, "mivor", "denied", *reason);
        return refuse(fmt::format("The owner set \u201C{}\u201D to never be shared with Orvo.", entry->title));
    case vault::AiAccess::Ask:
        if (!approvals::take_confirmation(app, "vault:" + entry->id)) {
            vault::log_access(app, entry->id, "mivor", "denied", *reason);
            return refuse(fmt::format(
                "Reading \u201C{}\u201D needs the owner's approval, which was not given for this request.", entry->title));
        }
        break;
    case vault::AiAccess::Always:
        break;
    }
    auto secret = vault::read_secret(app, entry->id, "mivor", *reason);
    if (!secret)
        return refuse(secret.error().text());
    bool include_notes = flag_arg(args, "includeNotes") == true;
    json notes = include_notes && secret->notes ? json(secret->notes->str()) : json(nullptr);
    return json_text_result({{"title", entry->title},
                             {"kind", vault::to_word(entry->kind)},
                             {"username", null_or(entry->username)},
                             {"url", null_or(entry->url)},
                             {"secret", secret->secret ? json(secret->secret->str()) : json(nullptr)},
                             {"notes", std::move(notes)}});
}

ToolAnswer notify(App& app, json const& args) {
    auto title = required_text_arg(args, "title");
    if (!title)
        return std::move(title).release_error();
    std::string body;
    if (args.is_object())
        if (auto found = args.find("body"); found != args.end() && found->is_string())
            body = found->get<std::string>();
    auto settings = call_settings(app);
    system::notify(app, settings->notifications.enabled, unicode::clip(*title, 120), unicode::clip(body, 500));
    return json_text_result({{"ok", true}});
}

namespace {

// The account the call names, else the vault's first e-mail entry; it must be an e-mail entry the owner
// lets Orvo use.
ToolValue<vault::VaultEntry> mail_account(App& app, json const& args) {
    std::optional<vault::VaultEntry> account;
    if (auto id = optional_text_arg(args, "accountId")) {
        auto entry = vault::find_entry(app, *id);
        if (!entry)
            return refuse(entry.error().text());
        account = std::move(entry).release_value();
    } else {
        auto entries = vault::list_entries(app);
        if (!entries)
            return refuse(entries.error().text());
        for (auto const& e : *entries)
            if (e.kind == vault::VaultKind::Email) {
                account = e;
                break;
            }
        if (!account)
            return refuse("No email account is set up \u2014 the owner can add one in Orvo \u2192 Vault (kind \u201CEmail\u201D).");
    }
    if (account->kind != vault::VaultKind::Email)
        return refuse(fmt::format("\u201C{}\u201D is not an email account.", account->title));
    if (account->ai_access == vault::AiAccess::Never)
        return refuse(fmt::format("The owner set \u201C{}\u201D to never be used by Orvo.", account->title));
    return std::move(*account);
}

std::uint32_t clamped_number(json const& args, std::string_view name, std::int64_t fallback, std::int64_t high) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(number_arg(args, name).value_or(fallback), 1, high));
}

}  // namespace

boost::asio::awaitable<ToolAnswer> email_recent(App& app, json args) {
    auto since_hours = clamped_number(args, "sinceHours", 24, 720);
    auto limit = clamped_number(args, "limit", 10, 50);
    bool unread_only = flag_arg(args, "unreadOnly") == true;
    auto chosen = mail_account(app, args);
    if (!chosen)
        co_return std::move(chosen).release_error();
    auto account = std::move(chosen).release_value();
    // An account on "ask" was put to the owner when the call was approved, as a read of its secret is.
    if (account.ai_access == vault::AiAccess::Ask && !approvals::take_confirmation(app, "vault:" + account.id))
        co_return refuse(fmt::format(
            "Reading \u201C{}\u201D needs the owner's approval, which was not given for this request.", account.title));
    auto reader = app.state().try_get<email::MailReader>();
    if (!reader || !reader->fetch)
        co_return refuse(mail_unavailable);
    auto fetching = reader->fetch(app, email::MailRequest{account.id, since_hours, limit, unread_only});
    auto fetched = co_await std::move(fetching);
    if (!fetched)
        co_return refuse(fetched.error().text());
    auto messages = json::array();
    for (auto const& message : *fetched)
        messages.push_back(json(email::to_json(message)));
    json address = nullptr;
    if (account.email && !unicode::is_blank(account.email->address))
        address = account.email->address;
    co_return json_text_result({{"account", account.title},
                                {"address", std::move(address)},
                                {"sinceHours", since_hours},
                                {"count", fetched->size()},
                                {"messages", std::move(messages)}});
}

}  // namespace orvo::mcp::tools
