// A keyring that never answers: owns the secrets service's name on the session bus, takes every call made to it
// and replies to none, as a keyring does while its unlock prompt waits for someone who never comes. Prints
// "ready" once it owns the name; runs until it is killed.
#include <cstdio>

#include <gio/gio.h>

int main() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    // Every method call addressed to us is dropped before GDBus could answer it, so its caller waits.
    g_dbus_connection_add_filter(
        bus,
        +[](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
            if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
                g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.DBus") != 0) {
                g_object_unref(message);
                return nullptr;
            }
            return message;
        },
        nullptr, nullptr);
    g_bus_own_name_on_connection(
        bus, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        +[](GDBusConnection*, char const*, gpointer) {
            std::printf("ready\n");
            std::fflush(stdout);
        },
        +[](GDBusConnection*, char const*, gpointer) { std::_Exit(2); }, nullptr, nullptr);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
