#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "fakes/shell_fakes.h"
#include "platform/notifier.h"
#include "storage/paths.h"
#include "tool_fixture.h"
#include "vault/access_log.h"
#include "email/text/summary.h"

namespace orvo::mcp::test {
namespace {

using nlohmann::json;

class ContextTools : public ToolTest {
protected:
    std::string add_entry(json input) {
        auto answer = t_.call("vault_create", {{"input", input}});
        EXPECT_TRUE(answer.ok()) << answer.value.dump();
        return answer.value.value("id", "");
    }
    std::vector<std::string> denied_reasons() {
        std::vector<std::string> out;
        for (auto const& record : vault::read_access_log(t_.app()).value_or({}))
            if (record.action == "denied")
                out.push_back(record.reason.value_or(""));
        return out;
    }
};

TEST_F(ContextTools, ContextReportsSettingsAndProjects) {
    edit_settings([](Settings& s) {
        s.profile.name = "Dana";
        s.permissions = PermissionSettings{};
        s.permissions.filesRead = s.permissions.filesWrite = s.permissions.shell = s.permissions.web = false;
        s.permissions.apps = s.permissions.vault = s.permissions.email = false;
        s.permissions.confirmPolicy = ConfirmPolicy::Never;
        s.claude.workspaceDir = "   ";
    });
    auto context = ok("get_context");
    EXPECT_EQ(context["owner"], "Dana");
    EXPECT_EQ(context["projects"], json::array());
    EXPECT_EQ(context["enabledCapabilities"], json::array());
    EXPECT_EQ(context["confirmPolicy"], "never");
    EXPECT_EQ(context["claudeMode"], "none");
    // The two first-run automations, switched off.
    EXPECT_EQ(context["automations"], (json{{"enabled", 0}, {"total", 2}}));
    EXPECT_EQ(context["workspace"], t_.app().state().try_get<storage::AppPaths>()->workspace_dir.string());
    EXPECT_TRUE(context["timezone"].get<std::string>().starts_with("UTC"));
    EXPECT_EQ(context["isoTime"].get<std::string>().size(), 25u);

    auto workspace = (t_.root() / "work").string();
    edit_settings([&](Settings& s) {
        s.permissions.screen = s.permissions.email = s.permissions.filesRead = true;
        s.claude.workspaceDir = workspace;
    });
    auto project = ok("project_create", {{"name", "Home"}})["project"]["id"];
    ok("project_add_task", {{"project", project}, {"title", "a"}});
    context = ok("get_context");
    EXPECT_EQ(context["enabledCapabilities"], json::parse(R"(["read files","see the screen","email"])"));
    EXPECT_EQ(context["workspace"], workspace);
    EXPECT_EQ(context["projects"],
              (json::array({{{"id", project}, {"name", "Home"}, {"status", "active"}, {"openTasks", 1}, {"folder", nullptr}}})));

    // The text is written member by member, exactly as the pretty tree of the same content.
    edit_settings([](Settings& s) { s.profile.name = "D\u00e4na \"the owner\"\n\\"; });
    std::filesystem::create_directories(t_.root() / "caf\u00e9");
    ok("project_create", {{"name", "Caf\u00e9 \u201Cnew\u201D"}, {"folder", (t_.root() / "caf\u00e9").string()}});
    auto text = call("get_context").text;
    EXPECT_EQ(json::parse(text).dump(2), text);
    EXPECT_EQ(json::parse(text)["projects"].size(), 2u);
    EXPECT_EQ(json::parse(text)["projects"][1]["folder"], (t_.root() / "caf\u00e9").string());
}

TEST_F(ContextTools, VaultListNeverShowsSecrets) {
    add_entry({{"kind", "login"}, {"title", "Bank"}, {"username", "dana"}, {"secret", "hunter2"}, {"aiAccess", "never"}});
    auto listed = ok("vault_list");
    ASSERT_EQ(listed["entries"].size(), 1u);
    auto const& entry = listed["entries"][0];
    EXPECT_EQ(entry["kind"], "login");
    EXPECT_EQ(entry["aiAccess"], "never");
    EXPECT_TRUE(entry["service"].is_null());
    EXPECT_EQ(listed.dump().find("hunter2"), std::string::npos);
    EXPECT_EQ(listed.dump().find("dana"), std::string::npos);
}

TEST_F(ContextTools, SecretsFollowTheEntrysRule) {
    auto never = add_entry({{"kind", "login"}, {"title", "Bank"}, {"secret", "s1"}, {"aiAccess", "never"}});
    auto ask = add_entry({{"kind", "apiKey"}, {"title", "Key"}, {"secret", "s2"}, {"notes", "n2"}, {"aiAccess", "ask"}});
    auto always = add_entry({{"kind", "note"}, {"title", "Wifi"}, {"secret", "s3"}, {"notes", "n3"}, {"aiAccess", "always"}});

    EXPECT_EQ(refused("vault_get_secret", {{"id", always}, {"reason", "   "}}),
              "Missing required argument \u201Creason\u201D.");
    EXPECT_EQ(refused("vault_get_secret", {{"id", never}, {"reason", "pay"}}),
              "The owner set \u201CBank\u201D to never be shared with Orvo.");
    EXPECT_EQ(refused("vault_get_secret", {{"id", ask}, {"reason", "deploy"}}),
              "Reading \u201CKey\u201D needs the owner's approval, which was not given for this request.");
    EXPECT_EQ(denied_reasons(), (std::vector<std::string>{"deploy", "pay"}));

    auto approvals = use_approvals();
    approvals->grant("vault:" + ask);
    auto secret = ok("vault_get_secret", {{"id", ask}, {"reason", "deploy"}, {"includeNotes", true}});
    EXPECT_EQ(secret["secret"], "s2");
    EXPECT_EQ(secret["notes"], "n2");
    // The grant was used up.
    EXPECT_TRUE(refused("vault_get_secret", {{"id", ask}, {"reason", "again"}}).starts_with("Reading \u201CKey\u201D"));

    auto plain = ok("vault_get_secret", {{"id", always}, {"reason", "join"}, {"includeNotes", "true"}});
    EXPECT_EQ(plain["secret"], "s3");
    EXPECT_TRUE(plain["notes"].is_null());
    EXPECT_EQ(plain["kind"], "note");
    EXPECT_EQ(refused("vault_get_secret", {{"id", "nope"}, {"reason", "x"}}), "This vault entry doesn't exist anymore.");
}

TEST_F(ContextTools, EmailAccountChoice) {
    EXPECT_EQ(refused("email_recent"),
              "No email account is set up \u2014 the owner can add one in Orvo \u2192 Vault (kind \u201CEmail\u201D).");
    auto login = add_entry({{"kind", "login"}, {"title", "Shop"}, {"secret", "x"}});
    EXPECT_EQ(refused("email_recent", {{"accountId", " " + login + " "}}), "\u201CShop\u201D is not an email account.");
    json email{{"address", "a@example.org"}, {"imapHost", "imap.example.org"}, {"imapPort", 993}, {"username", "a"}};
    add_entry({{"kind", "email"}, {"title", "Work mail"}, {"secret", "x"}, {"email", email}, {"aiAccess", "never"}});
    add_entry({{"kind", "email"}, {"title", "Home mail"}, {"secret", "x"}, {"email", email}, {"aiAccess", "always"}});
    // Only the first e-mail entry is considered.
    EXPECT_EQ(refused("email_recent"), "The owner set \u201CWork mail\u201D to never be used by Orvo.");
}

// A mail reader that answers two messages and records what it was asked.
struct FakeMailbox {
    std::mutex mutex;
    std::vector<email::MailRequest> requests;
    std::optional<AppError> failure;
};

class EmailRecentTool : public ToolTest {
protected:
    EmailRecentTool() : ToolTest([](App& app) {
        auto mailbox = std::make_shared<FakeMailbox>();
        app.state().manage(mailbox);
        app.state().manage(std::make_shared<email::MailReader>(email::MailReader{
            [mailbox](App&, email::MailRequest request) -> boost::asio::awaitable<Result<std::vector<email::EmailSummary>>> {
                std::lock_guard lock(mailbox->mutex);
                mailbox->requests.push_back(request);
                if (mailbox->failure)
                    co_return *mailbox->failure;
                co_return std::vector<email::EmailSummary>{
                    {"Ann <ann@example.org>", "Lunch", "2025-03-05T12:00:00+01:00", "Shall we?", true},
                    {"bob@example.org", "(no subject)", std::nullopt, "", false}};
            }}));
    }) {}

    std::shared_ptr<FakeMailbox> mailbox() { return t_.app().state().try_get<FakeMailbox>(); }
    std::string add_account(char const* title, char const* access, char const* address = "me@example.org") {
        json email{{"address", address}, {"imapHost", "imap.example.org"}, {"imapPort", 993}, {"username", ""}};
        auto answer = t_.call("vault_create", {{"input", {{"kind", "email"}, {"title", title}, {"secret", "pw"},
                                                          {"email", email}, {"aiAccess", access}}}});
        EXPECT_TRUE(answer.ok()) << answer.value.dump();
        return answer.value.value("id", "");
    }
};

TEST_F(EmailRecentTool, ReadsItsArgumentsAndAnswersTheMessages) {
    auto home = add_account("Home mail", "always");
    auto answer = ok("email_recent");
    json expected = {{"account", "Home mail"}, {"address", "me@example.org"}, {"sinceHours", 24}, {"count", 2},
                     {"messages",
                      {{{"from", "Ann <ann@example.org>"}, {"subject", "Lunch"}, {"date", "2025-03-05T12:00:00+01:00"},
                        {"snippet", "Shall we?"}, {"unread", true}},
                       {{"from", "bob@example.org"}, {"subject", "(no subject)"}, {"date", nullptr}, {"snippet", ""},
                        {"unread", false}}}}};
    EXPECT_EQ(answer, expected);
    struct Case {
        json args;
        std::uint32_t since_hours, limit;
        bool unread_only;
    } cases[] = {
        {json::object(), 24, 10, false},
        {{{"sinceHours", 1}, {"limit", 50}}, 1, 50, false},
        {{{"sinceHours", 720}, {"limit", 1}, {"unreadOnly", true}}, 720, 1, true},
        {{{"sinceHours", 3.0}, {"limit", nullptr}, {"unreadOnly", "yes"}}, 3, 10, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto args = c.args;
        args["accountId"] = home;
        EXPECT_EQ(ok("email_recent", args)["sinceHours"], c.since_hours);
        auto const& asked = mailbox()->requests.back();
        EXPECT_EQ(asked.entry_id, home);
        EXPECT_EQ(asked.since_hours, c.since_hours);
        EXPECT_EQ(asked.max_emails, c.limit);
        EXPECT_EQ(asked.unseen_only, c.unread_only);
    }
    mailbox()->failure = AppError::coded("email_auth", "imap.example.org rejected the sign-in for me.");
    EXPECT_EQ(refused("email_recent"), "imap.example.org rejected the sign-in for me.");
}

TEST_F(EmailRecentTool, AnAccountOnAskNeedsTheOwnersConfirmation) {
    auto work = add_account("Work mail", "ask");
    EXPECT_EQ(refused("email_recent"),
              "Reading \u201CWork mail\u201D needs the owner's approval, which was not given for this request.");
    EXPECT_TRUE(mailbox()->requests.empty());
    use_approvals()->grant("vault:" + work);
    auto answer = ok("email_recent", {{"accountId", work}});
    EXPECT_EQ(answer["account"], "Work mail");
    EXPECT_EQ(mailbox()->requests.size(), 1u);
    // The confirmation was used up.
    EXPECT_TRUE(refused("email_recent").starts_with("Reading \u201CWork mail\u201D"));
}

TEST_F(ContextTools, NotifyClipsAndRespectsTheSwitch) {
    auto notifier = std::make_shared<orvo::test::RecordingNotifier>();
    t_.app().state().manage<platform::Notifier>(notifier);
    EXPECT_EQ(refused("notify", {{"body", "b"}}), "Missing required argument \u201Ctitle\u201D.");
    std::string title120(120, 't');
    EXPECT_EQ(ok("notify", {{"title", title120}, {"body", 5}}), (json{{"ok", true}}));
    ok("notify", {{"title", "  " + title120 + "x  "}, {"body", std::string(501, 'b')}});
    auto shown = notifier->all();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], std::make_pair(title120, std::string()));
    EXPECT_EQ(shown[1].first, title120 + "\u2026");
    EXPECT_EQ(shown[1].second, std::string(500, 'b') + "\u2026");
    edit_settings([](Settings& s) { s.notifications.enabled = false; });
    EXPECT_EQ(ok("notify", {{"title", "quiet"}}), (json{{"ok", true}}));
    EXPECT_EQ(notifier->all().size(), 2u);
}

}  // namespace
}  // namespace orvo::mcp::test
