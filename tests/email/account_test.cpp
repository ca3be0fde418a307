#include <gtest/gtest.h>

#include "email/account.h"
#include "email/mail_fixture.h"

namespace orvo::test {
namespace {

class AccountTest : public MailFixture {};

TEST_F(AccountTest, ResolvesPortLoginAndPasswordOrSaysWhatIsMissing) {
    auto with = [&](std::string id, auto change) {
        auto r = account(std::move(id));
        change(r);
        return r;
    };
    auto host = [](std::string h) { return [h](vault::VaultRecord& r) { r.email->imap_host = h; }; };
    auto port = [](std::uint16_t p) { return [p](vault::VaultRecord& r) { r.email->imap_port = p; }; };
    start_with(records(
        with("login", [](vault::VaultRecord& r) { r.kind = vault::VaultKind::Login; r.title = "Bank"; }),
        with("bare", [](vault::VaultRecord& r) { r.email.reset(); }),
        with("blank-host", host(" \t")),
        with("port0", port(0)),
        with("port995", port(995)),
        with("port143", port(143)),
        with("trimmed", [](vault::VaultRecord& r) {
            r.email->imap_host = " imap.example.com ";
            r.email->username = " me@example.com ";
            r.email->address = " owner@example.com ";
        }),
        with("address", [](vault::VaultRecord& r) { r.email->username = " "; }),
        with("entry-username", [](vault::VaultRecord& r) {
            r.email->address = "";
            r.username = " legacy ";
        }),
        with("no-login", [](vault::VaultRecord& r) { r.email->address = " "; }),
        account("no-password", "owner@example.com", std::nullopt),
        account("empty-password", "owner@example.com", ""),
        account("spaced-password", "owner@example.com", " p w ")));
    struct Case {
        char const* id;
        char const* code;     // empty: resolved
        char const* message;  // the error, or the login
        std::uint16_t port = 0;
    } cases[] = {
        {"login", "email_not_configured", "\"Bank\" isn't an email account entry in the Vault."},
        {"bare", "email_not_configured", "\"Work mail\" has no IMAP settings yet. Edit it in the Vault and fill in the server."},
        {"blank-host", "email_not_configured",
         "\"Work mail\" has no IMAP server. Edit it in the Vault (for Gmail: imap.gmail.com)."},
        {"port0", "", "owner@example.com", 993},
        {"port995", "", "owner@example.com", 995},
        {"port143", "email_not_configured",
         "Orvo connects with IMAP over SSL/TLS (port 993). Plain or STARTTLS on port 143 isn't supported."},
        {"trimmed", "", "me@example.com"},
        {"address", "", "owner@example.com"},
        {"entry-username", "", "legacy"},
        {"no-login", "email_not_configured", "\"Work mail\" has no username. Usually it's your full email address."},
        {"no-password", "email_no_password", "No password is stored for \"Work mail\". Add the (app) password in the Vault."},
        {"empty-password", "email_no_password",
         "No password is stored for \"Work mail\". Add the (app) password in the Vault."},
        {"gone", "not_found", "This vault entry doesn't exist anymore."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        auto resolved = email::account_from_entry(t.app(), c.id, "mivor", "Email briefing");
        if (*c.code) {
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.error().code(), c.code);
            EXPECT_EQ(resolved.error().text(), c.message);
            continue;
        }
        ASSERT_TRUE(resolved) << resolved.error().text();
        EXPECT_EQ(resolved->login, c.message);
        if (c.port) {
            EXPECT_EQ(resolved->port, c.port);
        }
    }
    auto trimmed = email::account_from_entry(t.app(), "trimmed", "mivor", "x");
    EXPECT_EQ(trimmed->host, "imap.example.com");
    EXPECT_EQ(trimmed->address, "owner@example.com");
    auto spaced = email::account_from_entry(t.app(), "spaced-password", "mivor", "x");
    EXPECT_EQ(spaced->password.str(), " p w ");  // as stored

    // Port 143 fails before any connection is tried.
    auto connections = imap.connections();
    EXPECT_EQ(read("port143").error().code(), "email_not_configured");
    EXPECT_EQ(imap.connections(), connections);
}

TEST(SignInHint, ChoosesTheProviderFromHostAndAddress) {
    struct Case {
        char const* host;
        char const* address;
        char const* starts;
    } cases[] = {
        {"imap.gmail.com", "", "Gmail needs an App Password"},
        {"mail.example.com", "Me@GoogleMail.com", "Gmail needs an App Password"},
        {"imap.Google.com", "", "Gmail needs an App Password"},
        {"outlook.office365.com", "", "Outlook.com, Hotmail and Live accounts"},
        {"imap-mail.outlook.com", "me@hotmail.com", "Outlook.com, Hotmail and Live accounts"},
        {"imap.example.com", "me@live.com", "Outlook.com, Hotmail and Live accounts"},
        {"imap.seznam.cz", "", "Seznam: if two-step sign-in is on"},
        {"imap.example.com", "me@email.cz", "Seznam: if two-step sign-in is on"},
        {"imap.example.com", "me@post.cz", "Seznam: if two-step sign-in is on"},
        {"imap.mail.me.com", "", "iCloud Mail needs an app-specific password from appleid.apple.com."},
        {"imap.example.com", "me@mac.com", "iCloud Mail needs an app-specific password"},
        {"imap.mail.yahoo.com", "", "Yahoo Mail needs an app password"},
        {"imap.example.com", "me@example.com", "Check the username and password."},
        {"localhost", "", "Check the username and password."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.host);
        email::EmailAccount account;
        account.host = c.host;
        account.address = c.address;
        EXPECT_TRUE(email::sign_in_hint(account).starts_with(c.starts)) << email::sign_in_hint(account);
    }
}

}  // namespace
}  // namespace orvo::test
