#include "system/desktop/init.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/app.h"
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
    app.state().manage<control::ControlSession>(std::make_shared<control::ControlSession>());
    install_x11_services(app);
}

}  // namespace desktop
}  // namespace orvo::system
