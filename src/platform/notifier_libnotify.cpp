#include "platform/notifier_libnotify.h"

#include <string>

#include <libnotify/notify.h>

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
        std::string text = error ? error->message : "notification service unavailable";
        if (error)
            g_error_free(error);
        return AppError::shell(text);
    }
    return ok();
}

}  // namespace orvo::platform
