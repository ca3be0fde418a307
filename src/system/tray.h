// The tray: its icon and menu (Open, Talk, Quit), the close decision of the `main` window (hide to the
// tray or quit) with its one-time notices, and summoning the `main` window to the front.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/tray_icon.h"

namespace orvo {
class App;
}

namespace orvo::system {

enum class Listen { No, Yes };

// Shows, unminimises and focuses `main`, then emits "app://summon" with {"listen": …}. Failures are
// only logged.
void summon(App& app, Listen listen);

}  // namespace orvo::system

namespace orvo::system::tray {

// The menu and what its entries do; the platform icon only draws it, so tests drive it directly.
class TrayModel {
public:
    static std::vector<platform::TrayEntry> const& entries();
    // An entry's id ("open", "talk", "quit"), or "" for a click on the icon.
    static void activate(App& app, std::string_view id);
};

// What the close decision remembers for the life of the process.
struct CloseNotices {
    std::mutex mutex;
    bool tray_notice_shown = false;
    std::string last_research_label;
};

// Creates the tray icon; a missing or failing icon is only logged.
Result<void> install(App& app);
void handle_close_request(App& app);

}  // namespace orvo::system::tray
