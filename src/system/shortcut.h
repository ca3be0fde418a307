// The summon and control-stop shortcuts, registered with the desktop's global keys, and launch at login.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvo {
class App;
struct Settings;
}  // namespace orvo

namespace orvo::system::shortcut {

// Rewrites the owner's spelling for the global keys' parser: "win+shift+space" → "Super+Shift+space".
std::string normalize_text(std::string_view text);

// Withdraws the registered summon shortcut and registers `text` (none or blank: off), summoning with
// listening on. Failures are logged and, when notices are on, shown.
void register_summon(App& app, std::optional<std::string> const& text, bool notifications_enabled);

// What a saved change of the summon or stop shortcut, or of launch at login, changes in the running program.
void apply_changes(App& app, Settings const& before, Settings const& after);

}  // namespace orvo::system::shortcut

namespace orvo::system::control {

void unregister_stop_shortcut(App& app);
// Registers `text` as the control-stop shortcut: it stops computer control as the HUD's Stop button does.
void register_stop_shortcut(App& app, std::optional<std::string> const& text, bool notifications_enabled);

}  // namespace orvo::system::control

namespace orvo::system {

void set_launch_at_login(App& app, bool enabled);

}  // namespace orvo::system
