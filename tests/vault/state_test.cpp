// Opening at start-up, lock reasons, status, reset and the start-up availability check.
#include <sys/stat.h>

#include "common/sha256.h"
#include "common/time_text.h"
#include "vault_fixture.h"

namespace orvo::test {
namespace {

// The permission bits of a path, without the file type that st_mode also holds. As info starts
// zeroed, a path that doesn't exist gives 0 and matches none of the modes expected here.
unsigned mode_of(std::filesystem::path const& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

using VaultState = VaultFixture;

// Starting up stores a master key at once but writes no vault.bin: an empty vault has no file
// until something is saved.
TEST_F(VaultState, FirstStartCreatesTheKeyButNoFile) {
    start();
    auto status = t.call("vault_status");
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value, json::parse(R"({"ready":true,"helloAvailable":true,"entryCount":0,)"
                                        R"("storage":"AES-256-GCM · key in the system keyring"})"));
    EXPECT_TRUE(keys->get("vault-master-key"));
    EXPECT_FALSE(std::filesystem::exists(vault_file()));
}

TEST_F(VaultState, ExistingValidKeyIsUsedAndNothingWritten) {
    put_key();
    // Counted after put_key, so only a store made by the start itself would change it.
    auto stores = keys->stores();
    start();
    EXPECT_TRUE(t.call("vault_status").value["ready"].get<bool>());
    EXPECT_EQ(keys->stores(), stores);
    EXPECT_FALSE(std::filesystem::exists(vault_file()));
}

// A key that can't be used may be replaced here only because nothing is encrypted under another
// one: the file exists but is empty. With content in it, the same kind of key locks the vault, as
// LockReasons shows.
TEST_F(VaultState, InvalidKeyWithoutFileContentIsReplaced) {
    keys->set("vault-master-key", "not base64 at all");
    write_bytes(vault_file(), "");
    start();
    EXPECT_TRUE(t.call("vault_status").value["ready"].get<bool>());
    // A key is 32 bytes, and base64 turns each started group of 3 bytes into 4 characters: 11
    // groups make 44.
    EXPECT_EQ(keys->get("vault-master-key")->text.size(), 44u);
}

// Each case prepares the keyring and the file of a new harness before it starts, then expects
// every case to end locked with its own explanation.
TEST_F(VaultState, LockReasons) {
    struct Case {
        std::string name;
        std::function<void(VaultHarness&)> arrange;
        std::string reason_start;
    };
    Case const cases[] = {
        {"key missing", [](VaultHarness& s) { s.write_vault(vault::MasterKey::random()); },
         "The vault is locked: vault.bin exists, but its master key (\"MIVOR / vault-master-key\") is missing from "
         "the system keyring."},
        {"key invalid",
         [](VaultHarness& s) {
             s.write_vault(vault::MasterKey::random());
             s.keys->set("vault-master-key", "short");
         },
         "The vault is locked: the \"MIVOR / vault-master-key\" credential in the system keyring isn't a valid Orvo "
         "key."},
        {"keyring unavailable",
         [](VaultHarness& s) {
             s.write_vault(vault::MasterKey::random());
             s.keys->make_unavailable("no D-Bus session bus is running");
         },
         "The vault is locked: the system keyring isn't available (no D-Bus session bus is running). Orvo hasn't "
         "touched the vault file."},
        {"wrong key",
         [](VaultHarness& s) {
             // The file is sealed under a random key that is stored nowhere, then put_key stores a
             // different, valid one. The key can be read but doesn't fit the file.
             s.write_vault(vault::MasterKey::random());
             s.put_key();
         },
         "The vault is locked: the master key in the system keyring can't decrypt vault.bin"},
        {"unknown contents",
         [](VaultHarness& s) {
             auto key = s.put_key();
             // Builds the file by hand in its real layout, the 12-byte nonce followed by the
             // sealed text. Key and seal are right, so decryption succeeds and only the contents
             // "[1,2]" are refused.
             std::string nonce(12, 'n');
             write_bytes(s.vault_file(), nonce + *vault::detail::seal(key, nonce, "Orvo vault v1", "[1,2]"));
         },
         "The vault is locked: vault.bin was decrypted, but its contents aren't in a format this version of Orvo "
         "understands."},
        {"no file and the key cannot be stored", [](VaultHarness& s) { s.keys->fail_stores("the collection is locked"); },
         "The vault isn't available: Orvo couldn't store its key in the system keyring (the collection is locked)."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's own harness stays unstarted; one harness per case keeps a key or file from
        // reaching the next.
        VaultHarness fresh;
        c.arrange(fresh);
        fresh.start();
        auto list = fresh.t.call("vault_list");
        EXPECT_EQ(list.code(), "vault_locked");
        // rfind with position 0 matches only at the very start, so the message may go on after the
        // expected text.
        EXPECT_EQ(list.message().rfind(c.reason_start, 0), 0u) << list.message();
        auto status = fresh.t.call("vault_status");
        EXPECT_FALSE(status.value["ready"].get<bool>());
        // A locked vault counts no entries, even where its file holds some.
        EXPECT_EQ(status.value["entryCount"], 0);
    }
}

// Every command and service that could write vault.bin, run against a vault that must stay as it is.
void exercise_everything(VaultHarness& h) {
    auto& t = h.t;
    t.call("vault_create", {{"input", {{"kind", "note"}, {"title", "x"}}}});
    t.call("vault_update", {{"id", "e1"}, {"input", {{"kind", "note"}, {"title", "x"}}}});
    t.call("vault_delete", {{"id", "e1"}});
    t.call("vault_reveal", {{"id", "e1"}});
    t.call("vault_copy", {{"id", "e1"}});
    // Asking for the status also tries to open a locked vault again, so it belongs among the calls
    // that must leave the file alone.
    t.call("vault_status");
    t.call("vault_access_log");
    // The services have to report failure. The answers of the commands above are not checked here,
    // as the callers compare the file afterwards.
    EXPECT_FALSE(vault::read_secret(t.app(), "e1", "mivor", "test"));
    EXPECT_FALSE(vault::save_service_key(t.app(), "anthropic", "", "sk-123"));
    EXPECT_FALSE(vault::delete_service_keys(t.app(), "anthropic"));
    vault::log_access(t.app(), "e1", "user", "use", std::nullopt);
}

TEST_F(VaultState, MissingKeyNeverTouchesTheFile) {
    write_vault(vault::MasterKey::random());
    auto before = sha256_hex(read_bytes(vault_file()));
    start();
    exercise_everything(*this);
    EXPECT_EQ(sha256_hex(read_bytes(vault_file())), before);
    // No new key may be made while a file exists: it couldn't open that file, and it would take
    // the place where the missing key has to be restored.
    EXPECT_FALSE(keys->get("vault-master-key"));
}

TEST_F(VaultState, FlippedByteLeavesTheVaultLockedAndTheFileUnchanged) {
    auto key = vault::MasterKey::random();
    write_vault(key);
    auto good = read_bytes(vault_file());
    // Covers each part of the file: bytes 0 and 11 are the ends of the 12-byte nonce, 12 is the
    // first sealed byte, then come one in the middle and the last.
    for (std::size_t at : {std::size_t{0}, std::size_t{11}, std::size_t{12}, good.size() / 2, good.size() - 1}) {
        SCOPED_TRACE(at);
        VaultHarness h;
        auto bad = good;
        // Flips the top bit only; a byte of 0x6e, for example, becomes 0xee.
        bad[at] = static_cast<char>(bad[at] ^ 0x80);
        write_bytes(h.vault_file(), bad);
        // The right key is stored, in the base64 text form the keyring holds, so the damaged byte
        // is the only thing that can keep the vault locked.
        h.keys->set("vault-master-key",
                    vault::detail::base64_encode(std::string_view(reinterpret_cast<char const*>(key.data()), 32)));
        h.start();
        EXPECT_EQ(h.t.call("vault_list").code(), "vault_locked");
        exercise_everything(h);
        EXPECT_EQ(read_bytes(h.vault_file()), bad);
    }
}

// The first status finds no key, because write_vault doesn't store the one it used. Once the key
// is back, the next status opens the vault by itself, without a restart.
TEST_F(VaultState, StatusUnlocksOnceTheKeyIsRestored) {
    auto key = vault::MasterKey::random();
    write_vault(key);
    start();
    ASSERT_FALSE(t.call("vault_status").value["ready"].get<bool>());
    keys->set("vault-master-key",
              vault::detail::base64_encode(std::string_view(reinterpret_cast<char const*>(key.data()), 32)));
    // Capturing starts after the locked status, so the message must come from the call that
    // unlocks.
    LogCapture logs;
    auto status = t.call("vault_status");
    EXPECT_TRUE(status.value["ready"].get<bool>());
    EXPECT_EQ(status.value["entryCount"], 1);
    EXPECT_TRUE(logs.contains("the vault is unlocked again"));
    // Unlocking through a status call announces no change, unlike a reset.
    EXPECT_TRUE(t.events().named("vault://changed").empty());
}

// A keyring locked at start (its lookup answers locked without a prompt) leaves the vault locked and says
// so; the start asks the owner once and waits for no answer, makes no key over the one the keyring may hold,
// and the keyring's unlock opens the vault without anyone asking for its status.
TEST_F(VaultState, ALockedKeyringAtStartAsksOnceAndItsUnlockOpensTheVault) {
    for (bool with_file : {true, false}) {
        SCOPED_TRACE(with_file ? "a vault file" : "no vault file yet");
        VaultHarness h;
        // put_key returns the key it stored, so the file is sealed under the very key that the
        // locked keyring holds.
        if (with_file) h.write_vault(h.put_key());
        else h.put_key();
        h.keys->lock_keyring();
        auto stores = h.keys->stores();
        h.start();
        auto list = h.t.call("vault_list");
        EXPECT_EQ(list.code(), "vault_locked");
        EXPECT_EQ(list.message().rfind("The vault is locked: the system keyring is locked.", 0), 0u) << list.message();
        // Still one after the start and a refused list: a command on the locked vault doesn't ask
        // the owner again.
        EXPECT_EQ(h.keys->asks(), 1);
        EXPECT_EQ(h.keys->stores(), stores) << "no new key over the locked one";
        h.keys->unlock_keyring();
        // No status is requested between the unlock and this list, so the vault has to have opened
        // on the keyring's own signal.
        EXPECT_TRUE(h.t.call("vault_list").ok());
        EXPECT_EQ(h.keys->asks(), 1);
    }
}

TEST_F(VaultState, ResetWithAWrongKeyBacksItUpAndMovesTheFileAside) {
    write_vault(vault::MasterKey::random());
    // The comma runs put_key first and then reads back the text it stored. This key is valid but
    // not the one the file was sealed with.
    auto old_key_text = (put_key(), keys->get("vault-master-key")->text);
    auto old_bytes = read_bytes(vault_file());
    start();
    // The clock stands still during the test, so this is the same stamp that the reset puts in the
    // names of the backup key and the moved file.
    auto stamp = time_text::local_stamp(clock->wall());
    auto answer = t.call("vault_reset");
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_TRUE(answer.value["ready"].get<bool>());
    EXPECT_EQ(answer.value["entryCount"], 0);
    auto backup = keys->get("vault-master-key-" + stamp);
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->text, old_key_text);
    // The reset makes a new master key instead of keeping the one that didn't fit.
    EXPECT_NE(keys->get("vault-master-key")->text, old_key_text);
    // The old file is kept byte for byte under another name, so with its own key it could still be
    // decrypted.
    EXPECT_EQ(read_bytes(t.data_dir() / ("vault.locked-" + stamp + ".bin")), old_bytes);
    EXPECT_FALSE(std::filesystem::exists(vault_file()));
    auto changed = t.events().named("vault://changed");
    ASSERT_EQ(changed.size(), 1u);
    // The event carries the new list of entries, which is empty after a reset.
    EXPECT_EQ(changed[0].payload, json::array());
    EXPECT_TRUE(t.call("vault_list").ok());
}

TEST_F(VaultState, ResetWithTheKeyMissingMakesNoBackup) {
    write_vault(vault::MasterKey::random());
    start();
    ASSERT_TRUE(t.call("vault_reset").ok());
    // The single item is the new master key: with no old key there is nothing to back up.
    EXPECT_EQ(keys->items().size(), 1u);
    EXPECT_TRUE(keys->get("vault-master-key"));
}

TEST_F(VaultState, ResetRefusals) {
    start();
    // An open vault can't be reset, which protects entries that are still readable.
    EXPECT_EQ(t.call("vault_reset").code(), "vault_not_locked");

    VaultHarness down;
    down.write_vault(vault::MasterKey::random());
    down.keys->make_unavailable("the keyring daemon is gone");
    down.start();
    // The old key is backed up before the file is moved. When the keyring fails at that step, the
    // reset stops with vault.bin in its place and the vault still locked.
    auto refused = down.t.call("vault_reset");
    EXPECT_EQ(refused.code(), "vault_reset_failed");
    EXPECT_EQ(refused.message(), "Couldn't back up the old vault key in the system keyring: the keyring daemon is gone");
    EXPECT_TRUE(std::filesystem::exists(down.vault_file()));
    EXPECT_EQ(down.t.call("vault_list").code(), "vault_locked");
}

// A status call answers from the last check and never waits for a new one. At exactly 120 seconds
// that answer still counts as fresh; at 121 the call returns it once more and starts a check,
// whose result shows in the following status.
TEST_F(VaultState, AvailabilityCacheIsRefreshedOnlyWhenOlderThan120Seconds) {
    verifier->set_availability(platform::VerifierAvailability::Busy);
    start();
    EXPECT_EQ(verifier->availability_checks(), 1);
    EXPECT_TRUE(t.call("vault_status").value["helloAvailable"].get<bool>());  // busy still counts
    verifier->set_availability(platform::VerifierAvailability::Unavailable);
    clock->advance(std::chrono::seconds(120));
    EXPECT_TRUE(t.call("vault_status").value["helloAvailable"].get<bool>());
    // Gives a check that was wrongly started time to finish, so the count after it would show it.
    wait_for_check();
    EXPECT_EQ(verifier->availability_checks(), 1);
    clock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(t.call("vault_status").value["helloAvailable"].get<bool>());  // the older answer
    wait_for_check();
    EXPECT_EQ(verifier->availability_checks(), 2);
    EXPECT_FALSE(t.call("vault_status").value["helloAvailable"].get<bool>());
}

// A check that ends in an error doesn't stop the vault from starting: the status says unavailable
// and the cause goes to the log.
TEST_F(VaultState, FailedAvailabilityCheckCountsAsUnavailable) {
    verifier->fail_availability("polkit is not running");
    LogCapture logs;
    start();
    EXPECT_FALSE(t.call("vault_status").value["helloAvailable"].get<bool>());
    EXPECT_TRUE(logs.contains("polkit is not running"));
}

// The serialized text is compared as it stands, since the order of the keys shows only there. The
// storage text is not set above; it comes with the status itself.
TEST_F(VaultState, StatusKeysKeepTheirOrder) {
    vault::VaultStatus status{.ready = true, .hello_available = false, .entry_count = 3};
    EXPECT_EQ(status.serialize(),
              R"({"ready":true,"helloAvailable":false,"entryCount":3,"storage":"AES-256-GCM · key in the system keyring"})");
}

// start() is not called, so each command meets a vault that isn't set up yet.
TEST_F(VaultState, CommandsBeforeStartUpAnswerNotReady) {
    for (auto name : {"vault_status", "vault_list", "vault_reset", "vault_access_log"}) {
        SCOPED_TRACE(name);
        auto answer = t.call(name);
        EXPECT_EQ(answer.code(), "not_ready");
        EXPECT_EQ(answer.message(), "The vault is still starting. Try again in a moment.");
    }
    EXPECT_EQ(t.call("vault_reveal", {{"id", "x"}}).code(), "not_ready");
    EXPECT_EQ(t.call("vault_create", {{"input", {{"kind", "note"}, {"title", "x"}}}}).code(), "not_ready");
    // A blank title is refused before the vault's state is looked at, so this answers
    // invalid_input where the valid create above answers not_ready.
    EXPECT_EQ(t.call("vault_create", {{"input", {{"kind", "note"}, {"title", " "}}}}).code(), "invalid_input");
}

TEST_F(VaultState, FilesAndTheirFolderArePrivate) {
    start();
    create({{"kind", "login"}, {"title", "Bank"}, {"secret", "pw"}});
    // Creating an entry writes vault.bin but no access line, so this call is what makes the log
    // file. It records even an id that no entry has.
    vault::log_access(t.app(), "nothing", "user", "denied", std::nullopt);
    EXPECT_EQ(mode_of(vault_file()), 0600u);
    EXPECT_EQ(mode_of(log_file()), 0600u);
    EXPECT_EQ(mode_of(t.data_dir()), 0700u);
}

}  // namespace
}  // namespace orvo::test
