#include "email/account.h"

#include <array>
#include <initializer_list>

#include <fmt/core.h>

#include "common/unicode.h"
#include "email/codes.h"
#include "email/limits.h"
#include "vault/entries.h"
#include "vault/services.h"

namespace orvo::email {
namespace {

AppError not_configured(std::string message) { return AppError::coded(codes::email_not_configured, std::move(message)); }

struct HintRule {
    std::initializer_list<std::string_view> markers;
    std::string_view hint;
};

std::array<HintRule, 5> const hint_rules{{
    {{"gmail", "googlemail", "google.com"},
     "Gmail needs an App Password: turn on 2-Step Verification, create one at https://myaccount.google.com/apppasswords "
     "and store it in the Vault instead of your normal password."},
    {{"outlook", "hotmail", "live.", "msn.", "office365"},
     "Outlook.com, Hotmail and Live accounts no longer allow password sign-in over IMAP. Microsoft requires OAuth, "
     "which Orvo doesn't support yet."},
    {{"seznam", "email.cz", "post.cz"},
     "Seznam: if two-step sign-in is on, create an app password (Aplika\u010Dn\u00ED heslo) in your Seznam account and "
     "use it here."},
    {{"icloud", "me.com", "mac.com"}, "iCloud Mail needs an app-specific password from appleid.apple.com."},
    {{"yahoo"}, "Yahoo Mail needs an app password (Account security, Generate app password)."},
}};

constexpr std::string_view generic_hint =
    "Check the username and password. Many providers require a separate app password for IMAP.";

}  // namespace

namespace {

// The account's server and names from its settings; the password is added by the caller.
Result<EmailAccount> account_settings(std::string const& title, vault::EmailAccountConfig const& config,
                                      std::optional<std::string> const& entry_username) {
    EmailAccount account;
    account.title = title;
    account.host = unicode::trim(config.imap_host);
    if (account.host.empty())
        return not_configured(
            fmt::format("\"{}\" has no IMAP server. Edit it in the Vault (for Gmail: imap.gmail.com).", title));
    account.port = config.imap_port == 0 ? limits::imaps_port : config.imap_port;
    if (account.port == limits::plain_imap_port)
        return not_configured(
            "Orvo connects with IMAP over SSL/TLS (port 993). Plain or STARTTLS on port 143 isn't supported.");
    account.address = unicode::trim(config.address);
    std::string const* names[] = {&config.username, &account.address, entry_username ? &*entry_username : nullptr};
    for (auto const* name : names) {
        if (!name)
            continue;
        account.login = unicode::trim(*name);
        if (!account.login.empty())
            break;
    }
    if (account.login.empty())
        return not_configured(fmt::format("\"{}\" has no username. Usually it's your full email address.", title));
    return account;
}

AppError no_password(std::string const& title) {
    return AppError::coded(codes::email_no_password,
                           fmt::format("No password is stored for \"{}\". Add the (app) password in the Vault.", title));
}

}  // namespace

Result<EmailAccount> account_from_entry(App& app, std::string_view entry_id, std::string_view actor,
                                        std::string_view reason) {
    auto entry = TRY(vault::find_entry(app, entry_id));
    if (entry.kind != vault::VaultKind::Email)
        return not_configured(fmt::format("\"{}\" isn't an email account entry in the Vault.", entry.title));
    if (!entry.email)
        return not_configured(
            fmt::format("\"{}\" has no IMAP settings yet. Edit it in the Vault and fill in the server.", entry.title));
    auto account = TRY(account_settings(entry.title, *entry.email, entry.username));
    auto secret = TRY(vault::read_secret(app, entry.id, actor, reason));
    if (!secret.secret || secret.secret->str().empty())
        return no_password(entry.title);
    account.password = std::move(*secret.secret);
    return account;
}

Result<EmailAccount> account_from_input(App& app, vault::VaultEntryInput input, std::optional<std::string> const& entry_id,
                                        std::string_view actor, std::string_view reason) {
    auto tidied = TRY(vault::VaultEntryInput::normalize(std::move(input)));
    if (tidied.kind != vault::VaultKind::Email || !tidied.email)
        return not_configured(fmt::format("\"{}\" isn't an email account.", tidied.title));
    auto account = TRY(account_settings(tidied.title, *tidied.email, tidied.username));
    if (tidied.secret && !tidied.secret->str().empty()) {
        account.password = std::move(*tidied.secret);
        return account;
    }
    if (!entry_id)
        return no_password(tidied.title);
    // The password field left as it was: the one stored with the e-mail entry being edited.
    auto entry = TRY(vault::find_entry(app, *entry_id));
    if (entry.kind != vault::VaultKind::Email)
        return not_configured(fmt::format("\"{}\" isn't an email account entry in the Vault.", entry.title));
    auto secret = TRY(vault::read_secret(app, entry.id, actor, reason));
    if (!secret.secret || secret.secret->str().empty())
        return no_password(tidied.title);
    account.password = std::move(*secret.secret);
    return account;
}

std::string sign_in_hint(EmailAccount const& account) {
    auto text = unicode::lower_ascii(fmt::format("{} {}", account.host, account.address));
    for (auto const& rule : hint_rules)
        for (auto marker : rule.markers)
            if (text.find(marker) != std::string::npos)
                return std::string(rule.hint);
    return std::string(generic_hint);
}

std::string host_port(EmailAccount const& account) { return fmt::format("{}:{}", account.host, account.port); }

}  // namespace orvo::email
