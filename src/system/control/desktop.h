// The desktop services one input or window job works with.
#pragma once

#include <cstdint>
#include <memory>

#include "common/result.h"
#include "platform/desktop_windows.h"
#include "platform/input.h"
#include "platform/screen.h"
#include "platform/ui_automation.h"

namespace orvo {
class App;
}

namespace orvo::system {

struct Desktop {
    std::shared_ptr<platform::Screen> screen;
    std::shared_ptr<platform::Input> input;
    std::shared_ptr<platform::DesktopWindows> windows;
    std::uint32_t own_pid = 0;  // this process: its windows are never operated
    std::shared_ptr<platform::UiAutomation> uia;
};

// The services registered as managed state (the X11 ones are registered on first use when a display is
// there); a missing one answers unavailable when a job needs it.
Desktop desktop_of(App& app);

// Registers the X11 screen, input and window services and the accessibility service unless others are
// registered already.
void install_x11_services(App& app);

// unavailable "Desktop control is not available here: no {what}."
AppError no_service(char const* what);

}  // namespace orvo::system
