// vault-access.jsonl: what a record holds, the last-use stamp, trimming and reading back.
#include "vault/access_log.h"

#include "vault_fixture.h"

namespace orvo::test {
namespace {

// Starts the app before each test. Tests that need a file in place before the start use
// VaultHarness directly and call start themselves.
class VaultAccessLog : public VaultFixture {
public:
    void SetUp() override { start(); }

    // Gives one record as text without a newline, so callers add their own and can also leave a
    // line unfinished.
    std::string line(int n, std::string action = "use") {
        return vault::to_line({.id = "r" + std::to_string(n), .entry_id = "e", .entry_title = "t",
                               .at = "2026-01-01T00:00:00.000Z", .actor = "user", .action = std::move(action)});
    }
};

TEST_F(VaultAccessLog, RecordFields) {
    auto entry = create({{"kind", "login"}, {"title", "Bank"}, {"secret", "pw"}});
    auto id = entry["id"].get<std::string>();
    struct Case {
        std::string name, actor;
        std::optional<std::string> reason;
        std::string stored_actor;
        json stored_reason;
    };
    // A reason is trimmed, stored as null when nothing remains, and cut to 300 characters. The
    // actor is matched without regard to case: MIVOR is stored as mivor, and a name that is not
    // known is stored as user.
    Case const cases[] = {
        {"reason trimmed", "user", "  Text to speech  ", "user", "Text to speech"},
        {"blank reason", "user", "   ", "user", nullptr},
        {"no reason", "user", std::nullopt, "user", nullptr},
        {"400 characters", "user", std::string(400, 'r'), "user", std::string(300, 'r')},
        {"MIVOR", "MIVOR", std::nullopt, "mivor", nullptr},
        {"any other actor", "assistant", std::nullopt, "user", nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        vault::log_access(t.app(), id, c.actor, "reveal", c.reason);
        auto last = log_lines().back();
        EXPECT_EQ(last["actor"], c.stored_actor);
        EXPECT_EQ(last["reason"], c.stored_reason);
        EXPECT_EQ(last["entryTitle"], "Bank");
        EXPECT_EQ(last["entryId"], id);
        EXPECT_EQ(last["at"], "2026-03-14T09:00:00.000Z");
        EXPECT_EQ(last["id"].get<std::string>().size(), 36u);
    }
    auto raw = read_bytes(log_file());
    // The file ends in a newline, so the search starts one character before it and finds the end
    // of the line above. The seven characters after that show that a record begins with its id.
    EXPECT_EQ(raw.substr(raw.rfind('\n', raw.size() - 2) + 1, 7), R"({"id":")");
    EXPECT_EQ(raw.find("pw"), std::string::npos);
}

TEST_F(VaultAccessLog, OnlyDeniedLeavesLastUseAlone) {
    auto id = create({{"kind", "note"}, {"title", "n"}})["id"].get<std::string>();
    // Moving the clock one second makes a stamp written from here on differ from the time of
    // creation.
    clock->advance(std::chrono::seconds(1));
    vault::log_access(t.app(), id, "user", "denied", "System authentication cancelled");
    EXPECT_EQ(t.call("vault_list").value[0]["lastUsedAt"], nullptr);
    // The action is compared exactly: Denied with a capital is not the refusal action, so it
    // counts as a use and sets the stamp.
    vault::log_access(t.app(), id, "user", "Denied", std::nullopt);
    EXPECT_EQ(t.call("vault_list").value[0]["lastUsedAt"], "2026-03-14T09:00:01.000Z");
}

TEST_F(VaultAccessLog, UnknownEntryIsRecordedAndTheFileRewrittenWithoutEvent) {
    create({{"kind", "note"}, {"title", "n"}});
    auto before = read_bytes(vault_file());
    t.events().clear();
    vault::log_access(t.app(), "ghost", "user", "use", std::nullopt);
    EXPECT_EQ(log_lines().back()["entryTitle"], "(unknown entry)");
    EXPECT_NE(read_bytes(vault_file()), before);  // written back with a new nonce
    EXPECT_TRUE(t.events().named("vault://changed").empty());  // the lab starting beside it has events of its own
}

TEST(VaultAccessLogLocked, RecordsWithUnknownTitleAndWarnsWithTheReason) {
    VaultHarness f;
    vault::VaultFile file;
    std::filesystem::create_directories(f.vault_file().parent_path());
    // The vault file is encrypted with a random key that is kept nowhere, so the app started next
    // finds a vault it cannot open. The access is recorded all the same, and only the stamp is
    // lost.
    ASSERT_TRUE(vault::save_records(f.vault_file(), vault::MasterKey::random(), file));
    f.start();
    LogCapture logs;
    vault::log_access(f.t.app(), "e1", "user", "use", std::nullopt);
    EXPECT_EQ(f.log_lines().back()["entryTitle"], "(unknown entry)");
    EXPECT_TRUE(logs.contains("could not update lastUsedAt for a vault entry: The vault is locked: vault.bin exists"));
}

TEST(VaultAccessLogTrim, FileOf2000LinesIsCutToItsNewest1000) {
    VaultHarness f;
    std::string text;
    // Every seventh line holds just spaces. Blank lines count towards the 2000 that set off the
    // trimming but not towards the 1000 that stay.
    for (int i = 0; i < 2000; ++i)
        text += (i % 7 == 3 ? std::string("   ") : vault::to_line({.id = "r" + std::to_string(i), .entry_id = "e",
                                                                   .entry_title = "t", .at = "a", .actor = "user",
                                                                   .action = "use"})) + "\n";
    write_bytes(f.log_file(), text);
    f.start();
    vault::log_access(f.t.app(), "e", "user", "denied", std::nullopt);
    auto lines = f.log_lines();
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines.back()["action"], "denied");
    EXPECT_EQ(lines.front()["id"], "r834");  // the newest 999 of the 1,714 non-blank old lines stay
    auto vault = f.t.app().state().try_get<vault::VaultState>();
    // The line count held in memory has to follow the trimming, or it would no longer agree with
    // the file.
    EXPECT_EQ(vault->with_log([](std::uint64_t& n) { return n; }), 1000u);
}

TEST_F(VaultAccessLog, ReadingNewestFirstSkippingWhatCannotBeRead) {
    std::string text;
    for (int i = 0; i < 600; ++i)
        text += line(i) + "\n";
    text += R"({"id":"x","entryId":"e","entryTitle":"t","at":"a","action":"use"})" "\n";    // no actor
    // A Windows line ending is accepted, and a missing reason reads as null.
    text += R"({"id":"nr","entryId":"e","entryTitle":"t","at":"a","actor":"user","action":"use"})" "\r\n";
    // A record may also be an array with its fields in fixed order.
    text += R"(["arr","e","t","a","mivor","copy",null])" "\n";
    // The byte 0xff never occurs in valid UTF-8, so this line is skipped. The next one is skipped
    // for naming id twice, even though both values are equal.
    text += "{\"id\":\"bad\xff\",\"entryId\":\"e\",\"entryTitle\":\"t\",\"at\":\"a\",\"actor\":\"user\",\"action\":\"use\"}\n";
    text += R"({"id":"d","id":"d","entryId":"e","entryTitle":"t","at":"a","actor":"user","action":"use"})" "\n";
    text += "   \n";
    write_bytes(log_file(), text);
    auto answer = t.call("vault_access_log");
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    // At most 500 records come back. Two of them are the readable special lines, which leaves 498
    // for the numbered ones, r599 down to r102.
    ASSERT_EQ(answer.value.size(), 500u);
    EXPECT_EQ(answer.value[0]["id"], "arr");
    EXPECT_EQ(answer.value[0]["actor"], "mivor");
    EXPECT_EQ(answer.value[1]["id"], "nr");
    EXPECT_EQ(answer.value[1]["reason"], nullptr);
    EXPECT_EQ(answer.value[2]["id"], "r599");
    EXPECT_EQ(answer.value[499]["id"], "r102");
}

// Damaged lines are passed over, and the log says once which file holds them and how many there were.
TEST_F(VaultAccessLog, DamagedLinesAreReportedOnceWithTheFile) {
    // Two lines count as damaged, the garbage and the object that lacks most fields. The line of
    // spaces is passed over without being counted.
    write_bytes(log_file(), line(1) + "\n" + "\x01\xfe\xff garbage\n" + "   \n" + R"({"id":"x"})" "\n" + line(2) + "\n");
    LogCapture logs;
    // The second read meets the same damage and must add no further warning.
    for (int i = 0; i < 2; ++i) {
        auto answer = t.call("vault_access_log");
        ASSERT_TRUE(answer.ok()) << answer.value.dump();
        EXPECT_EQ(answer.value.size(), 2u);
    }
    EXPECT_EQ(logs.messages(log::Level::Warn),
              std::vector<std::string>{log_file().string() + " holds 2 damaged line(s); they were ignored"});
}

TEST_F(VaultAccessLog, MissingFileReadsAsEmpty) {
    auto answer = t.call("vault_access_log");
    ASSERT_TRUE(answer.ok());
    // A log that does not exist yet is an empty list, not an error.
    EXPECT_EQ(answer.value, json::array());
}

TEST_F(VaultAccessLog, AppendAfterATornLastLineStartsANewLine) {
    // The second record stops after 20 characters with no newline, as a write cut short would
    // leave it. Appended directly, the new record would join this fragment and both would be
    // unreadable. On a line of its own it survives, and only the fragment is dropped.
    write_bytes(log_file(), line(1) + "\n" + line(2).substr(0, 20));
    vault::log_access(t.app(), "e", "user", "denied", std::nullopt);
    auto answer = t.call("vault_access_log").value;
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0]["action"], "denied");
    EXPECT_EQ(answer[1]["id"], "r1");
}

}  // namespace
}  // namespace orvo::test
