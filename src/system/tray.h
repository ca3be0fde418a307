// The tray: its icon and menu (Open, Talk, Quit), the close decision of the `main` window (hide to the
// tray or quit) with its notices, and summoning the `main` window to the front.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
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

// Runs window work on the main thread, or at once where no shell is attached (tests).
void on_main_thread(App& app, std::function<void()> work);

// Shows, unminimises and focuses `main`, then emits "app://summon" with {"listen": …}. Failures are
// only logged. Main thread.
void summon(App& app, Listen listen);

}  // namespace orvo::system

namespace orvo::system::tray {

inline constexpr char const* menu_open = "mivor-tray-open";
inline constexpr char const* menu_talk = "mivor-tray-talk";
inline constexpr char const* menu_quit = "mivor-tray-quit";

// The menu and what its entries do; the platform icon only draws it, so tests drive it directly.
class TrayModel {
public:
    // Open, Talk, a separator (empty id and label), Quit.
    static std::vector<platform::TrayEntry> const& entries();
    // A menu entry's id, or "" for a click on the icon (the middle click: the indicator reports no other).
    static void activate(App& app, std::string_view id);
};

// The session id of the last "keeps researching" notice, for the life of the process.
struct ResearchNotice {
    std::mutex mutex;
    std::optional<std::string> last_key;
};

// The desktop-control start-up step: the quit state, the tray icon, the summon shortcut, launch at
// login, the control session and its stop shortcut, and the index warm-up. Failures are only logged.
Result<void> install(App& app);
// Hides `main` to the tray (closeToTray on, or a research session runs) with its notice, or quits. While a
// quit is under way it only hides `main`.
void handle_close_request(App& app);
// "{id} — {name} ({status})" of the newest active research session, or none.
std::optional<std::string> active_session_label(App& app);
// The answer of the quit question: only the confirm button quits.
void on_quit_dialog_answer(App& app, bool confirmed);

}  // namespace orvo::system::tray
