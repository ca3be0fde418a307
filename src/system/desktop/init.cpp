#include "system/desktop/init.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/runtime.h"
#include "settings/settings.h"
#include "system/apps/index.h"
#include "system/shortcut.h"
#include "system/tray.h"
#include "platform/ui_automation_atspi.h"
#include "platform/x11_desktop.h"
#include "system/control/desktop.h"
#include "system/control/session.h"

namespace orvo::system {
namespace {

// Marks that the X11 services were tried for this application, so a missing display is asked once.
struct X11Tried {};

}  // namespace

void install_x11_services(App& app) {
    app.state().manage<X11Tried>(std::make_shared<X11Tried>());
    if (!app.state().has<platform::Screen>())
        if (auto s = platform::make_x11_screen())
            app.state().manage<platform::Screen>(s);
    if (!app.state().has<platform::Input>())
        if (auto i = platform::make_xtest_input())
            app.state().manage<platform::Input>(i);
    if (!app.state().has<platform::DesktopWindows>())
        if (auto w = platform::make_ewmh_windows())
            app.state().manage<platform::DesktopWindows>(w);
    if (!app.state().has<platform::UiAutomation>())
        app.state().manage<platform::UiAutomation>(platform::make_atspi_automation());
}

AppError no_service(char const* what) {
    return AppError::coded("unavailable", fmt::format("Desktop control is not available here: no {}.", what));
}

Desktop desktop_of(App& app) {
    if (!app.state().has<X11Tried>())
        install_x11_services(app);
    return {app.state().try_get<platform::Screen>(), app.state().try_get<platform::Input>(),
            app.state().try_get<platform::DesktopWindows>(), static_cast<std::uint32_t>(getpid()),
            app.state().try_get<platform::UiAutomation>()};
}

namespace desktop {

void init(App& app) {
    {
        auto s = settings::current(app);
        shortcut::register_summon(app, s->summonShortcut, s->notifications.enabled);
        set_launch_at_login(app, s->startup.launchAtLogin);
    }
    app.state().manage<control::ControlSession>(std::make_shared<control::ControlSession>());
    {
        auto s = settings::current(app);
        control::register_stop_shortcut(app, s->controlStopShortcut, s->notifications.enabled);
    }
    install_x11_services(app);
    // The global keys live on the main thread's display connection; a saved change is applied there.
    settings::set_apply_hook(app, settings::ApplyStep::GlobalShortcuts,
                             [](App& a, Settings const& before, Settings const& after) {
                                 on_main_thread(a, [&a, before, after] { shortcut::apply_changes(a, before, after); });
                             });
    // The first scan runs while the program comes up, so that the first lookup finds it made.
    apps::refresh_store_apps();
    app.at_teardown([] { apps::join_store_query(); });
    app.runtime().post_blocking([roots = apps::application_roots()] { apps::warm_index(roots); });
}

}  // namespace desktop
}  // namespace orvo::system
