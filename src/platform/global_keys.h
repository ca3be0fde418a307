// System-wide key combinations ("Ctrl+Alt+V"): grabbed on the X server's root window, reported by id.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvo::platform {

class GlobalKeys {
public:
    virtual ~GlobalKeys() = default;
    // Whether `combo` names a combination this desktop can grab; the reason when not.
    virtual Result<void> check(std::string_view combo) = 0;
    // Grabs `combo` (modifiers "Ctrl", "Alt", "Shift", "Super" first, then a key name) under `id`.
    virtual Result<void> add(std::string const& id, std::string_view combo, std::function<void()> pressed) = 0;
    virtual void remove(std::string const& id) = 0;
};

// Passive key grabs through Xlib on a connection of its own, watched by the GLib main loop.
std::unique_ptr<GlobalKeys> open_x11_global_keys();

}  // namespace orvo::platform
