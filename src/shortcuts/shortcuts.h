// The owner's own shortcuts: the settings' bindings parsed into key sets and installed into the keyboard
// hook, and what a fired one does (quick chat, open Orvo, talk, run an instruction).
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shortcuts/hook/hook.h"
#include "shortcuts/hook/thread.h"

namespace orvo {
class App;
struct Settings;
}  // namespace orvo

namespace orvo::core {
class Dispatcher;
}

namespace orvo::shortcuts {

// "ctrl + shift + k" → {16, 17, 75}, or the owner-facing reason it is no shortcut.
std::variant<hook::KeySet, std::string> parse_keys(std::string_view keys);

// The enabled, valid bindings of the settings, in order; an invalid one is logged and shown as a notice.
std::vector<hook::HookBinding> valid_bindings(App& app, Settings const& settings);
// Installs them into the hook and starts its thread when something is to be watched.
void apply_bindings(App& app, Settings const& settings);
// Start-up: gives the hook the application, installs the bindings and follows later saves.
void init(App& app);
// The task a fired binding runs; the binding is looked up again by id in the current settings.
void run_shortcut_action(App& app, std::string const& id);

// `shortcuts_record_start` and `shortcuts_record_stop`.
void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::shortcuts
