// The X11 implementations of the screen, input and window services (XRandR, XTest, EWMH).
#pragma once

#include <memory>
#include <vector>

#include "platform/desktop_windows.h"
#include "platform/input.h"
#include "platform/screen.h"

namespace orvo::platform {

// Marks the primary monitor when X reports none: a display without a primary output set (a lone monitor often
// has none) is still a desktop with one. It is the monitor at the origin, where X puts the first screen's
// top-left, else the first listed.
void mark_primary(std::vector<Monitor>& monitors);

// Each opens its own connection to $DISPLAY; null when there is no display.
std::shared_ptr<Screen> make_x11_screen();
std::shared_ptr<Input> make_xtest_input();
std::shared_ptr<DesktopWindows> make_ewmh_windows();

}  // namespace orvo::platform
