#include "system/tray.h"

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "common/log.h"
#include "core/windows.h"
#include "core/startup_hooks.h"
#include "system/notify.h"
#include "system/quit.h"

namespace orvo::system {
namespace {

constexpr auto tray_target = "mivor_lib::system::tray";

std::string trimmed(std::string_view s) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

std::shared_ptr<tray::CloseNotices> close_notices(App& app) {
    app.state().manage(std::make_shared<tray::CloseNotices>());
    return app.state().try_get<tray::CloseNotices>();
}

}  // namespace

void summon(App& app, Listen listen) {
    constexpr auto target = "mivor_lib::system";
    auto windows = app.state().try_get<core::Windows>();
    if (!windows || !windows->exists("main")) {
        log::warn(target, "summon: main window not found");
        return;
    }
    if (auto shown = windows->show("main"); !shown)
        log::warn(target, "summon: show failed: {}", shown.error().text());
    if (auto restored = windows->unminimize("main"); !restored)
        log::warn(target, "summon: unminimize failed: {}", restored.error().text());
    if (auto focused = windows->set_focus("main"); !focused)
        log::warn(target, "summon: focus failed: {}", focused.error().text());
    app.events().emit("app://summon", nlohmann::json{{"listen", listen == Listen::Yes}});
}

namespace tray {

std::vector<platform::TrayEntry> const& TrayModel::entries() {
    static std::vector<platform::TrayEntry> const menu = {{"open", "Open"}, {"talk", "Talk"}, {"quit", "Quit"}};
    return menu;
}

void TrayModel::activate(App& app, std::string_view id) {
    if (id == "open" || id.empty())
        summon(app, Listen::No);
    else if (id == "talk")
        summon(app, Listen::Yes);
    else if (id == "quit")
        request_quit(app);
}

Result<void> install(App& app) {
    auto hooks = app.state().try_get<core::AppInfoSources>();
    if (hooks && !hooks->close_requested)
        hooks->close_requested = handle_close_request;
    close_notices(app);
    auto icon = app.state().try_get<platform::TrayIcon>();
    if (!icon) {
        log::warn(tray_target, "tray icon could not be created: {}", "no tray icon service");
        return ok();
    }
    if (auto shown = icon->show(TrayModel::entries(), [&app](std::string_view id) { TrayModel::activate(app, id); });
        !shown)
        log::warn(tray_target, "tray icon could not be created: {}", shown.error().text());
    return ok();
}

void handle_close_request(App& app) {
    auto hooks = app.state().try_get<core::AppInfoSources>();
    std::optional<std::string> session =
        hooks && hooks->research_session_label ? hooks->research_session_label(app) : std::nullopt;
    bool to_tray = hooks && hooks->close_to_tray && hooks->close_to_tray(app);
    if (!session && !to_tray) {
        request_quit(app);
        return;
    }
    auto windows = app.state().try_get<core::Windows>();
    if (!windows || !windows->exists("main")) {
        log::warn(tray_target, "close requested but the main window is gone; quitting");
        request_quit(app);
        return;
    }
    if (auto hidden = windows->hide("main"); !hidden) {
        log::warn(tray_target, "could not hide the main window: {}", hidden.error().text());
        return;
    }
    auto notices = close_notices(app);
    if (session) {
        auto label = trimmed(*session);
        {
            std::lock_guard lock(notices->mutex);
            if (label == notices->last_research_label)
                return;
            notices->last_research_label = label;
        }
        // These notices are shown whatever the notification setting says.
        notify(app, true, "Orvo keeps researching in the background",
               fmt::format("{} continues while the window is closed. Click the tray icon to open Orvo.", label));
        return;
    }
    {
        std::lock_guard lock(notices->mutex);
        if (notices->tray_notice_shown)
            return;
        notices->tray_notice_shown = true;
    }
    notify(app, true, "Orvo", "Orvo is still running in the tray. Click the tray icon to open it, or right-click it to quit.");
}

}  // namespace tray
}  // namespace orvo::system
