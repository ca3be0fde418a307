// The libsecret key store against a real gnome-keyring in a private D-Bus session started by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/key_store.h"
#include "support/keyring_session.h"
#include "support/temp_dir.h"
#include "vault/file.h"

namespace orvo::test {
namespace {

constexpr char const* child_flag = "ORVO_KEYRING_CHILD";

// Runs inside the private session: store, read back, overwrite, tell missing from found.
TEST(KeyringIntegration, LibsecretStoreRoundTrips) {
    if (!std::getenv(child_flag)) {
        EXPECT_EQ(run_in_keyring_session("KeyringIntegration.LibsecretStoreRoundTrips", child_flag), 0);
        return;
    }
    auto store = platform::make_libsecret_key_store();
    auto missing = store->load("MIVOR", "vault-master-key");
    ASSERT_EQ(missing.status, platform::KeyLookup::Status::Missing) << missing.error;

    auto key = vault::create_master_key(*store);
    ASSERT_TRUE(key) << key.error().text();
    auto read = vault::read_master_key(*store);
    ASSERT_EQ(read.kind, vault::MasterKeyStatus::Kind::Ok) << read.error;
    EXPECT_TRUE(read.key == *key);

    ASSERT_TRUE(store->store("MIVOR", "vault-master-key", "Orvo vault master key", "replaced"));
    auto replaced = store->load("MIVOR", "vault-master-key");
    ASSERT_EQ(replaced.status, platform::KeyLookup::Status::Found);
    EXPECT_EQ(replaced.text.str(), "replaced");
    EXPECT_EQ(store->load("MIVOR", "vault-master-key-20260101-000000").status, platform::KeyLookup::Status::Missing);

    // Removing takes the item away; removing what is not there is no error.
    ASSERT_TRUE(store->remove("MIVOR", "vault-master-key"));
    EXPECT_EQ(store->load("MIVOR", "vault-master-key").status, platform::KeyLookup::Status::Missing);
    EXPECT_TRUE(store->remove("MIVOR", "vault-master-key"));
}

}  // namespace
}  // namespace orvo::test
