// The application handle every command and start-up step receives: managed state, runtime, events, shell.
#pragma once

#include <functional>
#include <mutex>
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
    // Teardown hooks run first, newest first (threads that use the app are joined there), then the states go,
    // while the emitter and the shell they may still call are alive.
    ~App() {
        std::vector<std::function<void()>> hooks;
        {
            std::lock_guard lock(teardown_mutex_);
            hooks.swap(teardown_);
        }
        for (auto hook = hooks.rbegin(); hook != hooks.rend(); ++hook) (*hook)();
        state_.clear();
    }

    // Runs `hook` when the application goes away, before any state is dropped.
    void at_teardown(std::function<void()> hook) {
        std::lock_guard lock(teardown_mutex_);
        teardown_.push_back(std::move(hook));
    }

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
    std::mutex teardown_mutex_;
    std::vector<std::function<void()>> teardown_;
};

}  // namespace orvo
