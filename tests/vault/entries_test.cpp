// The owner's entry commands: tidying of the input, create, update, delete and the change event.
#include "vault/entries.h"

#include <regex>

#include "vault_fixture.h"

namespace orvo::test {
namespace {

// Starts the app through the fixture before each TEST_F body, so those tests can send commands at
// once. The tidying test below needs no running app and is a plain TEST.
class VaultEntries : public VaultFixture {
public:
    void SetUp() override { start(); }
};

TEST(VaultEntryInput, Tidying) {
    // Runs both input steps in order: read turns the JSON into typed input, then normalize tidies
    // it or refuses it. Reading has to succeed even for the inputs refused further down, so those
    // refusals come from normalize alone.
    auto normalized = [](json input) {
        auto read = vault::VaultEntryInput::read(input);
        EXPECT_TRUE(read) << read.error().text();
        return vault::VaultEntryInput::normalize(std::move(read).release_value());
    };
    auto title = normalized({{"kind", "note"}, {"title", "  two \t\n  words  "}});
    ASSERT_TRUE(title);
    EXPECT_EQ(title->title, "two words");
    // 190 letters and ten accented ones make 200 characters, and the cut leaves the first 120.
    auto long_title = normalized({{"kind", "note"}, {"title", std::string(190, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}});
    EXPECT_EQ(long_title->title, std::string(120, 'x'));
    // The limit counts characters, not bytes. 118 letters plus three two-byte letters are 121
    // characters, so just the last one goes and 122 bytes remain. A cut at 120 bytes would have
    // kept a single accented letter.
    auto cut_in_letters = normalized({{"kind", "note"}, {"title", std::string(118, 'x') + "\u00e9\u00e9\u00e9"}});
    EXPECT_EQ(cut_in_letters->title, std::string(118, 'x') + "\u00e9\u00e9");

    // An API key's secret loses its surrounding white space, line break included, and a blank
    // username becomes absent instead of an empty string.
    auto service = normalized({{"kind", "apiKey"}, {"title", "k"}, {"service", "  ElevenLabs "}, {"secret", " sk-1\n"},
                               {"username", "  "}, {"url", " https://x "}});
    EXPECT_EQ(service->service, "elevenlabs");
    EXPECT_EQ(service->secret->str(), "sk-1");
    EXPECT_FALSE(service->username);
    EXPECT_EQ(service->url, "https://x");
    // Lower-casing covers more than ASCII: the dotted capital I (U+0130) turns into two code
    // points, a plain i and a combining dot.
    EXPECT_EQ(normalized({{"kind", "apiKey"}, {"title", "k"}, {"service", " \u00dcBER \u0130X "}})->service, "\u00fcber i\u0307x");
    // A login's secret keeps its spaces, unlike an API key's, because they may be part of the
    // password.
    auto blank_service = normalized({{"kind", "login"}, {"title", "k"}, {"service", "   "}, {"secret", " pw "}});
    EXPECT_FALSE(blank_service->service);
    EXPECT_EQ(blank_service->secret->str(), " pw ");

    // A blank IMAP username falls back to the address, taken after trimming.
    auto mail = normalized({{"kind", "email"},
                            {"title", "Mail"},
                            {"email", {{"address", " me@example.org "}, {"imapHost", "imap.x"}, {"imapPort", 993}, {"username", " "}}}});
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->email->username, "me@example.org");

    struct Refusal {
        std::string name;
        json input;
        std::string message;
    };
    // Each row expects one message, so the order of the checks matters. The second row also has an
    // empty host and port 0, yet the answer is about the address, which shows that it is checked
    // first.
    Refusal const refusals[] = {
        {"blank title", {{"kind", "note"}, {"title", " \t "}}, "Give the entry a title."},
        {"address without an at sign",
         {{"kind", "email"}, {"title", "m"}, {"email", {{"address", "me"}, {"imapHost", ""}, {"imapPort", 0}, {"username", ""}}}},
         "Enter the email address for this account."},
        {"no IMAP server",
         {{"kind", "email"}, {"title", "m"}, {"email", {{"address", "a@b"}, {"imapHost", " "}, {"imapPort", 993}, {"username", ""}}}},
         "Enter the IMAP server (for example imap.gmail.com)."},
        {"port 0",
         {{"kind", "email"}, {"title", "m"}, {"email", {{"address", "a@b"}, {"imapHost", "h"}, {"imapPort", 0}, {"username", ""}}}},
         "Enter the IMAP port (usually 993)."},
    };
    for (auto const& r : refusals) {
        SCOPED_TRACE(r.name);
        auto refused = normalized(r.input);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), "invalid_input");
        EXPECT_EQ(refused.error().text(), r.message);
    }
}

// These inputs fail in read, before normalize sees them, so the answer names the argument and the
// command instead of carrying one of the tidying messages.
TEST_F(VaultEntries, MalformedInputIsRefusedByTheArgumentReader) {
    // In order: no kind, a kind with a capital, a number as title, an access value with a capital,
    // a port above 65535, and an email object without port and username. Port 0 is absent here
    // because it passes the reader and is refused later.
    json const inputs[] = {
        {{"title", "x"}},
        {{"kind", "Login"}, {"title", "x"}},
        {{"kind", "note"}, {"title", 5}},
        {{"kind", "note"}, {"title", "x"}, {"aiAccess", "Always"}},
        {{"kind", "email"}, {"title", "x"}, {"email", {{"address", "a@b"}, {"imapHost", "h"}, {"imapPort", 70000}, {"username", ""}}}},
        {{"kind", "email"}, {"title", "x"}, {"email", {{"address", "a@b"}, {"imapHost", "h"}}}},
    };
    for (auto const& input : inputs) {
        SCOPED_TRACE(input.dump());
        auto answer = t.call("vault_create", {{"input", input}});
        EXPECT_FALSE(answer.ok());
        EXPECT_NE(answer.message().find("invalid args `input` for command `vault_create`"), std::string::npos)
            << answer.message();
    }
    // No vault file exists after start-up and the refused calls, so neither of them writes one.
    EXPECT_FALSE(std::filesystem::exists(vault_file()));
}

TEST_F(VaultEntries, CreateAppendsAndAnnouncesTheWholeList) {
    create({{"kind", "note"}, {"title", "First"}});
    // Drops what the set-up and the first create announced, so the count of one below belongs to
    // the second create.
    t.events().clear();
    // A single space is a real secret for a login, while notes of white space count as none. The
    // two flags below rest on this difference.
    auto entry = create({{"kind", "login"}, {"title", "Bank"}, {"username", "me"}, {"secret", " "}, {"notes", "  "}});
    EXPECT_EQ(entry["id"].get<std::string>().size(), 36u);
    // In a UUID's 8-4-4-4-12 text form, index 14 is the first digit of the third group, which
    // holds the version; 4 means random.
    EXPECT_EQ(entry["id"].get<std::string>()[14], '4');
    EXPECT_EQ(entry["hasSecret"], true);
    EXPECT_EQ(entry["hasNotes"], false);
    EXPECT_EQ(entry["aiAccess"], "ask");
    EXPECT_EQ(entry["createdAt"], "2026-03-14T09:00:00.000Z");
    // Thirteen keys, with flags in place of the secret and notes texts. A new field in the public
    // view has to be added here and to the key pattern in the next test.
    EXPECT_EQ(entry.size(), 13u);
    auto changed = t.events().named("vault://changed");
    ASSERT_EQ(changed.size(), 1u);
    auto list = t.call("vault_list").value;
    EXPECT_EQ(changed[0].payload, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], entry);

    auto empty_secret = create({{"kind", "login"}, {"title", "x"}, {"secret", ""}});
    EXPECT_EQ(empty_secret["hasSecret"], false);
    // The same blank text that a login would keep is trimmed to nothing for an API key, so no
    // secret is recorded.
    auto blank_key = create({{"kind", "apiKey"}, {"title", "x"}, {"secret", "   "}});
    EXPECT_EQ(blank_key["hasSecret"], false);
}

// Matches the raw text of answers and events, because comparing parsed JSON objects would not
// notice a changed key order.
TEST_F(VaultEntries, EntriesAndAccessRecordsReachThePageWithTheirKeysInOrder) {
    t.events().clear();
    auto created = t.call("vault_create", {{"input", {{"kind", "login"}, {"title", "Bank"}, {"secret", "pw"}}}});
    ASSERT_TRUE(created.ok()) << created.value.dump();
    auto id = created.value["id"].get<std::string>();
    // The update leaves out the secret, and the pattern still demands hasSecret true, so the
    // stored one must survive.
    auto updated = t.call("vault_update", {{"id", id}, {"input", {{"kind", "login"}, {"title", "Bank 2"}}}});
    ASSERT_TRUE(updated.ok()) << updated.value.dump();
    // Logged after the rename, so the record is expected to carry the title "Bank 2".
    vault::log_access(t.app(), id, "user", "reveal", "a reason");
    auto list = t.call("vault_list");
    auto log = t.call("vault_access_log");
    auto changed = t.events().named("vault://changed");
    ASSERT_FALSE(changed.empty());

    // One pattern serves both the created and the updated entry through the optional " 2" in the
    // title. Since regex_match needs the whole text to fit, an extra, missing or moved key fails.
    std::string const entry_keys = R"(\{"id":"[^"]+","kind":"login","title":"Bank( 2)?","username":null,"url":null,)"
                                   R"("service":null,"email":null,"aiAccess":"ask","hasSecret":true,"hasNotes":false,)"
                                   R"("createdAt":"[^"]+","updatedAt":"[^"]+","lastUsedAt":(null|"[^"]+")\})";
    // The list and the event payload are arrays. Cutting off the first and last character removes
    // the brackets and leaves a bare entry, which works because the vault holds exactly one.
    std::pair<char const*, std::string> const cases[] = {
        {"vault_create", created.text},
        {"vault_update", updated.text},
        {"vault_list", list.text.substr(1, list.text.size() - 2)},
        {"vault://changed", changed.back().text.substr(1, changed.back().text.size() - 2)},
    };
    for (auto const& [what, text] : cases)
        EXPECT_TRUE(std::regex_match(text, std::regex(entry_keys))) << what << ": " << text;
    EXPECT_TRUE(std::regex_match(log.text, std::regex(R"(\[\{"id":"[^"]+","entryId":"[^"]+","entryTitle":"Bank 2",)"
                                                      R"("at":"[^"]+","actor":"user","action":"reveal",)"
                                                      R"("reason":"a reason"\}\])")))
        << log.text;
}

TEST_F(VaultEntries, UpdateKeepsClearsOrReplacesSecretAndNotes) {
    auto entry = create({{"kind", "login"}, {"title", "Bank"}, {"url", "https://bank"}, {"secret", "pw"}, {"notes", "pin 1234"}});
    auto id = entry["id"].get<std::string>();
    // Moves the test clock so that updatedAt (09:00:05) can be told apart from createdAt
    // (09:00:00).
    clock->advance(std::chrono::seconds(5));
    // A null secret and missing notes both mean "keep". The url is left out too but becomes null:
    // ordinary fields are replaced by the input as a whole, since the page can see them and send
    // them back.
    auto kept = t.call("vault_update", {{"id", id}, {"input", {{"kind", "login"}, {"title", "Bank"}, {"secret", nullptr}}}});
    ASSERT_TRUE(kept.ok()) << kept.value.dump();
    EXPECT_EQ(kept.value["hasSecret"], true);
    EXPECT_EQ(kept.value["hasNotes"], true);
    EXPECT_EQ(kept.value["url"], nullptr);
    EXPECT_EQ(kept.value["createdAt"], entry["createdAt"]);
    EXPECT_EQ(kept.value["updatedAt"], "2026-03-14T09:00:05.000Z");
    // Clearing takes an explicit text: an empty secret, or notes with nothing but white space.
    auto cleared = t.call("vault_update", {{"id", id}, {"input", {{"kind", "login"}, {"title", "Bank"}, {"secret", ""}, {"notes", "  "}}}});
    EXPECT_EQ(cleared.value["hasSecret"], false);
    EXPECT_EQ(cleared.value["hasNotes"], false);
    auto replaced = t.call("vault_update", {{"id", id}, {"input", {{"kind", "login"}, {"title", "Bank"}, {"secret", "new"}}}});
    EXPECT_EQ(replaced.value["hasSecret"], true);
    // The flag only tells that some secret exists, so the stored text is read back to prove that
    // it was replaced.
    auto secret = vault::read_secret(t.app(), id, "user", "test");
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->secret->str(), "new");
}

TEST_F(VaultEntries, CreateAndUpdateTakeTheInputWithItsSecretsOutOfTheArguments) {
    // The test shares the argument object with the call, so it can look afterwards at what the
    // command left in it.
    auto created = std::make_shared<json>(json{{"input", {{"kind", "login"}, {"title", "Bank"}, {"secret", "pw"}}}});
    auto answer = t.call_with("vault_create", created);
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(*created, json::object());
    auto id = answer.value["id"].get<std::string>();
    auto updated = std::make_shared<json>(
        json{{"id", id}, {"input", {{"kind", "login"}, {"title", "Bank"}, {"secret", "new"}, {"notes", "pin"}}}});
    ASSERT_TRUE(t.call_with("vault_update", updated).ok());
    // Only the input is taken out, with its secret and notes; the id stays.
    EXPECT_EQ(*updated, (json{{"id", id}}));
    auto secret = vault::read_secret(t.app(), id, "user", "test");
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->secret->str(), "new");
}

TEST_F(VaultEntries, UnknownIdsChangeNothing) {
    create({{"kind", "note"}, {"title", "Keep"}});
    // Each save picks a new nonce, so identical bytes at the end prove that nothing was saved at
    // all, not merely that the content stayed the same.
    auto before = read_bytes(vault_file());
    t.events().clear();
    auto update = t.call("vault_update", {{"id", "nope"}, {"input", {{"kind", "note"}, {"title", "x"}}}});
    auto remove = t.call("vault_delete", {{"id", "nope"}});
    for (auto const& answer : {update, remove}) {
        EXPECT_EQ(answer.code(), "not_found");
        EXPECT_EQ(answer.message(), "This vault entry doesn't exist anymore.");
    }
    EXPECT_EQ(read_bytes(vault_file()), before);
    // Other subsystems started by the set-up may still announce themselves; the vault must stay silent.
    for (auto const& event : t.events().events())
        EXPECT_FALSE(event.name.starts_with("vault://")) << event.name;
}

TEST_F(VaultEntries, DeleteRemovesTheEntry) {
    auto keep = create({{"kind", "note"}, {"title", "Keep"}});
    auto drop = create({{"kind", "note"}, {"title", "Drop"}});
    auto answer = t.call("vault_delete", {{"id", drop["id"]}});
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_EQ(t.call("vault_list").value, json::array({keep}));
}

TEST_F(VaultEntries, ChangedFileIsNotOverwritten) {
    create({{"kind", "note"}, {"title", "Keep"}});
    auto bytes = read_bytes(vault_file());
    // Flips one bit behind the 12-byte nonce, inside the sealed part, so the file no longer
    // authenticates.
    bytes[20] ^= 0x10;
    write_bytes(vault_file(), bytes);
    // The running app has already opened the vault. Create can notice the change only by checking
    // the file again before it writes, and it must then leave the changed bytes alone.
    auto answer = t.call("vault_create", {{"input", {{"kind", "note"}, {"title", "x"}}}});
    EXPECT_EQ(answer.code(), "vault_locked");
    EXPECT_EQ(answer.message().rfind("vault.bin was changed outside Orvo", 0), 0u);
    EXPECT_EQ(read_bytes(vault_file()), bytes);
    EXPECT_TRUE(t.call("vault_list").ok());  // the state stays open until the next start
}

}  // namespace
}  // namespace orvo::test
