// The process-wide keyboard hook: its one engine, the desktop keyboard it listens to, and the thread
// "orvo-keyboard-hook" that starts on demand and stays.
#pragma once

#include <memory>
#include <vector>

#include "platform/keyboard_hook.h"
#include "shortcuts/hook/hook.h"

namespace orvo::shortcuts::hook {

Engine& engine();

// The keyboard the hook uses; set once by the shell before the first start (none: the thread logs why it
// cannot run and stops).
void set_keyboard(std::shared_ptr<platform::KeyboardHook> keyboard);

// Starts the hook thread unless it runs; a failed start can be tried again later.
void start_thread();
bool thread_running();
// Stops the keyboard's loop and joins the thread; at exit, before the application it calls into goes.
void join_thread();

// The keys of the installed bindings and the record mode, forwarded to the keyboard.
void watch_binding_keys(std::vector<HookBinding> const& bindings);
void set_recording(bool on);

}  // namespace orvo::shortcuts::hook
