// The keyboard hook's decisions: for every physical key event it says whether the event passes, is
// swallowed or is held back and replayed later, so that the keys of an own shortcut never reach the
// focused program and keys that belong to none reach it in the order they were pressed. It also records a
// new combination for the settings screen. Pure: the clock, the key state and every effect come in from
// outside (the X11 adapter in production, fakes in tests).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvo {
class App;
}

namespace orvo::shortcuts::hook {

// Windows virtual-key codes; left and right variants folded into one.
using Vk = std::uint16_t;
using KeySet = std::set<Vk>;

inline constexpr Vk vk_shift = 16, vk_ctrl = 17, vk_alt = 18, vk_super = 91;
inline constexpr Vk vk_backspace = 8, vk_escape = 27;

Vk fold(Vk vk);
bool is_modifier(Vk vk);

struct HookBinding {
    std::string id;
    KeySet keys;  // at least one non-modifier
    friend bool operator==(HookBinding const&, HookBinding const&) = default;
};

struct HeldKey {
    Vk vk = 0;
    std::uint64_t at = 0;  // milliseconds on the hook clock
};

enum class HookMode { Idle, Active, Recording };

struct HookAction {
    enum class Kind { Replay, Trigger, MaskTap };
    Kind kind = Kind::Replay;
    Vk vk = 0;
    bool down = false;
    std::string id;  // Trigger
    friend bool operator==(HookAction const&, HookAction const&) = default;
};

// The payload of "shortcuts://record": phase "live", "cleared", "done" or "cancelled".
struct RecordPayload {
    std::string phase;
    std::string combo;
    friend bool operator==(RecordPayload const&, RecordPayload const&) = default;
};

struct HookState {
    App* app = nullptr;
    std::vector<HookBinding> bindings;
    std::vector<HeldKey> held;
    KeySet pressed;
    KeySet swallowed;
    HookMode mode = HookMode::Idle;
    // Recording only.
    std::chrono::nanoseconds since{0};
    KeySet down;
    KeySet combo;
};

enum class KeyDirection { Down, Up };

struct KeyEvent {
    Vk vk = 0;  // as reported; folded by the hook
    KeyDirection direction = KeyDirection::Down;
    bool injected = false;  // synthesised by a program (replays included): always passes
};

// What the hook needs of the machine it runs on.
struct Environment {
    // Monotonic time since the hook clock's origin.
    std::function<std::chrono::nanoseconds()> now;
    // Whether the key (a physical variant, unfolded) is down now.
    std::function<bool(Vk)> is_down;
};

// The outcome of one key event, computed under the lock and carried out after it.
struct Decision {
    bool swallow = false;
    std::vector<HookAction> actions;
    std::optional<std::uint64_t> arm_timer_ms;  // arm the hold-back timer with this delay
    std::optional<RecordPayload> record;
};

inline constexpr std::uint64_t hold_back_limit_ms = 2000;  // a held key reaches its program this late at most
inline constexpr std::uint64_t chord_quick_ms = 70;   // a second key this soon after the first is one chord
inline constexpr std::uint64_t chord_slow_ms = 180;   // ... and from this late on a deliberate sequence
inline constexpr std::chrono::seconds record_limit{20};

std::uint64_t to_ms(std::chrono::nanoseconds t);

// Decides one key event (under the lock).
Decision decide(HookState& state, KeyEvent event, Environment const& env);
// The hold-back timer fired (under the lock): the held keys that are due, and the next deadline.
Decision on_timer(HookState& state, Environment const& env);
// Every held key as a press replay, oldest first; empties `held` and unswallows them.
std::vector<HookAction> take_held(HookState& state);
// The mode after recording ends, by the binding count.
void end_recording(HookState& state);
// "Ctrl+Alt+Shift+Super" then the other keys by ascending code.
std::string format_combo(KeySet const& keys);
// A key's display name: the key-name table, letters and digits, F1–F24, Numpad0–9, else Key0x{hex}.
std::string key_name(Vk vk);

// What carrying out the actions needs; the X11 adapter implements it, tests record it.
class Effects {
public:
    virtual ~Effects() = default;
    virtual void replay(Vk vk, bool down) = 0;
    virtual void arm_timer(std::uint64_t delay_ms) = 0;
    virtual void trigger(App& app, std::string const& id) = 0;
    virtual void emit_record(App& app, RecordPayload const& payload) = 0;
};

// The hook's one state behind its mutex, with the machine it acts on.
class Engine {
public:
    Engine(Environment env, Effects& effects) : env_(std::move(env)), effects_(&effects) {}
    Engine(Engine const&) = delete;
    Engine& operator=(Engine const&) = delete;

    // Runs on the hook thread for every key event; answers whether to swallow it.
    bool on_key(KeyEvent event);
    void on_timer();

    // Installs the bindings: held keys replayed, pressed and swallowed emptied, mode by the count unless recording.
    void install(std::vector<HookBinding> bindings);
    void record_start();
    void record_stop();
    void set_app(App* app);

    // A copy of the state, for tests and the status of the adapter.
    HookState snapshot();
    HookMode mode();
    Environment const& environment() const { return env_; }

    // Carries out actions in order, without the lock.
    void run_actions(std::vector<HookAction> const& actions);

private:
    void finish(Decision decision);

    std::mutex mutex_;  // HOOK: never held while an action runs
    HookState state_;
    Environment env_;
    Effects* effects_;
};

}  // namespace orvo::shortcuts::hook
