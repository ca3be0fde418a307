/*
 * Runs the email_test command through the app against the scripted IMAP server and compares what
 * it answers, what the server was sent and what was logged. A test lays out the vault with
 * start_with before its first call, then rewrites the server's script where it needs another
 * behaviour. A connection that fails is still a successful call, whose answer carries ok false and
 * a message; a call with unusable arguments fails as a call.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "email/mail_fixture.h"
#include "support/log_capture.h"

namespace orvo::test {
namespace {

using nlohmann::json;

class EmailTestCommand : public MailFixture {
protected:
    // Passes just the entry's id, so the stored settings are the ones tested. The expectation is
    // about the call and not the connection: a refused sign-in meets it and shows as "ok": false
    // inside the returned value.
    json test(std::string const& id) {
        auto answer = t.call("email_test", {{"vaultEntryId", id}});
        EXPECT_TRUE(answer.ok()) << answer.value.dump();
        return answer.value;
    }
};

TEST_F(EmailTestCommand, SignsInCountsTheUnseenAndSignsOut) {
    // With an empty address the message falls back to the entry's title, "Work mail". The username
    // set on the next line must not appear in its place.
    auto nameless = account("nameless", "");
    nameless.username = "owner";
    start_with(records(account("m1"), std::move(nameless)));
    struct Case {
        json script;
        char const* id;
        std::string message;
        unsigned unread;
    } cases[] = {
        {{{"unseen", 1}}, "m1", "Connected to owner@example.com (localhost). 1 unread message in the inbox.", 1},
        {{{"unseen", 2}}, "m1", "Connected to owner@example.com (localhost). 2 unread messages in the inbox.", 2},
        {json::object(), "m1", "Connected to owner@example.com (localhost). 0 unread messages in the inbox.", 0},
        {{{"unseen", 0}}, "nameless", "Connected to Work mail (localhost). 0 unread messages in the inbox.", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        // The script is replaced while the server runs, so the cases share one server and one
        // vault.
        imap.script(c.script);
        auto answer = test(c.id);
        EXPECT_EQ(answer.dump(), json({{"ok", true}, {"message", c.message}, {"unread", c.unread}}).dump())
            << "keys in record order";
        auto commands = imap.commands();
        // Recorded commands pile up over the cases, so the checks count from the end, where the
        // latest connection is. The assertion keeps size() - 2 from wrapping around on a shorter
        // list.
        ASSERT_GE(commands.size(), 3u);
        EXPECT_EQ(commands[commands.size() - 2], "STATUS \"INBOX\" (UNSEEN)");
        EXPECT_EQ(commands.back(), "LOGOUT");
    }
    auto lines = log_lines();
    // Ends the test on an empty log, because back() needs at least one line.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["actor"], "user");
    EXPECT_EQ(lines.back()["reason"], "Email connection test");
}

TEST_F(EmailTestCommand, AnswersEveryFailureWithOkFalseAndLogsOnlyItsCode) {
    auto login = account("bank");
    login.kind = vault::VaultKind::Login;
    login.title = "Bank";
    start_with(records(account("m1", "owner@example.com", "S3cret"), std::move(login)));
    // The fixture allows 3000 ms a step; 300 ms keeps the stalled STATUS case short. The change
    // reaches the app after start_with because both hold the same options object.
    options->steps.status = options->steps.logout = std::chrono::milliseconds(300);
    // In the refused sign-in the server is told to expect "other" while the entry holds "S3cret".
    // The first two cases fail on the vault entry itself, so their script stays empty.
    struct Case {
        char const* name;
        json script;
        char const* id;
        std::string message;
        char const* code;
    } cases[] = {
        {"a wrong kind", json::object(), "bank", "\"Bank\" isn't an email account entry in the Vault.",
         "email_not_configured"},
        {"a deleted entry", json::object(), "gone", "This vault entry doesn't exist anymore.", "not_found"},
        {"a refused sign-in", {{"password", "other"}}, "m1",
         "localhost rejected the sign-in for owner@example.com (Invalid credentials (Failure)). Check the username and "
         "password. Many providers require a separate app password for IMAP.",
         "email_auth"},
        {"a failed STATUS", {{"status_reply", "NO no such mailbox"}}, "m1",
         "localhost returned an error: NO response: no such mailbox", "email_imap"},
        {"a stalled STATUS", {{"stall", "status"}}, "m1",
         "localhost stopped responding. Try again later or check your connection.", "email_timeout"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        imap.script(c.script);
        LogCapture logs;
        auto answer = test(c.id);
        EXPECT_EQ(answer.dump(), json({{"ok", false}, {"message", c.message}, {"unread", 0}}).dump());
        EXPECT_TRUE(logs.contains(log::Level::Warn, fmt::format("email test failed [{}]", c.code)));
        // The answer may name the address, as the refused sign-in does, but no log record may hold
        // the address or the password.
        for (auto const& record : logs.records()) {
            EXPECT_EQ(record.message.find("S3cret"), std::string::npos);
            EXPECT_EQ(record.message.find("owner@example.com"), std::string::npos);
        }
    }
    // LOGOUT follows a failed STATUS too.
    imap.script({{"status_reply", "BAD no"}});
    // The answer is ignored here: the case is about the last command sent after a BAD reply, where
    // the table above used NO.
    test("m1");
    EXPECT_EQ(imap.commands().back(), "LOGOUT");

    // Neither an entry id nor typed settings: this is an error of the call, unlike the failures
    // above.
    auto refused = t.call("email_test", json::object());
    EXPECT_FALSE(refused.ok());
}

// The editor's "Test connection" sends what is typed; nothing of it is saved, and a password left
// untouched is the one stored with the entry being edited.
TEST_F(EmailTestCommand, TestsTheTypedSettingsWithoutSavingThem) {
    auto login = account("bank");
    login.kind = vault::VaultKind::Login;
    login.title = "Bank";
    start_with(records(account("m1", "owner@example.com", "stored pw"), std::move(login)));
    // The server accepts the typed password and not the stored one, so the answer tells which of
    // the two was sent: success means the typed one, a refusal the stored one.
    imap.script({{"password", "typed pw"}});
    // Builds a whole entry as the editor sends it. A null secret stands for a password left
    // untouched, an empty string for one that is blank.
    auto typed = [&](json secret, std::uint16_t port) {
        return json{{"kind", "email"},
                    {"title", "Work mail"},
                    {"aiAccess", "ask"},
                    {"username", nullptr},
                    {"url", nullptr},
                    {"service", nullptr},
                    {"email", {{"address", "owner@example.com"}, {"imapHost", "localhost"}, {"imapPort", port},
                               {"username", "owner@example.com"}}},
                    {"secret", std::move(secret)},
                    {"notes", nullptr}};
    };
    auto const port = static_cast<std::uint16_t>(imap.port());
    // The entries as saved; reading the stored password for a test marks only when it was last used.
    auto listed = [&] {
        auto list = t.call("vault_list", json::object()).value;
        for (auto& entry : list)
            entry.erase("lastUsedAt");
        return list.dump();
    };
    // Taken before the first case, so that the comparison after the loop covers all of them.
    auto const saved = listed();
    auto refused = "localhost rejected the sign-in for owner@example.com (Invalid credentials (Failure)). Check the "
                   "username and password. Many providers require a separate app password for IMAP.";
    struct Case {
        char const* name;
        json args;
        bool ok;
        std::string message;
    } cases[] = {
        {"the typed password, for a new account", {{"input", typed("typed pw", port)}}, true,
         "Connected to owner@example.com (localhost). 0 unread messages in the inbox."},
        {"the typed password over the stored one", {{"vaultEntryId", "m1"}, {"input", typed("typed pw", port)}}, true,
         "Connected to owner@example.com (localhost). 0 unread messages in the inbox."},
        {"no password typed: the stored one", {{"vaultEntryId", "m1"}, {"input", typed(nullptr, port)}}, false, refused},
        {"no password typed and none stored", {{"input", typed("", port)}}, false,
         "No password is stored for \"Work mail\". Add the (app) password in the Vault."},
        {"the stored password of another kind of entry", {{"vaultEntryId", "bank"}, {"input", typed(nullptr, port)}},
         false, "\"Bank\" isn't an email account entry in the Vault."},
        {"port 143", {{"input", typed("typed pw", 143)}}, false,
         "Orvo connects with IMAP over SSL/TLS (port 993). Plain or STARTTLS on port 143 isn't supported."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = t.call("email_test", c.args);
        ASSERT_TRUE(answer.ok()) << answer.value.dump();
        EXPECT_EQ(answer.value["ok"], c.ok);
        EXPECT_EQ(answer.value["message"], c.message);
    }
    EXPECT_EQ(listed(), saved) << "nothing typed was saved";
    // The script still wants "typed pw", so a success here would mean that the typed password had
    // replaced the stored one. This holds even if the listing compared above leaves secrets out.
    EXPECT_FALSE(test("m1")["ok"]) << "the stored password is still the old one";

    // With the server back on its empty script, the refusal comes from the input being a string
    // where a record is expected.
    imap.script(json::object());
    EXPECT_FALSE(t.call("email_test", {{"input", "not a record"}}).ok());
}

}  // namespace
}  // namespace orvo::test
