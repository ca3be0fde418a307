// Lookups, logged reads and per-service API keys used by other subsystems.
#include "vault/services.h"

#include "vault_fixture.h"

namespace orvo::test {
namespace {

// Starts an empty vault; each test creates the entries it needs, so the counts of entries and log
// lines start from zero.
class VaultServices : public VaultFixture {
public:
    void SetUp() override { start(); }
};

TEST_F(VaultServices, FindByServicePrefersApiKeysAndIgnoresAsciiCase) {
    // With two logins and no API key for the service, the one created first is found.
    auto first_login = create({{"kind", "login"}, {"title", "Web"}, {"service", "fal"}});
    create({{"kind", "login"}, {"title", "Web 2"}, {"service", "fal"}});
    auto found = vault::find_by_service(t.app(), "  FAL ");
    // The result has two layers: the outer one says whether the lookup could run, the inner one
    // whether an entry matched. No match is a success with an empty inner value.
    ASSERT_TRUE(found);
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->id, first_login["id"]);
    // Created last, yet found first: an API key goes before any login of the same service.
    auto key = create({{"kind", "apiKey"}, {"title", "Key"}, {"service", "fal"}, {"secret", "k"}});
    EXPECT_EQ((*vault::find_by_service(t.app(), "Fal"))->id, key["id"]);

    // Only ASCII letters are matched without regard to case, so "Ü" doesn't find "ü" while the
    // exact spelling does.
    create({{"kind", "apiKey"}, {"title", "Ü"}, {"service", "über"}});
    EXPECT_FALSE(vault::find_by_service(t.app(), "ÜBER").value());
    EXPECT_TRUE(vault::find_by_service(t.app(), "über").value());
    EXPECT_FALSE(vault::find_by_service(t.app(), "nothing").value());
}

// Input is checked before the state of the vault. A blank name simply finds nothing, and a blank
// key or service name gets its own error; only calls with usable input get as far as not_ready.
TEST(VaultServicesBeforeStart, BlankServiceNameNeedsNoVault) {
    TestApp t{TestApp::Options{.run_setup = false}};
    auto blank = vault::find_by_service(t.app(), " \t");
    ASSERT_TRUE(blank);
    EXPECT_FALSE(*blank);
    EXPECT_EQ(vault::find_by_service(t.app(), "fal").error().code(), "not_ready");
    EXPECT_EQ(vault::save_service_key(t.app(), "fal", "", " \n").error().text(), "The key is empty.");
    EXPECT_EQ(vault::save_service_key(t.app(), "  ", "", "k").error().text(), "The service name is empty.");
    EXPECT_EQ(vault::save_service_key(t.app(), "fal", "", "k").error().code(), "not_ready");
}

TEST_F(VaultServices, ReadSecretReturnsStoredValuesAndRecordsTheUse) {
    // An empty secret is read back as no value, whereas the notes keep their outer spaces because
    // they hold more than blanks.
    auto entry = create({{"kind", "login"}, {"title", "Bank"}, {"secret", ""}, {"notes", "  pin 1234 "}});
    auto blank = create({{"kind", "login"}, {"title", "Other"}, {"secret", "pw"}, {"notes", " \t "}});
    // Moves the clock away from the time of creation, so that lastUsedAt below can only come from
    // the reads.
    clock->advance(std::chrono::seconds(2));
    // Drops the events sent by the two creates; the count of two further down is then one for each
    // read.
    t.events().clear();
    auto read = vault::read_secret(t.app(), entry["id"].get<std::string>(), "MIVOR", "Claude API mode");
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->secret);
    EXPECT_EQ(read->notes->str(), "  pin 1234 ");
    auto other = vault::read_secret(t.app(), blank["id"].get<std::string>(), "user", "");
    EXPECT_EQ(other->secret->str(), "pw");
    EXPECT_FALSE(other->notes);

    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["action"], "use");
    // The caller passed "MIVOR": the actor is recorded in lower case.
    EXPECT_EQ(lines[0]["actor"], "mivor");
    EXPECT_EQ(lines[0]["reason"], "Claude API mode");
    EXPECT_EQ(lines[0]["entryTitle"], "Bank");
    auto listed = t.call("vault_list").value;
    EXPECT_EQ(listed[0]["lastUsedAt"], "2026-03-14T09:00:02.000Z");
    EXPECT_EQ(t.events().named("vault://changed").size(), 2u);

    // A read that finds no entry fails before it is recorded, so the log stays at two lines.
    auto missing = vault::read_secret(t.app(), "nope", "user", "x");
    EXPECT_EQ(missing.error().code(), "not_found");
    EXPECT_EQ(log_lines().size(), 2u);
}

TEST_F(VaultServices, SaveServiceKeyKeepsOneKeyPerService) {
    // A login for the same service must not be taken for its key: the save below makes a new entry
    // beside it.
    auto login = create({{"kind", "login"}, {"title", "Anthropic console"}, {"service", "anthropic"}, {"secret", "pw"}});
    // The service name is trimmed and put in lower case, the key is trimmed, and the empty title
    // falls back to the service name.
    auto first = vault::save_service_key(t.app(), " Anthropic ", "", "  sk-one\n");
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_NE(first->id, login["id"]);
    EXPECT_EQ(first->title, "anthropic");
    EXPECT_EQ(first->service, "anthropic");
    EXPECT_EQ(first->ai_access, vault::AiAccess::Never);
    EXPECT_EQ(vault::read_secret(t.app(), first->id, "user", "t")->secret->str(), "sk-one");

    // Gives the key a setting other than the default, which the next save has to leave alone.
    t.call("vault_update", {{"id", first->id}, {"input", {{"kind", "apiKey"}, {"title", "x"}, {"service", "anthropic"}, {"aiAccess", "always"}}}});
    clock->advance(std::chrono::seconds(3));
    // Saving again updates the same entry: id, creation time and AI access stay, while title,
    // secret and update time change. The double space in the title becomes one.
    auto second = vault::save_service_key(t.app(), "anthropic", "Anthropic  API key", "sk-two");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->created_at, first->created_at);
    EXPECT_EQ(second->ai_access, vault::AiAccess::Always);
    EXPECT_EQ(second->title, "Anthropic API key");
    EXPECT_EQ(second->updated_at, "2026-03-14T09:00:03.000Z");
    EXPECT_EQ(vault::read_secret(t.app(), first->id, "user", "t")->secret->str(), "sk-two");
    // The login and one key, after two saves.
    EXPECT_EQ(vault::list_entries(t.app())->size(), 2u);
}

TEST_F(VaultServices, DeleteServiceKeysRemovesOnlyApiKeys) {
    auto login = create({{"kind", "login"}, {"title", "Console"}, {"service", "fred"}});
    create({{"kind", "apiKey"}, {"title", "a"}, {"service", "fred"}, {"secret", "1"}});
    create({{"kind", "apiKey"}, {"title", "b"}, {"service", "fred"}, {"secret", "2"}});
    ASSERT_TRUE(vault::delete_service_keys(t.app(), " FRED "));
    auto left = vault::list_entries(t.app());
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0].id, login["id"]);

    // With no API key left for the service, the call still succeeds but neither changes the file
    // nor announces a change.
    auto before = read_bytes(vault_file());
    t.events().clear();
    EXPECT_TRUE(vault::delete_service_keys(t.app(), "fred"));
    EXPECT_EQ(read_bytes(vault_file()), before);
    EXPECT_TRUE(t.events().events().empty());
}

TEST_F(VaultServices, FindEntryAnswersNotFound) {
    auto entry = create({{"kind", "note"}, {"title", "n"}});
    EXPECT_EQ(vault::find_entry(t.app(), entry["id"].get<std::string>())->title, "n");
    // Unlike a lookup by service, an unknown id is an error rather than an empty result.
    auto missing = vault::find_entry(t.app(), "NOPE");
    EXPECT_EQ(missing.error().code(), "not_found");
    EXPECT_EQ(missing.error().text(), "This vault entry doesn't exist anymore.");
}

}  // namespace
}  // namespace orvo::test
