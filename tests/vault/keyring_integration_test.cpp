// The libsecret key store against a real gnome-keyring in a private D-Bus session started by the test.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/key_store.h"
#include "support/temp_dir.h"
#include "vault/file.h"

namespace orvo::test {
namespace {

constexpr char const* child_flag = "ORVO_KEYRING_CHILD";

// Runs inside the private session: store, read back, overwrite, tell missing from found.
TEST(KeyringIntegration, LibsecretStoreRoundTrips) {
    if (!std::getenv(child_flag)) {
        TempDir home;
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        auto runtime = home.path() / "run";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        std::string command = "env -u DBUS_SESSION_BUS_ADDRESS HOME='" + home.path().string() + "' XDG_RUNTIME_DIR='" +
                              runtime.string() + "' XDG_DATA_HOME='" + home.path().string() + "/data' " + child_flag +
                              "=1 dbus-run-session -- sh -c \"printf 'keyring-test-password' | gnome-keyring-daemon "
                              "--unlock --components=secrets >/dev/null && '" +
                              self + "' --gtest_filter=KeyringIntegration.LibsecretStoreRoundTrips\" 2>&1";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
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
