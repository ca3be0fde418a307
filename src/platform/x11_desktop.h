// The X11 implementations of the screen, input and window services (XRandR, XTest, EWMH).
#pragma once

#include <memory>

#include "platform/desktop_windows.h"
#include "platform/input.h"
#include "platform/screen.h"

namespace orvo::platform {

// Each opens its own connection to $DISPLAY; null when there is no display.
std::shared_ptr<Screen> make_x11_screen();
std::shared_ptr<Input> make_xtest_input();
std::shared_ptr<DesktopWindows> make_ewmh_windows();

}  // namespace orvo::platform
