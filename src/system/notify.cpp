#include "system/notify.h"

#include <memory>
#include <string>

#include "core/app.h"
#include "common/log.h"
#include "platform/notifier.h"
#include "system/tray.h"

namespace orvo::system {

void notify(App& app, bool enabled, std::string_view title, std::string_view body) {
    constexpr auto target = "mivor_lib::system";
    if (!enabled) {
        log::debug(target, "notification suppressed (notifications are off): {}", title);
        return;
    }
    auto notifier = app.state().try_get<platform::Notifier>();
    if (!notifier) {
        log::warn(target, "notification plugin is not available; dropped notification: {}", title);
        return;
    }
    // The notification library is not safe to call from several threads at once: every notification is
    // shown from the main thread, in the order asked for, and a failure is logged there.
    on_main_thread(app, [notifier, title = std::string(title), body = std::string(body)] {
        if (auto shown = notifier->notify(title, body); !shown)
            log::warn(target, "could not show notification \"{}\": {}", title, shown.error().text());
    });
}

}  // namespace orvo::system
