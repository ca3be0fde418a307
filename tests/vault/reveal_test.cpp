// Reveal and copy behind system authentication, the grace window and the clipboard clean-up.
#include "vault/reveal.h"

#include "vault_fixture.h"

namespace orvo::test {
namespace {

using platform::VerificationResult;
using platform::VerifierAvailability;

// Each test starts from a running vault with three entries that differ in what they hold: bank has
// a secret and notes, mail has a secret but blank notes, and empty has neither. The members keep
// the ids that vault_create answered, still as json, so they go straight back into later commands.
class VaultReveal : public VaultFixture {
public:
    void SetUp() override {
        start();
        // The spaces around both values belong to them: a reveal has to give them back untrimmed,
        // and a copy has to put them on the clipboard the same way.
        bank = create({{"kind", "login"}, {"title", "Bank"}, {"secret", " pw 1 "}, {"notes", "  pin  "}})["id"];
        // Notes made only of spaces are answered as null by a reveal, unlike bank's padded ones.
        mail = create({{"kind", "login"}, {"title", "Mail"}, {"secret", "mail-pw"}, {"notes", "   "}})["id"];
        empty = create({{"kind", "note"}, {"title", "Empty"}})["id"];
    }
    Answer reveal(json const& id) { return t.call("vault_reveal", {{"id", id}}); }
    Answer copy(json const& id) { return t.call("vault_copy", {{"id", id}}); }

    json bank, mail, empty;
};

TEST_F(VaultReveal, RevealReturnsSecretAndNotesAndRecordsIt) {
    auto answer = reveal(bank);
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_EQ(answer.value, json({{"secret", " pw 1 "}, {"notes", "  pin  "}}));
    // The clock hasn't moved since bank was revealed, so this reveal falls within the same
    // confirmation. That is why the prompt list below holds one text, for Bank, although two
    // secrets were shown.
    EXPECT_EQ(reveal(mail).value, json({{"secret", "mail-pw"}, {"notes", nullptr}}));
    EXPECT_EQ(verifier->prompts(), std::vector<std::string>{"Orvo: show the secret for \u201cBank\u201d"});
    auto last = log_lines().back();
    EXPECT_EQ(last["action"], "reveal");
    EXPECT_EQ(last["actor"], "user");
    EXPECT_EQ(last["reason"], nullptr);
    // The stamp is the harness clock's starting time, since nothing here advances it.
    EXPECT_EQ(t.call("vault_list").value[0]["lastUsedAt"], "2026-03-14T09:00:00.000Z");
}

// One confirmation covers other entries and both commands: the prompt for revealing bank also lets
// mail be copied 30 seconds later. The copy doesn't extend the window. At 61 seconds after the
// prompt, but only 31 after the copy, the next reveal asks again.
TEST_F(VaultReveal, OneConfirmationHoldsFor60Seconds) {
    ASSERT_TRUE(reveal(bank).ok());
    clock->advance(std::chrono::seconds(30));
    ASSERT_TRUE(copy(mail).ok());
    EXPECT_EQ(verifier->prompts().size(), 1u);
    clock->advance(std::chrono::seconds(31));
    ASSERT_TRUE(reveal(bank).ok());
    EXPECT_EQ(verifier->prompts().size(), 2u);
}

TEST_F(VaultReveal, WithoutSystemAuthenticationNothingIsRevealed) {
    verifier->set_availability(VerifierAvailability::Unavailable);
    // Counted before the attempts: where nobody could be asked, nobody refused, so no "denied"
    // line may be added.
    auto lines = log_lines().size();
    // The braces run both commands before the first pass of the loop, so the checks after it cover
    // the two together.
    for (auto const& answer : {reveal(bank), copy(bank)}) {
        EXPECT_EQ(answer.code(), "verification_unavailable");
        EXPECT_EQ(answer.message(), "System authentication isn't available on this computer, so the secret stays hidden.");
    }
    EXPECT_TRUE(verifier->prompts().empty());
    EXPECT_FALSE(clipboard->text());
    EXPECT_EQ(log_lines().size(), lines);
}

// All cases share one vault and one entry. That works because none of them ends in a confirmation:
// a granted prompt would open the grace window, and the cases after it would no longer reach the
// verifier.
TEST_F(VaultReveal, RefusedPrompts) {
    struct Case {
        std::string name;
        VerificationResult result;
        std::string code, message;
        // The reason expected in a new "denied" line of the access log, or nullopt where the
        // attempt must leave the log as it was. Only a cancelled or unconfirmed prompt counts as a
        // denial.
        std::optional<std::string> denied_reason;
    };
    // Several results share a code and differ only in the message: NotConfirmed, NoAnswer and
    // NotAvailable all answer verification_failed. The message is therefore compared in full.
    Case const cases[] = {
        {"cancelled", VerificationResult::Cancelled, "verification_cancelled",
         "System authentication was cancelled, so the secret stays hidden.", "System authentication cancelled"},
        // A wrong password and a prompt closed without being dismissed: all the system says is "not confirmed".
        {"not confirmed", VerificationResult::NotConfirmed, "verification_failed",
         "System authentication didn't confirm it's you: the password wasn't accepted or the prompt was closed. "
         "The secret stays hidden.",
         "System authentication didn't confirm it's you: the password wasn't accepted or the prompt was closed"},
        {"stopped answering", VerificationResult::NoAnswer, "verification_failed",
         "System authentication stopped answering, so the secret stays hidden. Try again.", std::nullopt},
        {"busy", VerificationResult::DeviceBusy, "hello_busy",
         "System authentication is busy right now. Finish or close the other prompt and try again.", std::nullopt},
        {"went away", VerificationResult::NotAvailable, "verification_failed",
         "System authentication stopped being available during verification. Try again.", std::nullopt},
        // Nobody was asked: no agent to show a prompt, or the policy said no without one.
        {"no agent", VerificationResult::NoAgent, "verification_unavailable",
         "No authentication agent is running to ask for your password, so the secret stays hidden. Start your "
         "desktop's polkit authentication agent (a desktop session starts one; on a bare window manager run it "
         "from your session's start-up) and try again.",
         std::nullopt},
        {"policy", VerificationResult::Refused, "verification_unavailable",
         "This computer's authentication policy doesn't let you confirm it's you here, so the secret stays hidden.",
         std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because the cases that record a denial make the log one line
        // longer for those that follow.
        auto lines = log_lines().size();
        verifier->script(c.result);
        auto answer = reveal(bank);
        EXPECT_EQ(answer.code(), c.code);
        EXPECT_EQ(answer.message(), c.message);
        auto now = log_lines();
        if (c.denied_reason) {
            // This has to stop the test when it fails, as back() on an empty list is undefined.
            ASSERT_EQ(now.size(), lines + 1);
            EXPECT_EQ(now.back()["action"], "denied");
            EXPECT_EQ(now.back()["reason"], *c.denied_reason);
        } else {
            EXPECT_EQ(now.size(), lines);
        }
        // A refused attempt is not a use, so the entry still shows none after each case.
        EXPECT_EQ(t.call("vault_list").value[0]["lastUsedAt"], nullptr);
    }
    // An outcome can carry an error text in place of a result. That text reaches the owner behind
    // a fixed opening.
    verifier->script(platform::VerificationOutcome{.error = "the authority is gone"});
    EXPECT_EQ(reveal(bank).message(), "System authentication failed: the authority is gone");
    // Here the verifier is busy before any prompt, and the code is the same as for DeviceBusy
    // answered by the prompt itself.
    verifier->set_availability(VerifierAvailability::Busy);
    EXPECT_EQ(reveal(bank).code(), "hello_busy");
}

// The system's dialog shows only its own text, so the window names the entry for as long as it is up.
TEST_F(VaultReveal, WindowNamesTheEntryWhileThePromptIsUp) {
    verifier->hold_prompts(true);
    // The copy blocks until its held prompt is answered, so it needs a thread of its own while
    // this one looks at the events. Waiting for the prompt first makes sure that the event is
    // checked while the prompt is up.
    auto pending = std::async(std::launch::async, [&] { return copy(mail); });
    ASSERT_TRUE(verifier->wait_for_prompt());
    auto shown = t.events().named("vault://verifying");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].payload, json({{"entryId", mail}, {"message", "Orvo: copy the secret for \u201cMail\u201d"}}));
    verifier->answer_held();
    ASSERT_TRUE(pending.get().ok());
    auto after = t.events().named("vault://verifying");
    ASSERT_EQ(after.size(), 2u);
    // The second event names the same entry with a null message, which tells the window that the
    // prompt is over.
    EXPECT_EQ(after[1].payload, json({{"entryId", mail}, {"message", nullptr}}));
    // Within the grace window nothing is asked, so nothing is shown either.
    ASSERT_TRUE(reveal(bank).ok());
    EXPECT_EQ(t.events().named("vault://verifying").size(), 2u);
}

// A copy with nothing to copy is refused without bothering the owner. A reveal of the same entry
// does ask first, and only then answers with a null secret.
TEST_F(VaultReveal, CopyWithoutSecretFailsBeforeAnyPromptButRevealPrompts) {
    EXPECT_EQ(copy(empty).code(), "no_secret");
    EXPECT_TRUE(verifier->prompts().empty());
    auto revealed = reveal(empty);
    ASSERT_TRUE(revealed.ok());
    EXPECT_EQ(revealed.value["secret"], nullptr);
    EXPECT_EQ(verifier->prompts().size(), 1u);
}

// The delete succeeds while the reveal is still waiting, so an open prompt doesn't hold up other
// commands. Once confirmed, the reveal must not answer from what it knew before the prompt: the
// entry is gone, and the code is the same as for an id that never existed.
TEST_F(VaultReveal, EntryDeletedDuringThePromptIsNotFound) {
    verifier->hold_prompts(true);
    auto pending = std::async(std::launch::async, [&] { return reveal(bank); });
    ASSERT_TRUE(verifier->wait_for_prompt());
    ASSERT_TRUE(t.call("vault_delete", {{"id", bank}}).ok());
    verifier->answer_held();
    EXPECT_EQ(pending.get().code(), "not_found");
    EXPECT_EQ(reveal(json("missing")).code(), "not_found");
}

TEST_F(VaultReveal, CopiedSecretLeavesTheClipboardAfter30SecondsOnlyIfStillThere) {
    ASSERT_TRUE(copy(bank).ok());
    EXPECT_EQ(clipboard->text(), " pw 1 ");
    EXPECT_EQ(verifier->prompts(), std::vector<std::string>{"Orvo: copy the secret for \u201cBank\u201d"});
    EXPECT_EQ(log_lines().back()["action"], "copy");
    // The clean-up is due at exactly 30 seconds: at 29 the secret is still there, and one second
    // later it is gone.
    clock->advance(std::chrono::seconds(29));
    EXPECT_EQ(clipboard->text(), " pw 1 ");
    clock->advance(std::chrono::seconds(1));
    EXPECT_FALSE(clipboard->text());
    EXPECT_EQ(clipboard->clears(), 1);

    // The second round replaces the secret before its timer is due. The timer finds other text and
    // leaves it, so the count of clears stays at 1.
    ASSERT_TRUE(copy(bank).ok());
    clipboard->set_text("something the owner copied");
    clock->advance(std::chrono::seconds(30));
    EXPECT_EQ(clipboard->text(), "something the owner copied");
    EXPECT_EQ(clipboard->clears(), 1);
}

// Bank is copied at 0 seconds and mail at 10. At 30 bank's timer is due, but the clipboard holds
// mail's secret, which stays. At 40 mail's own timer removes it, so each copy gets its full 30
// seconds.
TEST_F(VaultReveal, LaterCopyIsLeftByTheEarlierTimer) {
    ASSERT_TRUE(copy(bank).ok());
    clock->advance(std::chrono::seconds(10));
    ASSERT_TRUE(copy(mail).ok());
    clock->advance(std::chrono::seconds(20));
    EXPECT_EQ(clipboard->text(), "mail-pw");
    clock->advance(std::chrono::seconds(10));
    EXPECT_FALSE(clipboard->text());
}

TEST_F(VaultReveal, ClipboardFailures) {
    clipboard->fail_writes(true);
    auto lines = log_lines().size();
    auto timers = clock->pending();  // the automations' scheduler ticks on the same clock
    auto refused = copy(bank);
    EXPECT_EQ(refused.code(), "clipboard_failed");
    EXPECT_EQ(refused.message(), "Couldn't copy to the clipboard: the display refused the selection");
    // A secret that never reached the clipboard was not copied: no line is recorded and no
    // clean-up timer is left on the clock.
    EXPECT_EQ(log_lines().size(), lines);
    EXPECT_EQ(clock->pending(), timers);
}

TEST(VaultRevealNoClipboard, MissingClipboardIsAClearError) {
    VaultHarness f;
    // The harness is used directly because the fixture's SetUp would already have started a vault
    // with a clipboard. The entry has a secret, so no_secret can't be the answer here.
    f.start(VaultHarness::WithClipboard::No);
    auto id = f.create({{"kind", "login"}, {"title", "Bank"}, {"secret", "pw"}})["id"];
    auto answer = f.t.call("vault_copy", {{"id", id}});
    EXPECT_EQ(answer.code(), "clipboard_failed");
    EXPECT_EQ(answer.message(), "Couldn't copy to the clipboard: no clipboard is available");
}

TEST_F(VaultReveal, SecretsNeverReachTheLog) {
    LogCapture logs;
    ASSERT_TRUE(reveal(bank).ok());
    ASSERT_TRUE(copy(mail).ok());
    // Runs the clipboard clean-up too, so that anything it logs is among the records searched
    // below.
    clock->advance(std::chrono::seconds(30));
    ASSERT_TRUE(vault::save_service_key(t.app(), "fal", "", "fal-key-123"));
    auto bytes = read_bytes(vault_file());
    // The file starts with a 12-byte nonce, so byte 30 lies in the sealed part. Changing one bit
    // there makes decryption fail, and the read that follows goes down its error path with the
    // capture still on.
    bytes[30] ^= 1;
    write_bytes(vault_file(), bytes);
    EXPECT_FALSE(vault::read_secret(t.app(), bank.get<std::string>(), "user", "x"));
    vault::log_access(t.app(), bank.get<std::string>(), "user", "use", std::nullopt);
    for (auto const& record : logs.records())
        for (auto secret : {"pw 1", "mail-pw", "fal-key-123", "pin"})
            EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    // The access log is a file of its own, apart from the captured records, so it is searched
    // separately.
    EXPECT_EQ(read_bytes(log_file()).find("mail-pw"), std::string::npos);
}

}  // namespace
}  // namespace orvo::test
