#include "system/tray.h"

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/startup_hooks.h"
#include "core/windows.h"
#include "settings/settings.h"
#include "system/notify.h"
#include "system/quit.h"

namespace orvo::system {
namespace {

constexpr auto tray_target = "mivor_lib::system::tray";

std::shared_ptr<tray::ResearchNotice> research_notice(App& app) {
    app.state().manage(std::make_shared<tray::ResearchNotice>());
    return app.state().try_get<tray::ResearchNotice>();
}

}  // namespace

void on_main_thread(App& app, std::function<void()> work) {
    if (auto* shell = app.shell())
        shell->run_on_main(std::move(work));
    else
        work();
}

void summon(App& app, Listen listen) {
    constexpr auto target = "mivor_lib::system";
    auto windows = app.state().try_get<core::Windows>();
    if (!windows || !windows->exists("main")) {
        log::warn(target, "summon: main window not found");
    } else {
        if (auto shown = windows->show("main"); !shown)
            log::warn(target, "summon: show failed: {}", shown.error().text());
        if (auto flags = windows->flags("main"); flags && flags->minimized)
            if (auto restored = windows->unminimize("main"); !restored)
                log::warn(target, "summon: unminimize failed: {}", restored.error().text());
        if (auto focused = windows->set_focus("main"); !focused)
            log::warn(target, "summon: focus failed: {}", focused.error().text());
    }
    app.events().emit("app://summon", nlohmann::json{{"listen", listen == Listen::Yes}});
}

namespace tray {

std::vector<platform::TrayEntry> const& TrayModel::entries() {
    static std::vector<platform::TrayEntry> const menu = {
        {menu_open, "Open Orvo"}, {menu_talk, "Talk to Orvo"}, {"", ""}, {menu_quit, "Quit Orvo"}};
    return menu;
}

void TrayModel::activate(App& app, std::string_view id) {
    if (id == menu_open || id.empty()) {
        summon(app, Listen::No);
    } else if (id == menu_talk) {
        summon(app, Listen::Yes);
    } else if (id == menu_quit) {
        auto label = active_session_label(app);
        if (!label) {
            request_quit(app);
            return;
        }
        auto windows = app.state().try_get<core::Windows>();
        core::ConfirmDialog question{
            "Quit Orvo?",
            fmt::format("A research session is running: {}.\n\nIf you quit, its agents stop now. The session continues "
                        "the next time Orvo starts (if its time has not run out); the time Orvo is closed still counts "
                        "against its deadline.",
                        *label),
            "Quit Orvo", "Keep researching"};
        if (windows && windows->confirm(question, [&app](bool confirmed) { on_quit_dialog_answer(app, confirmed); }))
            return;
        log::warn(tray_target, "dialog plugin unavailable; quitting during research session {}", *label);
        request_quit(app);
    }
}

void on_quit_dialog_answer(App& app, bool confirmed) {
    if (confirmed)
        request_quit(app);
}

std::optional<std::string> active_session_label(App& app) {
    auto hooks = app.state().try_get<core::AppInfoSources>();
    if (!hooks || !hooks->research_session_label)
        return std::nullopt;
    return hooks->research_session_label(app);
}

Result<void> install(App& app) {
    quit_state(app);
    auto hooks = app.state().try_get<core::AppInfoSources>();
    if (hooks && !hooks->close_requested)
        hooks->close_requested = handle_close_request;
    auto icon = app.state().try_get<platform::TrayIcon>();
    if (!icon) {
        log::error("mivor_lib::system", "tray icon could not be created: {}", "no tray icon service");
        return ok();
    }
    if (auto shown = icon->show(TrayModel::entries(), [&app](std::string_view id) { TrayModel::activate(app, id); });
        !shown)
        log::error("mivor_lib::system", "tray icon could not be created: {}", shown.error().text());
    return ok();
}

void handle_close_request(App& app) {
    // While a quit is under way the window just goes: no decision and no notice about a tray Orvo is leaving.
    if (auto quit = app.state().try_get<QuitState>(); quit && quit->quitting) {
        if (auto windows = app.state().try_get<core::Windows>(); windows && windows->exists("main"))
            (void)windows->hide("main");
        return;
    }
    auto settings = settings::current(app);
    auto label = active_session_label(app);
    auto hooks = app.state().try_get<core::AppInfoSources>();
    bool to_tray = hooks && hooks->close_to_tray ? hooks->close_to_tray(app) : settings->startup.closeToTray;
    if (!label && !to_tray) {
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
        log::error(tray_target, "could not hide the main window: {}", hidden.error().text());
        return;
    }
    bool enabled = settings->notifications.enabled;
    if (!label) {
        auto quit = app.state().try_get<QuitState>();
        // The flag is spent whether or not notices are on: the owner hears of the tray once per run at most.
        if (quit && !quit->tray_notice_shown.exchange(true))
            notify(app, enabled, "Orvo",
                   "Orvo is still running in the tray. Click the tray icon to open it, or right-click it to quit.");
        return;
    }
    auto key = unicode::first_word(*label);
    auto notice = research_notice(app);
    std::lock_guard lock(notice->mutex);
    if (notice->last_key == key)
        return;
    notice->last_key = key;
    notify(app, enabled, "Orvo keeps researching in the background",
           fmt::format("{} continues while the window is closed. Click the tray icon to open Orvo.", *label));
}

}  // namespace tray
}  // namespace orvo::system
