#include "platform/notifier_libnotify.h"

#include <string>

#include <gio/gio.h>
#include <libnotify/notify.h>

#include "common/log.h"
#include "common/shared_library.h"

namespace orvo::platform {
namespace {

// libnotify is opened, and told the program's name, by the first notification rather than by the start.
#define ORVO_NOTIFY_FUNCTIONS(X) \
    X(notify_init) \
    X(notify_uninit) \
    X(notify_notification_new) \
    X(notify_notification_show)

struct Notify {
    ORVO_NOTIFY_FUNCTIONS(ORVO_LIBRARY_FIELD)
    std::string error;  // why the library is unavailable; empty once every function is found
};

Notify const& notify_library() {
    static Notify const loaded = [] {
        static SharedLibrary library("libnotify.so.4");
        Notify table;
        if ((true ORVO_NOTIFY_FUNCTIONS(ORVO_LIBRARY_BIND)) && !table.notify_init("Orvo"))
            table.error = "libnotify could not be initialised";
        return table;
    }();
    return loaded;
}

bool notify_ready = false;  // the library is open and initialised; main thread only, as every call here

// Why a notification was not shown, as the owner would put it; the bus's own text goes to the log.
std::string why_not_shown(GError const* error) {
    if (!error) return "the notification service didn't show it";
    bool const bus = error->domain == G_DBUS_ERROR;
    if (bus && (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return "no notification service is running on this desktop";
    if ((bus && (error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_TIMEOUT ||
                 error->code == G_DBUS_ERROR_TIMED_OUT)) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        return "the desktop's notification service didn't answer";
    // Before any service is asked: the session's message bus, through which notifications go, is not there.
    if (error->domain == G_IO_ERROR) return "this desktop session has no message bus to send notifications through";
    GError* copy = g_error_copy(error);
    g_dbus_error_strip_remote_error(copy);
    std::string text = fmt::format("the desktop's notification service refused it ({})", copy->message);
    g_error_free(copy);
    return text;
}

}  // namespace

LibnotifyNotifier::LibnotifyNotifier() = default;

LibnotifyNotifier::~LibnotifyNotifier() {
    if (notify_ready)
        notify_library().notify_uninit();
}

Result<void> LibnotifyNotifier::notify(std::string_view title, std::string_view body) {
    auto const& api = notify_library();
    notify_ready = api.error.empty();
    if (!notify_ready)
        return AppError::shell("notifications are unavailable: " + api.error);
    std::string t(title), b(body);
    NotifyNotification* n = api.notify_notification_new(t.c_str(), b.c_str(), nullptr);
    GError* error = nullptr;
    bool shown = api.notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) {
        auto why = why_not_shown(error);
        log::debug("mivor_lib::system", "the notification service answered: {}", error ? error->message : "nothing");
        if (error)
            g_error_free(error);
        return AppError::shell(why);
    }
    return ok();
}

}  // namespace orvo::platform
