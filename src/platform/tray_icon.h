// The tray icon and its menu as the desktop draws it; what the entries do lives in system::tray.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvo::platform {

struct TrayEntry {
    std::string id;
    std::string label;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Shows the icon with `entries`; `activated` gets an entry's id, or "" for a click on the icon itself.
    virtual Result<void> show(std::vector<TrayEntry> const& entries, std::function<void(std::string_view)> activated) = 0;
    virtual void remove() = 0;
};

}  // namespace orvo::platform
