// The system keyring over the Secret Service (gnome-keyring, KWallet's bridge, …) through libsecret.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <libsecret/secret.h>

#include "common/unicode.h"
#include "platform/key_store.h"

namespace orvo::platform {

namespace {

SecretSchema const* key_schema() {
    // Matched by attributes only, so items keep matching whichever program version stored them.
    static SecretSchema const schema = {
        "app.orvo.desktop.Key",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// GDBus would otherwise try to autolaunch a private bus, which has no keyring behind it.
bool session_bus_present() {
    if (char const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return true;
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
    }
    return false;
}

constexpr char const* no_bus_text = "no D-Bus session bus is running";

std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

// Where an item goes when the "default" alias leads nowhere (a keyring without a "login" collection, or
// with no default set): the first collection the service keeps on disk, or, when there is none, a new one
// made the default, as other Secret Service clients do. Empty when the service cannot be asked.
std::string fallback_collection(std::string& why) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    if (!service) {
        why = take_error(error);
        return {};
    }
    std::string path;
    GList* collections = secret_service_get_collections(service);
    for (GList* at = collections; at && path.empty(); at = at->next) {
        char const* object = g_dbus_proxy_get_object_path(G_DBUS_PROXY(at->data));
        // The session collection lives in memory only: a key put there is gone at the next login.
        if (object && !std::string_view(object).ends_with("/collection/session"))
            path = object;
    }
    g_list_free_full(collections, g_object_unref);
    if (path.empty()) {
        SecretCollection* made = secret_collection_create_sync(service, "Login", SECRET_COLLECTION_DEFAULT,
                                                               SECRET_COLLECTION_CREATE_NONE, nullptr, &error);
        if (made) {
            path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(made));
            g_object_unref(made);
        } else {
            why = take_error(error);
        }
    }
    g_object_unref(service);
    return path;
}

bool store_in(char const* collection, std::string const& label, SecretText const& text, std::string const& service,
              std::string const& user, std::string& why) {
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(key_schema(), collection, label.c_str(), text.str().c_str(), nullptr,
                                                 &error, "service", service.c_str(), "user", user.c_str(), nullptr);
    if (error) {
        why = take_error(error);
        return false;
    }
    if (!stored) {
        why = "the keyring refused the item";
        return false;
    }
    return true;
}

class LibsecretKeyStore final : public KeyStore, public std::enable_shared_from_this<LibsecretKeyStore> {
public:
    KeyLookup load(std::string_view service, std::string_view user) override {
        KeyLookup out;
        if (!session_bus_present()) {
            out.status = KeyLookup::Status::Unavailable;
            out.error = no_bus_text;
            return out;
        }
        std::string service_z(service), user_z(user);
        GError* error = nullptr;
        SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (!secrets) {
            out.status = KeyLookup::Status::Unavailable;
            out.error = take_error(error);
            return out;
        }
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"), service_z.data());
        g_hash_table_insert(attributes, const_cast<char*>("user"), user_z.data());
        // Without SECRET_SEARCH_UNLOCK: an item in a locked collection is found locked, and no prompt opens.
        GList* items = secret_service_search_sync(secrets, key_schema(), attributes, SECRET_SEARCH_LOAD_SECRETS,
                                                  nullptr, &error);
        g_hash_table_unref(attributes);
        g_object_unref(secrets);
        if (error) {
            g_list_free_full(items, g_object_unref);
            out.status = KeyLookup::Status::Unavailable;
            out.error = take_error(error);
            return out;
        }
        if (!items) {
            out.status = KeyLookup::Status::Missing;
            return out;
        }
        auto* item = SECRET_ITEM(items->data);
        SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
        bool locked = secret_item_get_locked(item);
        g_list_free_full(items, g_object_unref);
        if (!value) {
            out.status = locked ? KeyLookup::Status::Locked : KeyLookup::Status::Unavailable;
            if (!locked) out.error = "the keyring gave no secret for the item";
            return out;
        }
        gsize length = 0;
        auto const* bytes = secret_value_get(value, &length);
        std::string text(reinterpret_cast<char const*>(bytes), length);
        secret_value_unref(value);
        if (!unicode::is_valid_utf8(text) || text.find('\0') != std::string::npos) {
            wipe(text);
            out.status = KeyLookup::Status::NotText;
            return out;
        }
        out.status = KeyLookup::Status::Found;
        out.text = SecretText(std::move(text));
        return out;
    }

    Result<void> store(std::string_view service, std::string_view user, std::string_view label,
                       std::string_view text) override {
        if (!session_bus_present())
            return AppError::message(no_bus_text);
        std::string service_z(service), user_z(user), label_z(label);
        SecretText text_z{std::string(text)};
        std::string why;
        if (store_in(SECRET_COLLECTION_DEFAULT, label_z, text_z, service_z, user_z, why))
            return ok();
        std::string other_why;
        auto other = fallback_collection(other_why);
        if (other.empty())
            return AppError::message(why + (other_why.empty() ? "" : "; " + other_why));
        if (!store_in(other.c_str(), label_z, text_z, service_z, user_z, other_why))
            return AppError::message(why + "; " + other_why);
        return ok();
    }

    Result<void> remove(std::string_view service, std::string_view user) override {
        if (!session_bus_present())
            return AppError::message(no_bus_text);
        std::string service_z(service), user_z(user);
        GError* error = nullptr;
        // FALSE without an error: there was no such item, which is what was wanted.
        secret_password_clear_sync(key_schema(), nullptr, &error, "service", service_z.c_str(), "user",
                                   user_z.c_str(), nullptr);
        if (error)
            return AppError::message(take_error(error));
        return ok();
    }

    void ask_unlock() override {
        if (!session_bus_present() || asking_.exchange(true)) return;
        std::thread([self = shared_from_this()] {
            bool unlocked = self->unlock_default();
            self->asking_.store(false);
            if (unlocked) self->tell_unlocked();
        }).detach();
    }

    Watch watch_unlocks(std::function<void()> unlocked) override {
        if (session_bus_present() && !watching_.exchange(true))
            std::thread([self = shared_from_this()] { self->watch_collections(); }).detach();
        return KeyStore::watch_unlocks(std::move(unlocked));
    }

private:
    // Unlocks the default collection, which prompts the owner; true when it was locked and now is not.
    bool unlock_default() {
        GError* error = nullptr;
        SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (!secrets) {
            g_clear_error(&error);
            return false;
        }
        bool unlocked = false;
        SecretCollection* collection =
            secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        g_clear_error(&error);
        if (collection && secret_collection_get_locked(collection)) {
            GList* objects = g_list_append(nullptr, collection);
            unlocked = secret_service_unlock_sync(secrets, objects, nullptr, nullptr, &error) > 0;
            g_clear_error(&error);
            g_list_free(objects);
        }
        if (collection) g_object_unref(collection);
        g_object_unref(secrets);
        return unlocked;
    }

    // Follows the service's collections on a main loop of this thread's own: a collection whose Locked
    // property turns false tells the watchers.
    void watch_collections() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            g_clear_error(&error);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
            watching_.store(false);
            return;
        }
        auto changed = [](GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* parameters,
                          gpointer data) {
            char const* interface = nullptr;
            GVariant* properties = nullptr;
            g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &properties, nullptr);
            gboolean locked = TRUE;
            if (interface && std::string_view(interface) == "org.freedesktop.Secret.Collection" &&
                g_variant_lookup(properties, "Locked", "b", &locked) && !locked)
                static_cast<LibsecretKeyStore*>(data)->tell_unlocked();
            g_variant_unref(properties);
        };
        g_dbus_connection_signal_subscribe(bus, "org.freedesktop.secrets", "org.freedesktop.DBus.Properties",
                                           "PropertiesChanged", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, changed,
                                           this, nullptr);
        // The store lives as long as the process does once it is watched: this thread holds it.
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        g_main_loop_run(loop);
    }

    std::atomic<bool> asking_{false};
    std::atomic<bool> watching_{false};
};

}  // namespace

std::shared_ptr<KeyStore> make_libsecret_key_store() { return std::make_shared<LibsecretKeyStore>(); }

}  // namespace orvo::platform
