// The application handle every command and start-up step receives: managed state, runtime, events, shell.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/version.h"
#include "core/events.h"
#include "core/state.h"

namespace orvo {

class Runtime;

// What the core asks of the desktop shell; the GTK shell implements it, tests record it.
class ShellControl {
public:
    virtual ~ShellControl() = default;
    // Ends the event loop with `code`; the exit sequence runs on the main thread.
    virtual void exit(int code) = 0;
    // Runs `work` on the main thread (windows, tray and dialogs live there).
    virtual void run_on_main(std::function<void()> work) = 0;
};

class App {
public:
    static constexpr std::string_view identifier = "app.orvo.desktop";
    static constexpr std::string_view product_name = "Orvo";
    static constexpr std::string_view version = product_version;

    App(Runtime& runtime, std::vector<std::string> argv);
    App(App const&) = delete;
    App& operator=(App const&) = delete;

    StateRegistry& state() { return state_; }
    Runtime& runtime() { return runtime_; }
    std::vector<std::string> const& argv() const { return argv_; }

    EventEmitter& events() { return *emitter_; }
    void set_emitter(EventEmitter& emitter) { emitter_ = &emitter; }

    // The shell, once attached; a null shell ignores exit requests (tests without a shell).
    ShellControl* shell() { return shell_; }
    void set_shell(ShellControl& shell) { shell_ = &shell; }

private:
    Runtime& runtime_;
    std::vector<std::string> argv_;
    StateRegistry state_;
    NullEmitter null_emitter_;
    EventEmitter* emitter_ = &null_emitter_;
    ShellControl* shell_ = nullptr;
};

}  // namespace orvo
