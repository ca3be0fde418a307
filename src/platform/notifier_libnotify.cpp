#include "platform/notifier_libnotify.h"

#include <string>

#include <libnotify/notify.h>

namespace orvo::platform {

LibnotifyNotifier::LibnotifyNotifier() { notify_init("Orvo"); }
LibnotifyNotifier::~LibnotifyNotifier() { notify_uninit(); }

Result<void> LibnotifyNotifier::notify(std::string_view title, std::string_view body) {
    std::string t(title), b(body);
    NotifyNotification* n = notify_notification_new(t.c_str(), b.c_str(), nullptr);
    GError* error = nullptr;
    bool shown = notify_notification_show(n, &error);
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
