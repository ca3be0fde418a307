// The top-level windows of the desktop as the window manager sees them, and bringing one to the front.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/screen.h"

namespace orvo::platform {

using WindowId = std::uint64_t;

struct TopWindow {
    WindowId id = 0;
    std::string title;
    std::uint32_t pid = 0;  // 0 when the window does not say
    ScreenRect frame;
    bool visible = false;        // mapped or minimised (not withdrawn)
    bool minimized = false;
    bool has_owner = false;      // transient for another window
    bool auxiliary = false;      // a utility, dock, desktop, menu, tooltip or other helper window
    bool other_desktop = false;  // on another virtual desktop than the current one
};

class DesktopWindows {
public:
    virtual ~DesktopWindows() = default;
    // Every managed top-level window, bottom of the stack first.
    virtual Result<std::vector<TopWindow>> list() = 0;
    virtual std::optional<WindowId> active() = 0;
    // The topmost window (of any process) containing the point, and its process.
    virtual std::optional<TopWindow> window_at(Point point) = 0;
    virtual std::optional<TopWindow> find(WindowId id) = 0;
    virtual std::string process_name(std::uint32_t pid) = 0;
    virtual Result<void> restore(WindowId id) = 0;
    // Asks the window manager to activate the window; answers whether it then is the active one.
    virtual bool activate(WindowId id) = 0;
    virtual Result<void> place(WindowId id, ScreenRect frame, bool keep_above) = 0;
};

}  // namespace orvo::platform
