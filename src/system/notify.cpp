#include "system/notify.h"

#include <memory>
#include <string>

#include "core/app.h"
#include "common/log.h"
#include "platform/notifier.h"
#include "system/tray.h"

namespace orvo::system {

namespace {
constexpr auto target = "mivor_lib::system";
}  // namespace

void notify(App& app, bool enabled, std::string_view title, std::string_view body) {
    if (!enabled) {
        log::debug(target, "notification suppressed (notifications are off): {}", title);
        return;
    }
    notify(app, title, body, [](Result<void>) {});
}

void notify(App& app, std::string_view title, std::string_view body, std::function<void(Result<void>)> shown) {
    auto notifier = app.state().try_get<platform::Notifier>();
    if (!notifier) {
        log::warn(target, "notification plugin is not available; dropped notification: {}", title);
        shown(AppError::shell("no notification service is available"));
        return;
    }
    // The notification library is not safe to call from several threads at once: every notification is
    // shown from the main thread, in the order asked for, and a failure is logged there.
    on_main_thread(app, [notifier, title = std::string(title), body = std::string(body), shown = std::move(shown)] {
        auto outcome = notifier->notify(title, body);
        if (!outcome)
            log::warn(target, "could not show notification \"{}\": {}", title, outcome.error().text());
        shown(std::move(outcome));
    });
}

}  // namespace orvo::system
