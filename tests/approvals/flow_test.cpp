// The approval flow: what is allowed or refused at once, what is asked, session grants and their scope,
// vault rules, confirmed deletions and their one-shot confirmations, withdrawals, the notification rule,
// and the flow as the chat engine drives it with the fake claude program.
#include "approvals/approvals.h"

#include <thread>

#include "flow_fixture.h"
#include "support/log_capture.h"
#include "settings/settings.h"
#include "system/notify.h"
#include "vault/state.h"

namespace orvo::test {
namespace {

// Expected both when the owner refuses and when a request is withdrawn.
constexpr char const* declined = "The owner declined this action.";

// Risky asks from medium risk up, Never asks nothing here, and Always lets through only the
// read-only tool on an ordinary path. The commands are mere text: no case runs them, the fake
// session just records the answer.
TEST(ApprovalFlow, PolicyRiskAndSwitchesDecideWithoutAsking) {
    struct Case {
        char const* name;
        ConfirmPolicy policy;
        char const* tool;
        Json input;
        char const* expected;
    };
    Case const cases[] = {
        {"risky: a medium command is asked", ConfirmPolicy::Risky, "Bash", {{"command", "ls"}}, "asked allow"},
        {"risky: a low tool passes", ConfirmPolicy::Risky, "Glob", {{"pattern", "*"}}, "allow"},
        {"never: even a dangerous command passes", ConfirmPolicy::Never, "Bash", {{"command", "rm -rf /"}}, "allow"},
        {"always: a low read-only tool passes", ConfirmPolicy::Always, "Read", {{"file_path", "/tmp/a"}}, "allow"},
        {"always: a low tool that is not read-only is asked", ConfirmPolicy::Always, "WebSearch",
         {{"query", "x"}}, "asked allow"},
        {"always: a read-only tool on a sensitive path is asked", ConfirmPolicy::Always, "Read",
         {{"file_path", "/home/me/.ssh/id_rsa"}}, "asked allow"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness per case, so no request or grant carries over.
        FlowHarness h;
        h.set_policy(c.policy);
        EXPECT_EQ(h.run(c.tool, c.input), c.expected);
    }
}

TEST(ApprovalFlow, AnAllowAnswersWithTheInputUnchangedAndADenyMarksTheToolDenied) {
    FlowHarness h;
    Json input = {{"command", "ls -la"}, {"description", "list"}, {"timeout", 5000}};
    // The extra members, description and timeout, are there to show that the whole input comes
    // back and not just the command.
    auto allowed = h.start("Bash", input);
    ASSERT_TRUE(h.wait_shown(allowed));
    EXPECT_EQ(h.requests().back()["title"], "Run a command");
    // While a question is open the state gives a reason to pause input; it has to be gone once the
    // request is resolved.
    EXPECT_EQ(h.state()->input_pause_reason(), approvals::input_pause_text);
    ASSERT_TRUE(h.respond(allowed, "allow").ok());
    auto line = h.answer(allowed);
    EXPECT_EQ(line["response"]["request_id"], allowed.request_id);
    EXPECT_EQ(line["response"]["response"]["behavior"], "allow");
    EXPECT_EQ(line["response"]["response"]["updatedInput"], input);
    // These two checks do not wait, so they rely on the flow marking the tool and forgetting the
    // prompt before it sends its line. The resolved event may come later and is therefore polled
    // for.
    EXPECT_EQ(allowed.session->marks(), std::vector<std::string>{"running toolu_1"});
    EXPECT_FALSE(allowed.session->holds_any());
    EXPECT_TRUE(eventually([&] { return h.resolved(allowed) == 1; }));
    EXPECT_EQ(h.state()->input_pause_reason(), std::nullopt);

    auto denied = h.start("Bash", input);
    ASSERT_TRUE(h.wait_shown(denied));
    // The object form of a deny. Other tests send the plain string "deny", and both must be
    // understood.
    ASSERT_TRUE(h.respond(denied, {{"deny", nullptr}}).ok());
    line = h.answer(denied);
    EXPECT_EQ(line["response"]["response"]["behavior"], "deny");
    EXPECT_EQ(line["response"]["response"]["message"], declined);
    EXPECT_EQ(denied.session->marks(), std::vector<std::string>{std::string("denied toolu_2: ") + declined});
    EXPECT_TRUE(eventually([&] { return h.resolved(denied) == 1; }));

    // A tool the permission switches refuse is denied again here, without a question.
    auto blocked = std::make_shared<FakePromptSession>();
    blocked->block("off");
    blocked->add_prompt("perm-x");
    auto request = approvals::build_request("Bash", input, "conv-1");
    approvals::handle_permission_request(h.app(), {request, "perm-x", "toolu_x", input, blocked});
    ASSERT_TRUE(eventually([&] { return !blocked->lines().empty(); }));
    EXPECT_EQ(FlowHarness::behavior(Json::parse(blocked->lines().front())), "deny");
    // Still the two questions from above, so the blocked call raised none.
    EXPECT_EQ(h.requests().size(), 2u);
}

// A grant is tied to the conversation and the tool, not to the command text: after "ls" is
// granted, "pwd" passes in conv-1, while the same "ls" in conv-2 is asked.
TEST(ApprovalFlow, SessionGrantsSkipTheQuestionOnlyInTheirConversationAndNeverForHighRisk) {
    FlowHarness h;
    Json ls = {{"command", "ls"}};
    EXPECT_EQ(h.run("Bash", ls, "conv-1", "allowSession"), "asked allow");
    EXPECT_EQ(h.run("Bash", {{"command", "pwd"}}, "conv-1"), "allow");
    EXPECT_EQ(h.run("Bash", ls, "conv-2", "deny"), "asked deny");
    // High risk is asked every time, even after "allow for this session" for the same tool.
    EXPECT_EQ(h.run("Bash", {{"command", "rm -rf build"}}, "conv-1", "allowSession"), "asked allow");
    EXPECT_EQ(h.run("Bash", {{"command", "rm -rf build"}}, "conv-1"), "asked allow");
    // A plain "allow" stores nothing.
    EXPECT_EQ(h.run("Write", {{"file_path", "/tmp/a"}, {"content", "x"}}, "conv-1"), "asked allow");
    EXPECT_EQ(h.run("Write", {{"file_path", "/tmp/b"}, {"content", "y"}}, "conv-1", "deny"), "asked deny");
}

// A tool can need more than one grant key, and it passes unasked only when all of them are held.
// The steps share one harness and build on each other, so their order matters.
TEST(ApprovalFlow, ComputerControlGrantsNeedTheScreenKeyToo_AndTheControlStopKeepsScreenGrants) {
    FlowHarness h;
    // With screenshotAfter the click also returns a picture of the screen, so it needs the screen
    // key on top of the computer control key.
    auto click = [](bool screenshot) {
        Json input = {{"x", 10}, {"y", 20}};
        if (screenshot)
            input["screenshotAfter"] = true;
        return input;
    };
    EXPECT_EQ(h.run("mcp__mivor__mouse_click", click(false), "conv-1", "allowSession"), "asked allow");
    // Drag was never granted by name. It passes because it shares the computer control key with
    // the click allowed above.
    EXPECT_EQ(h.run("mcp__mivor__drag", {{"fromX", 1}, {"fromY", 1}, {"toX", 2}, {"toY", 2}}), "allow");
    // Only the first of the two keys is granted.
    EXPECT_EQ(h.run("mcp__mivor__mouse_click", click(true), "conv-1", "allowSession"), "asked allow");
    // The second "allow for this session" stored both keys, so the click with a screenshot now
    // passes, and so does the plain screenshot tool, which needs the screen key alone.
    EXPECT_EQ(h.run("mcp__mivor__mouse_click", click(true)), "allow");
    EXPECT_EQ(h.run("mcp__mivor__screenshot", Json::object()), "allow");
    // Another PC is another target.
    EXPECT_EQ(h.run("mcp__mivor__mouse_click", {{"x", 1}, {"y", 1}, {"device", "kitchen pc"}}, "conv-1", "deny"),
              "asked deny");

    // The owner's stop of computer control, as the indicator's Stop button sends it.
    ASSERT_TRUE(h.t().call("control_stop").ok());
    // The stop drops the computer control key and leaves the screen key: the screenshot still
    // passes and the click is asked again.
    EXPECT_EQ(h.run("mcp__mivor__screenshot", Json::object()), "allow");
    EXPECT_EQ(h.run("mcp__mivor__mouse_click", click(false), "conv-1", "deny"), "asked deny");
}

// Checks the two pure steps behind the grants: target_of names the PC a call acts on, and
// grant_keys joins conversation, tool or group, and target into the stored keys.
TEST(ApprovalFlow, GrantKeysAndTargets) {
    FlowHarness h;
    auto key = [](std::initializer_list<std::string_view> parts) {
        std::string out;
        for (auto part : parts) {
            // The first part is recognised by its data pointer, and the others get the separator
            // in front: {"c", "Bash"} becomes c, the byte 0x1f, Bash.
            if (part.data() != parts.begin()->data())
                out.push_back('\x1f');
            out.append(part);
        }
        return out;
    };
    struct Case {
        char const* tool;
        Json input;
        // Empty for tools that act on no particular PC; their key then ends with the tool name.
        std::optional<std::string> target;
        std::vector<std::string> keys;
    };
    // A tool of another server gets no target even when it has the same short name and a device.
    // open_app has a target but keeps its own name as key instead of joining a group. A device
    // text is trimmed and matched without regard to case, and one that matches nothing still gets
    // a target of its own, in lower case, so it cannot share a grant with a real PC. The text
    // "true" is not the boolean true, so screenshotAfter adds the screen key in the first
    // type_text case and not in the second.
    Case const cases[] = {
        {"Bash", {{"command", "ls"}}, std::nullopt, {key({"c", "Bash"})}},
        {"mcp__other__mouse_click", {{"device", "x"}}, std::nullopt, {key({"c", "mcp__other__mouse_click"})}},
        {"mcp__mivor__project_get", {{"device", "x"}}, std::nullopt, {key({"c", "mcp__mivor__project_get"})}},
        {"mcp__mivor__open_app", {{"name", "x"}}, "local", {key({"c", "mcp__mivor__open_app", "local"})}},
        {"mcp__mivor__screenshot", {{"device", "  Kitchen PC "}}, "device:pc-2", {key({"c", "grp:screen", "device:pc-2"})}},
        {"mcp__mivor__type_text", {{"device", "this pc"}, {"screenshotAfter", true}}, "local",
         {key({"c", "grp:computer-control", "local"}), key({"c", "grp:screen", "local"})}},
        {"mcp__mivor__type_text", {{"device", "Büro"}, {"screenshotAfter", "true"}}, "unresolved:büro",
         {key({"c", "grp:computer-control", "unresolved:büro"})}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.tool);
        auto target = approvals::target_of(h.app(), c.tool, c.input);
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(approvals::grant_keys(std::string("c"), c.tool, c.input, target), c.keys);
    }
    // Without a conversation the key starts with an empty part. The literal is split because \x
    // takes as many hex digits as follow, and the B and a of Bash would be read as part of the
    // escape.
    EXPECT_EQ(approvals::grant_keys(std::nullopt, "Bash", Json::object(), std::nullopt), std::vector<std::string>{"\x1f" "Bash"});
}

// The entry's own access rule decides before the policy does. The policy is set to Never, so a
// question in this test can come only from the vault rule or from a lookup that failed.
TEST(ApprovalFlow, VaultRulesDecideSecretReadsAndAFailedLookupIsAsked) {
    FlowHarness h;
    auto entry = [&](char const* access) {
        auto made = h.t().call("vault_create", {{"input", {{"kind", "note"}, {"title", "Bank"}, {"aiAccess", access}}}});
        EXPECT_TRUE(made.ok()) << made.message();
        return made.value.value("id", "");
    };
    auto never = entry("never");
    auto always = entry("always");
    auto ask = entry("ask");
    // The spaces around the id are deliberate: the lookup has to trim them, and the confirmation
    // has to be stored under the trimmed id, as the checks with "vault:" + ask show.
    auto read = [](std::string const& id) { return Json{{"id", " " + id + " "}, {"reason", "log in"}}; };
    h.set_policy(ConfirmPolicy::Never);

    // Refused without a question, although the policy would let it pass.
    EXPECT_EQ(h.run("mcp__mivor__vault_get_secret", read(never)), "deny");
    EXPECT_EQ(h.run("mcp__mivor__vault_get_secret", read(always)), "allow");
    EXPECT_EQ(h.run("mcp__mivor__vault_get_secret", read(ask)), "asked allow");
    EXPECT_EQ(h.requests().back()["detail"], "Entry: Bank\nReason: log in");
    // Allowing the question leaves one confirmation under the entry's key. Taking it removes it,
    // so the second take fails.
    EXPECT_TRUE(approvals::take_confirmation(h.app(), "vault:" + ask));
    EXPECT_FALSE(approvals::take_confirmation(h.app(), "vault:" + ask));
    // An "allow for this session" is a one-shot confirmation here, never a grant.
    EXPECT_EQ(h.run("mcp__mivor__vault_get_secret", read(ask), "conv-1", "allowSession"), "asked allow");
    // Asked again, so the answer before stored no grant. This deny neither adds a confirmation nor
    // removes the one still waiting: the next two lines find exactly one.
    EXPECT_EQ(h.run("mcp__mivor__vault_get_secret", read(ask), "conv-1", "deny"), "asked deny");
    EXPECT_TRUE(approvals::take_confirmation(h.app(), "vault:" + ask));
    EXPECT_FALSE(approvals::take_confirmation(h.app(), "vault:" + ask));

    // An entry that cannot be checked is put to the owner rather than let through.
    EXPECT_EQ(h.run("mcp__mivor__vault_get_secret", read("gone"), "conv-1", "deny"), "asked deny");
    EXPECT_NE(h.requests().back()["detail"].get<std::string>().find("could not be checked"), std::string::npos);
    auto vault = h.app().state().try_get<vault::VaultState>();
    ASSERT_TRUE(vault);
    // Replacing the contents with a locked vault makes the rule of each entry unreadable. Even the
    // entry set to "always" is then asked, and an allow still stores its confirmation.
    vault->with_contents([](vault::VaultContents& contents) { contents = vault::LockedVault{"locked for the test"}; });
    EXPECT_EQ(h.run("mcp__mivor__vault_get_secret", read(always)), "asked allow");
    EXPECT_TRUE(approvals::take_confirmation(h.app(), "vault:" + always));
}

// Reading mail uses the account's stored login, so an account set to "ask" is put to the owner
// even under the policy Never, and an allow leaves the same kind of "vault:" confirmation as a
// secret read.
TEST(ApprovalFlow, ReadingMailOfAnAccountOnAskIsAskedAsForItsSecret) {
    FlowHarness h;
    auto account = [&](char const* title, char const* access) {
        Json email{{"address", "me@example.org"}, {"imapHost", "imap.example.org"}, {"imapPort", 993}, {"username", ""}};
        auto made = h.t().call("vault_create", {{"input", {{"kind", "email"}, {"title", title}, {"secret", "pw"},
                                                           {"email", email}, {"aiAccess", access}}}});
        EXPECT_TRUE(made.ok()) << made.message();
        return made.value.value("id", "");
    };
    // The order of creation matters: the work account comes first and is therefore the one used
    // when a call names no account.
    auto work = account("Work mail", "ask");
    auto home = account("Home mail", "always");
    h.set_policy(ConfirmPolicy::Never);

    // Without accountId the first e-mail entry is the account.
    EXPECT_EQ(h.run("mcp__mivor__email_recent", Json::object()), "asked allow");
    EXPECT_EQ(h.requests().back()["detail"],
              "Account: Work mail\nSenders, subjects and short snippets of recent messages will be shared with Claude.");
    // The key holds the id of the account that was picked, although the input did not contain it.
    EXPECT_TRUE(approvals::take_confirmation(h.app(), "vault:" + work));
    EXPECT_EQ(h.run("mcp__mivor__email_recent", {{"accountId", " " + work + " "}}, "conv-1", "allowSession"),
              "asked allow");
    EXPECT_TRUE(approvals::take_confirmation(h.app(), "vault:" + work));
    // Asked once more, so "allow for this session" stored no grant for mail either. The deny
    // leaves nothing to take.
    EXPECT_EQ(h.run("mcp__mivor__email_recent", {{"accountId", work}}, "conv-1", "deny"), "asked deny");
    EXPECT_FALSE(approvals::take_confirmation(h.app(), "vault:" + work));
    // Other rules follow the policy; the tool refuses what is no e-mail account itself.
    EXPECT_EQ(h.run("mcp__mivor__email_recent", {{"accountId", home}}), "allow");
    // An unknown account is let through here, unlike an unknown id in a secret read, which is
    // asked.
    EXPECT_EQ(h.run("mcp__mivor__email_recent", {{"accountId", "gone"}}), "allow");
}

// Under the policy Never, only a deletion that names an existing project and carries confirm: true
// is asked. The allow then leaves a confirmation for that project, valid for less than 120 seconds
// and for one use.
TEST(ApprovalFlow, AConfirmedDeletionIsAskedAndItsConfirmationLastsUnderTwoMinutes) {
    FlowHarness h;
    auto made = h.t().call("project_create", {{"input", {{"name", "Garden"}}}});
    ASSERT_TRUE(made.ok()) << made.message();
    auto project = made.value["id"].get<std::string>();
    h.set_policy(ConfirmPolicy::Never);

    EXPECT_EQ(h.run("mcp__mivor__project_delete", {{"project", project}}), "allow");
    EXPECT_EQ(h.run("mcp__mivor__project_delete", {{"project", "no-such"}, {"confirm", true}}), "allow");
    auto key = "project_delete:" + project;
    // Neither call above was asked, so neither may leave a confirmation, the first one in
    // particular, since it names the real project.
    EXPECT_FALSE(approvals::take_confirmation(h.app(), key));

    Json confirmed = {{"project", project}, {"confirm", true}};
    EXPECT_EQ(h.run("mcp__mivor__project_delete", confirmed), "asked allow");
    EXPECT_EQ(h.requests().back()["title"], "Delete project \u201cGarden\u201d");
    // One second inside the limit. The later step with 120 seconds shows that the limit itself is
    // already too late.
    h.clock->advance(119s);
    EXPECT_TRUE(approvals::take_confirmation(h.app(), key));
    EXPECT_FALSE(approvals::take_confirmation(h.app(), key));

    EXPECT_EQ(h.run("mcp__mivor__project_delete", confirmed), "asked allow");
    h.clock->advance(120s);
    EXPECT_FALSE(approvals::take_confirmation(h.app(), key));
    // The late check used it up.
    h.clock->advance(-120s);
    // With the clock turned back, the confirmation would be in time again if it were still stored.
    // The false result shows that an expired one is removed when it is checked, not merely
    // refused.
    EXPECT_FALSE(approvals::take_confirmation(h.app(), key));

    // Confirmations that outlived their time are purged when a new one is stored.
    auto& state = *h.state();
    state.remember_confirmation("old");
    h.clock->advance(120s);
    state.remember_confirmation("new");
    // Turning the clock back makes "old" young enough to be accepted, so its absence can only come
    // from the purge that storing "new" did 120 seconds later. "new" now carries a time ahead of
    // the clock and has to be accepted all the same.
    h.clock->advance(-120s);
    EXPECT_FALSE(state.take_confirmation("old"));
    EXPECT_TRUE(state.take_confirmation("new"));
}

// Covers three ways to withdraw: by conversation, by request id, and before the task has looked at
// the prompt. Each ends in a deny, so Claude Code is not left waiting for an answer.
TEST(ApprovalFlow, WithdrawnRequestsAreDeniedAndStillResolved) {
    FlowHarness h;
    auto first = h.start("Bash", {{"command", "ls"}}, "conv-1");
    auto other = h.start("Bash", {{"command", "ls"}}, "conv-2");
    ASSERT_TRUE(h.wait_shown(first));
    ASSERT_TRUE(h.wait_shown(other));

    approvals::cancel_conversation(h.app(), "conv-1");
    EXPECT_EQ(FlowHarness::behavior(h.answer(first)), "deny");
    EXPECT_TRUE(eventually([&] { return h.resolved(first) == 1; }));
    // The request was removed with the withdrawal, so a late click of the owner finds nothing to
    // answer.
    EXPECT_EQ(h.respond(first, "allow").code(), "not_found");
    // The same command in another conversation stays open, so cancelling goes by conversation.
    EXPECT_TRUE(other.session->lines().empty());

    approvals::cancel_request(h.app(), other.request.id);
    EXPECT_EQ(FlowHarness::behavior(h.answer(other)), "deny");
    EXPECT_TRUE(eventually([&] { return h.resolved(other) == 1; }));

    // Withdrawn before the task got to it: the session no longer holds the prompt.
    auto late = std::make_shared<FakePromptSession>();
    auto request = approvals::build_request("Bash", {{"command", "ls"}}, "conv-1");
    approvals::handle_permission_request(h.app(), {request, "perm-late", "", {{"command", "ls"}}, late});
    ASSERT_TRUE(eventually([&] { return !late->lines().empty(); }));
    EXPECT_EQ(FlowHarness::behavior(Json::parse(late->lines().front())), "deny");
    // None of the three withdrawals may leave a pending entry behind, or input would stay paused
    // with no question on screen.
    EXPECT_TRUE(h.state()->pending_requests().empty());
    EXPECT_EQ(h.state()->input_pause_reason(), std::nullopt);
}

// The comparison is on the permissions alone: saving a profile name keeps the Bash grant, while
// flipping the web switch drops it although Bash does not depend on it.
TEST(ApprovalFlow, ASettingsSaveClearsGrantsOnlyWhenThePermissionsChange) {
    FlowHarness h;
    EXPECT_EQ(h.run("Bash", {{"command", "ls"}}, "conv-1", "allowSession"), "asked allow");
    ASSERT_TRUE(settings::update(h.app(), [](Settings& s) { s.profile.name = "Ada"; }));
    EXPECT_EQ(h.run("Bash", {{"command", "ls"}}), "allow");
    ASSERT_TRUE(settings::update(h.app(), [](Settings& s) { s.permissions.web = !s.permissions.web; }));
    EXPECT_EQ(h.run("Bash", {{"command", "ls"}}, "conv-1", "deny"), "asked deny");
}

TEST(ApprovalFlow, TheOwnerIsNotifiedUnlessTheyAreLookingAtTheMainWindow) {
    struct Case {
        char const* name;
        std::function<void(FakeWindows&)> arrange;
        bool notified;
    };
    // Doubt counts as not looking: a missing window and a failed query both lead to a
    // notification.
    Case const cases[] = {
        {"visible and focused", [](FakeWindows&) {}, false},
        {"hidden", [](FakeWindows& w) { w.windows["main"].visible = false; }, true},
        {"not focused", [](FakeWindows& w) { w.windows["main"].focused = false; }, true},
        {"minimised", [](FakeWindows& w) { w.windows["main"].minimized = true; }, true},
        {"no main window", [](FakeWindows& w) { w.windows.clear(); }, true},
        {"query fails", [](FakeWindows& w) { w.fail_flags = "gone"; }, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FlowHarness h;
        // Has to come after the harness is built, because its constructor puts the visible,
        // focused window in place.
        c.arrange(*h.windows);
        // The flow reads the window flags from its own task, so the counter is read under the
        // fake's lock.
        auto queries = [&] {
            std::lock_guard lock(h.windows->mutex_);
            return h.windows->flag_queries;
        };
        // Taken before the call starts, so that queries made during start-up are not mistaken for
        // the one this question causes.
        auto queried = queries();
        auto call = h.start("Bash", {{"command", "ls"}});
        ASSERT_TRUE(h.wait_shown(call));
        if (c.notified) {
            // Polled for, since the notification may follow the request event by a moment.
            ASSERT_TRUE(eventually([&] { return !h.notifier->all().empty(); }));
            EXPECT_EQ(h.notifier->all().front(), std::make_pair(std::string("Orvo needs your OK"), std::string("Run a command")));
        } else {
            // Once the window was looked at for this question, the owner looks away: only the next one is shown.
            ASSERT_TRUE(eventually([&] { return queries() > queried; }));
            {
                std::lock_guard lock(h.windows->mutex_);
                h.windows->windows["main"].focused = false;
            }
            auto next = h.start("Bash", {{"command", "pwd"}});
            ASSERT_TRUE(h.wait_shown(next));
            ASSERT_TRUE(eventually([&] { return !h.notifier->all().empty(); }));
            // That something did not happen cannot be waited for. The notification of the second
            // question marks the point by which the first would have shown; a total of one means
            // it was the only one.
            EXPECT_EQ(h.notifier->all().size(), 1u) << "the watched question was notified too";
            ASSERT_TRUE(h.respond(next, "deny").ok());
        }
        // Answers the question so that no request is still open when the harness goes away.
        ASSERT_TRUE(h.respond(call, "deny").ok());
    }
}

class FailingNotifier final : public platform::Notifier {
public:
    Result<void> notify(std::string_view, std::string_view) override { return AppError::message("no daemon"); }
};

// Failures to notify are logged and not returned, so the log is where they can be seen. The title
// may appear there; the body must not, at any level.
TEST(DesktopNotification, IsShownOnlyWhenOnAndLogsTheTitleButNeverTheBody) {
    constexpr char const* body = "secret body text";
    struct Case {
        char const* name;
        bool enabled;
        std::shared_ptr<platform::Notifier> notifier;
        char const* warning;  // empty: none
    };
    // Shared by the "off" and "shown" cases, so the single entry checked at the end also shows
    // that "off" sent nothing.
    auto recording = std::make_shared<RecordingNotifier>();
    Case const cases[] = {
        {"off", false, recording, ""},
        {"no notifier", true, nullptr, "notification plugin is not available; dropped notification: Title"},
        {"failing notifier", true, std::make_shared<FailingNotifier>(), "could not show notification \"Title\": no daemon"},
        {"shown", true, recording, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t(TestApp::Options{.run_setup = false});
        // A null notifier is not registered at all, which gives the case where the app has none.
        if (c.notifier)
            t.app().state().manage(c.notifier);
        LogCapture logs;
        system::notify(t.app(), c.enabled, "Title", body);
        std::vector<std::string> warnings;
        for (auto const& r : logs.records()) {
            EXPECT_EQ(r.message.find(body), std::string::npos);
            // Other records are ignored here, so unrelated log lines do not break the comparison,
            // but the search for the body above covers them too.
            if (r.level == log::Level::Warn && r.target == "mivor_lib::system")
                warnings.push_back(r.message);
        }
        // Looks at the first character: an empty text means that no warning is expected, anything
        // else that exactly this one is.
        EXPECT_EQ(warnings, *c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
    }
    EXPECT_EQ(recording->all(), (std::vector<std::pair<std::string, std::string>>{{"Title", body}}));
}

// The flow as the chat engine drives it: the fake claude program asks, the owner answers or the request is
// withdrawn, and the fake receives the answer on its input.
Json permission_turn(Json extra = Json::object()) {
    // The script of the permission step: what the fake asks, and what it plays after an allow or a
    // deny. The differing texts let a test see in the finished message which answer arrived.
    Json spec = {{"tool_name", "Bash"},
                 {"input", {{"command", "make test"}, {"description", "run the tests"}}},
                 {"tool_use_id", "toolu_1"},
                 {"request_id", "perm-1"},
                 {"on_allow", Json::array({{{"text", "ran it"}}, {{"result", Json::object()}}})},
                 {"on_deny", Json::array({{{"text", "could not run it"}}, {{"result", Json::object()}}})}};
    // Members in extra replace those of the same name and add the rest, which is how a test turns
    // on the cancelling.
    spec.update(extra);
    // Announces the tool under the same id, toolu_1, that the permission request refers to, so the
    // message already has a tool block when the question comes.
    Json tool_start = {{"emit",
                        {{"type", "stream_event"},
                         {"event",
                          {{"type", "content_block_start"},
                           {"index", 0},
                           {"content_block", {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "Bash"}, {"input", Json::object()}}}}},
                         {"parent_tool_use_id", nullptr}}}};
    Json message_start = {{"emit",
                           {{"type", "stream_event"},
                            {"event", {{"type", "message_start"}, {"message", {{"id", "msg_1"}, {"role", "assistant"}}}}},
                            {"parent_tool_use_id", nullptr}}}};
    // One turn with three steps in order: the message opens, the tool block starts, then the
    // permission is asked.
    return {{"turns", Json::array({Json::array({message_start, tool_start, {{"permission", spec}}})})}};
}

// Reads what the fake received on its input, which proves that the answer reached the program and
// was not merely sent. User messages arrive the same way and are skipped by their type.
std::vector<Json> control_responses(EngineHarness& h) {
    std::vector<Json> out;
    for (auto const& record : h.fake_log("stdin")) {
        auto line = Json::parse(record["stdin"].get<std::string>());
        if (line.value("type", "") == "control_response")
            out.push_back(line["response"]);
    }
    return out;
}

std::vector<Json> approval_events(EngineHarness& h, char const* name) {
    std::vector<Json> out;
    for (auto const& e : h.t().events().named(name))
        out.push_back(e.payload);
    return out;
}

TEST(ApprovalFlowWithClaude, AllowingAMediumCommandSendsItsInputBackUnchanged) {
    EngineHarness h({.scenario = permission_turn()});
    auto id = h.new_conversation();
    ASSERT_TRUE(h.send(id, "Run the tests").ok());
    ASSERT_TRUE(eventually([&] { return approval_events(h, "approval://request").size() == 1; }));
    auto asked = approval_events(h, "approval://request").front();
    EXPECT_EQ(asked["risk"], "medium");
    EXPECT_EQ(asked["conversationId"], id);
    // The overlay's form of a request keeps its members in a fixed order.
    auto sent = h.t().events().named("approval://request")[0].text;
    ASSERT_FALSE(sent.empty()) << "sent without its member order";
    auto parsed = nlohmann::ordered_json::parse(sent);
    std::vector<std::string> keys;
    for (auto const& [key, value] : parsed.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "toolName", "title", "detail", "input", "risk", "conversationId",
                                              "createdAt"}));
    // The list of pending requests has to show the same question as the event, under the same id.
    auto pending = h.t().call("approvals_pending");
    ASSERT_EQ(pending.value.size(), 1u);
    EXPECT_EQ(pending.value[0]["id"], asked["id"]);

    ASSERT_TRUE(h.t().call("approval_respond", {{"id", asked["id"]}, {"decision", "allow"}}).ok());
    auto done = h.wait_done(id);
    ASSERT_TRUE(done);
    // This text comes from the on_allow branch, so the fake took the answer for an allow.
    EXPECT_EQ((*done)["blocks"].back()["text"], "ran it");
    auto answers = control_responses(h);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["request_id"], "perm-1");
    EXPECT_EQ(answers[0]["response"]["behavior"], "allow");
    // Compared with the input the owner was shown and then with the scripted one, so what runs is
    // what was approved.
    EXPECT_EQ(answers[0]["response"]["updatedInput"], asked["input"]);
    EXPECT_EQ(answers[0]["response"]["updatedInput"], (Json{{"command", "make test"}, {"description", "run the tests"}}));
    EXPECT_EQ(approval_events(h, "approval://resolved"), (std::vector<Json>{Json{{"id", asked["id"]}}}));
    // A resolved request is gone, so answering it a second time reports not_found and sends no
    // second response.
    EXPECT_EQ(h.t().call("approval_respond", {{"id", asked["id"]}, {"decision", "allow"}}).code(), "not_found");
}

// The withdrawal comes from either end, the program or the owner, and both must look alike
// afterwards: one deny with the usual message, one resolved event and nothing pending.
TEST(ApprovalFlowWithClaude, AWithdrawnRequestIsAnsweredWithADenyAndResolved) {
    struct Case {
        char const* name;
        Json extra;
        bool stop;
    };
    Case const cases[] = {
        {"Claude Code cancels it", {{"cancel", true}, {"cancel_after", 1.0}}, false},
        {"the owner stops the turn", Json::object(), true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h({.scenario = permission_turn(c.extra)});
        auto id = h.new_conversation();
        ASSERT_TRUE(h.send(id, "Run the tests").ok());
        // Waits until the question is open, so that the stop withdraws a shown request and not one
        // still on its way.
        ASSERT_TRUE(eventually([&] { return approval_events(h, "approval://request").size() == 1; }));
        if (c.stop) {
            ASSERT_TRUE(h.t().call("chat_stop", {{"conversationId", id}}).ok());
        }
        ASSERT_TRUE(h.wait_done(id));
        // The fake's log is read separately from the chat events, so a finished turn does not
        // prove that the answer is in it yet.
        ASSERT_TRUE(eventually([&] { return !control_responses(h).empty(); }));
        auto answer = control_responses(h).front();
        EXPECT_EQ(answer["request_id"], "perm-1");
        EXPECT_EQ(answer["response"]["behavior"], "deny");
        EXPECT_EQ(answer["response"]["message"], declined);
        auto asked = approval_events(h, "approval://request").front();
        EXPECT_TRUE(eventually([&] { return approval_events(h, "approval://resolved").size() == 1; }));
        EXPECT_EQ(approval_events(h, "approval://resolved").front(), (Json{{"id", asked["id"]}}));
        EXPECT_TRUE(h.t().call("approvals_pending").value.empty());
    }
}

// Deleting the conversation closes its session while the question is open. The test asks only for
// the cleanup on the app's side, the resolved event and the empty list, and does not look for an
// answer line.
TEST(ApprovalFlowWithClaude, ClosingTheConversationsSessionWithdrawsItsRequest) {
    EngineHarness h({.scenario = permission_turn()});
    auto id = h.new_conversation();
    ASSERT_TRUE(h.send(id, "Run the tests").ok());
    ASSERT_TRUE(eventually([&] { return approval_events(h, "approval://request").size() == 1; }));
    ASSERT_TRUE(h.t().call("conversation_delete", {{"id", id}}).ok());
    EXPECT_TRUE(eventually([&] { return approval_events(h, "approval://resolved").size() == 1; }));
    EXPECT_TRUE(h.t().call("approvals_pending").value.empty());
}

}  // namespace
}  // namespace orvo::test
