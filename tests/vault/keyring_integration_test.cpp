// The libsecret key store against a real gnome-keyring in a private D-Bus session started by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gio/gio.h>

#include "platform/key_store.h"
#include "support/keyring_session.h"
#include "support/processes.h"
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

// One call to the keyring daemon on the test's own connection; the reply, or null with the error in `why`.
GVariant* keyring_call(GDBusConnection* bus, char const* path, char const* interface, char const* method,
                       GVariant* args, char const* reply, std::string& why) {
    GError* error = nullptr;
    GVariant* out = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, args,
                                                G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
    if (!out) {
        why = error ? error->message : "no reply";
        g_clear_error(&error);
    }
    return out;
}

// A plain session's secret holding `password`, as the daemon's master-password calls take it; null with the
// error in `why`. The session's own reply goes into `opened` for the caller to free.
GVariant* master_password(GDBusConnection* bus, std::string_view password, GVariant*& opened, std::string& why) {
    opened = keyring_call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                          g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)", why);
    if (!opened)
        return nullptr;
    char const* session = nullptr;
    GVariant* output = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    g_variant_unref(output);
    return g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
                         "text/plain");
}

// A keyring whose "login" collection is gone, with another one on disk: the key goes into that one.
TEST(KeyringIntegration, WithoutALoginCollectionTheKeyGoesToAnotherOne) {
    if (!std::getenv(child_flag)) {
        EXPECT_EQ(run_in_keyring_session("KeyringIntegration.WithoutALoginCollectionTheKeyGoesToAnotherOne", child_flag), 0);
        return;
    }
    std::string why;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr) << (error ? error->message : "");
    // A second collection, made the way the daemon allows without a password prompt.
    GVariant* opened = nullptr;
    GVariant* master = master_password(bus, "work", opened, why);
    ASSERT_NE(master, nullptr) << why;
    GVariantBuilder label;
    g_variant_builder_init(&label, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&label, "{sv}", "org.freedesktop.Secret.Collection.Label", g_variant_new_string("Work"));
    GVariant* made = keyring_call(bus, "/org/freedesktop/secrets",
                                  "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                  "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &label, master), "(o)",
                                  why);
    ASSERT_NE(made, nullptr) << why;
    GVariant* deleted = keyring_call(bus, "/org/freedesktop/secrets/collection/login",
                                     "org.freedesktop.Secret.Collection", "Delete", nullptr, "(o)", why);
    ASSERT_NE(deleted, nullptr) << why;
    for (GVariant* v : {opened, made, deleted})
        g_variant_unref(v);

    auto store = platform::make_libsecret_key_store();
    auto stored = store->store("MIVOR", "vault-master-key", "Orvo vault master key", "kept");
    ASSERT_TRUE(stored) << stored.error().text();
    auto read = store->load("MIVOR", "vault-master-key");
    ASSERT_EQ(read.status, platform::KeyLookup::Status::Found) << read.error;
    EXPECT_EQ(read.text.str(), "kept");
    g_object_unref(bus);
}

// A locked collection: a lookup answers locked at once, with no prompt (none could be answered here), and
// when the collection is unlocked the store's watchers are told and the key reads again.
TEST(KeyringIntegration, ALockedKeyringAnswersLockedWithoutAPromptAndItsUnlockIsReported) {
    if (!std::getenv(child_flag)) {
        EXPECT_EQ(run_in_keyring_session("KeyringIntegration.ALockedKeyringAnswersLockedWithoutAPromptAndItsUnlockIsReported",
                                         child_flag),
                  0);
        return;
    }
    auto store = platform::make_libsecret_key_store();
    ASSERT_TRUE(store->store("MIVOR", "agent-controller:c1", "Orvo remote key", "kept"));
    std::atomic<int> unlocks{0};
    auto watch = store->watch_unlocks([&] { ++unlocks; });
    std::string why;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr) << (error ? error->message : "");
    char const* login[] = {"/org/freedesktop/secrets/collection/login"};
    GVariant* locked = keyring_call(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                                    g_variant_new("(@ao)", g_variant_new_objv(login, 1)), "(aoo)", why);
    ASSERT_NE(locked, nullptr) << why;
    auto read = store->load("MIVOR", "agent-controller:c1");
    EXPECT_EQ(read.status, platform::KeyLookup::Status::Locked) << read.error;
    EXPECT_EQ(store->load("MIVOR", "agent-controller:none").status, platform::KeyLookup::Status::Missing);

    // The password the session's daemon was started with.
    GVariant* opened = nullptr;
    GVariant* master = master_password(bus, "keyring-test-password", opened, why);
    ASSERT_NE(master, nullptr) << why;
    GVariant* unlocked = keyring_call(bus, "/org/freedesktop/secrets",
                                      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                      "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", login[0], master), "()",
                                      why);
    ASSERT_NE(unlocked, nullptr) << why;
    EXPECT_TRUE(eventually([&] { return unlocks.load() > 0; }));
    auto again = store->load("MIVOR", "agent-controller:c1");
    EXPECT_EQ(again.status, platform::KeyLookup::Status::Found) << again.error;
    for (GVariant* v : {locked, opened, unlocked})
        g_variant_unref(v);
    g_object_unref(bus);
}

}  // namespace
}  // namespace orvo::test
