/*
 * Feeds the key events and timer ticks of one keyboard into a single engine, on a thread of their
 * own. What the engine decides comes back through ProcessEffects: to the same keyboard, to a
 * runtime task or to the app's events. The keyboard pointer and the thread object each have their
 * own mutex, while an atomic flag tells whether a run is claimed. A keyboard has to be set before
 * the start, or the run ends at once.
 */
#include "shortcuts/hook/thread.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "core/app.h"
#include "core/runtime.h"
#include "shortcuts/shortcuts.h"

namespace orvo::shortcuts::hook {
namespace {

constexpr auto log_target = "mivor_lib::shortcuts::hook";

std::mutex keyboard_mutex;
std::shared_ptr<platform::KeyboardHook> keyboard_instance;
std::atomic<bool> hook_running{false};

// The hook thread, joined when it is started again after it ended and at exit. Never destroyed: a process
// that ends without its teardown does not join it.
std::mutex thread_mutex;
std::thread& hook_thread() {
    static auto* thread = new std::thread;
    return *thread;
}

// Returns a copy of the pointer, so the lock is held just for the copy and the keyboard outlives
// the caller's use of it even if set_keyboard swaps it meanwhile.
std::shared_ptr<platform::KeyboardHook> keyboard() {
    std::lock_guard lock(keyboard_mutex);
    return keyboard_instance;
}

auto const clock_origin = std::chrono::steady_clock::now();

class ProcessEffects final : public Effects {
public:
    void replay(Vk vk, bool down) override {
        if (auto k = keyboard()) k->replay(vk, down);
    }
    void arm_timer(std::uint64_t delay_ms) override {
        if (auto k = keyboard()) k->arm_timer(delay_ms);
    }
    // The id is copied into the task because the caller's string may be gone when it runs; the app
    // is captured by reference and must outlive the task.
    void trigger(App& app, std::string const& id) override {
        // The hook never waits for an action: it runs as a task of its own.
        app.runtime().post([&app, id] { run_shortcut_action(app, id); });
    }
    void emit_record(App& app, RecordPayload const& payload) override {
        app.events().emit_ordered("shortcuts://record", nlohmann::ordered_json{{"phase", payload.phase}, {"combo", payload.combo}});
        // A "live" payload keeps the recording going; any other phase takes the keyboard out of
        // record mode here.
        if (payload.phase != "live")
            set_recording(false);
    }
};

void run_thread() {
    pthread_setname_np(pthread_self(), "orvo-keyboard-hook");
    auto k = keyboard();
    if (!k) {
        log::error(log_target, "keyboard hook could not be installed: {}", "no keyboard hook on this desktop");
        hook_running = false;
        return;
    }
    platform::KeyboardHook::Callbacks callbacks{
        [](std::uint16_t vk, bool down, bool injected) {
            return engine().on_key({vk, down ? KeyDirection::Down : KeyDirection::Up, injected});
        },
        [] { engine().on_timer(); }};
    log::info(log_target, "keyboard shortcuts engine started");
    if (auto ran = k->run(callbacks); !ran)
        log::error(log_target, "keyboard hook could not be installed: {}", ran.error().text());
    // Cleared when the run ends, well or not, so that a later start_thread begins a new one
    // instead of returning early.
    hook_running = false;
}

}  // namespace

Engine& engine() {
    static ProcessEffects effects;
    static Engine instance(
        Environment{[] { return std::chrono::steady_clock::now() - clock_origin; },
                    [](Vk vk) {
                        auto k = keyboard();
                        // Without a keyboard every key reads as up.
                        return k && k->is_down(vk);
                    }},
        effects);
    return instance;
}

void set_keyboard(std::shared_ptr<platform::KeyboardHook> keyboard) {
    std::lock_guard lock(keyboard_mutex);
    keyboard_instance = std::move(keyboard);
}

void start_thread() {
    // The exchange claims the run in one step: of two simultaneous callers one sees false and goes
    // on, the other returns.
    if (hook_running.exchange(true))
        return;
    std::lock_guard lock(thread_mutex);
    // A thread left from an earlier start has ended its run: only its exit is waited for.
    if (hook_thread().joinable()) hook_thread().join();
    try {
        hook_thread() = std::thread(run_thread);
    } catch (std::system_error const& e) {
        log::error(log_target, "keyboard hook thread could not start: {}", e.what());
        // Gives the claim back, or every later start would take the thread for running.
        hook_running = false;
    }
}

bool thread_running() { return hook_running.load(); }

void join_thread() {
    std::thread running;
    {
        std::lock_guard lock(thread_mutex);
        // Moved out under the lock and joined outside it; a second call finds nothing joinable and
        // returns.
        running = std::move(hook_thread());
    }
    if (!running.joinable()) return;
    if (auto k = keyboard()) k->stop();
    running.join();
}

void watch_binding_keys(std::vector<HookBinding> const& bindings) {
    // Modifiers are left out and a shared key counts once: ctrl+k and shift+k together give just
    // 75.
    std::set<std::uint16_t> keys;
    for (auto const& b : bindings)
        for (auto vk : b.keys)
            if (!is_modifier(vk))
                keys.insert(vk);
    if (auto k = keyboard())
        k->watch_keys({keys.begin(), keys.end()});
}

void set_recording(bool on) {
    if (auto k = keyboard())
        k->set_recording(on);
}

}  // namespace orvo::shortcuts::hook
