#include "shortcuts/hook/hook.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/core.h>

#include "shortcuts/keys.h"

namespace orvo::shortcuts::hook {

namespace {

bool contains(KeySet const& set, Vk vk) { return set.count(vk) != 0; }

bool is_held(HookState const& state, Vk vk) {
    return std::any_of(state.held.begin(), state.held.end(), [vk](HeldKey const& h) { return h.vk == vk; });
}

// The physical variants the key state is asked about for a folded key.
std::array<Vk, 2> variants(Vk vk) {
    switch (vk) {
    case vk_shift: return {160, 161};
    case vk_ctrl: return {162, 163};
    case vk_alt: return {164, 165};
    case vk_super: return {91, 92};
    default: return {vk, vk};
    }
}

std::uint64_t age_of_oldest(HookState const& state, std::uint64_t now) {
    auto at = state.held.front().at;
    return now > at ? now - at : 0;
}

std::uint64_t until_due(HookState const& state, std::uint64_t now) {
    auto due = state.held.front().at + hold_back_limit_ms;
    return due > now ? due - now : 0;
}

void sweep_stale(HookState& state, Vk current, Environment const& env) {
    std::vector<Vk> stale;
    for (auto k : state.pressed) {
        if (k == current || contains(state.swallowed, k))
            continue;
        auto [a, b] = variants(k);
        if (!env.is_down(a) && !env.is_down(b))
            stale.push_back(k);
    }
    for (auto k : stale) {
        state.pressed.erase(k);
        state.swallowed.erase(k);
        std::erase_if(state.held, [k](HeldKey const& h) { return h.vk == k; });
    }
}

HookAction replay(Vk vk, bool down) { return {HookAction::Kind::Replay, vk, down, {}}; }

Decision flush(HookState& state, Vk vk) {
    Decision d;
    if (state.held.empty())
        return d;
    d.actions = take_held(state);
    d.actions.push_back(replay(vk, true));
    d.swallow = true;
    return d;
}

Decision active_down(HookState& state, Vk vk, std::uint64_t now, Environment const& env) {
    sweep_stale(state, vk, env);
    if (contains(state.swallowed, vk))
        return {.swallow = true};
    if (contains(state.pressed, vk))
        return {};
    state.pressed.insert(vk);
    if (is_modifier(vk))
        return flush(state, vk);
    bool other_key_down = std::any_of(state.pressed.begin(), state.pressed.end(), [&](Vk k) {
        return !is_modifier(k) && k != vk && !is_held(state, k);
    });

    if (!other_key_down) {
        // Two keys pressed neither together nor one after the other are probably typing, not a chord.
        bool in_time = true;
        if (!state.held.empty()) {
            auto age = age_of_oldest(state, now);
            in_time = age <= chord_quick_ms || age >= chord_slow_ms;
        }
        if (in_time)
            for (auto const& binding : state.bindings) {
                if (binding.keys != state.pressed)
                    continue;
                Decision d{.swallow = true};
                if (contains(binding.keys, vk_super) || contains(binding.keys, vk_alt))
                    d.actions.push_back({HookAction::Kind::MaskTap, 0, false, {}});
                d.actions.push_back({HookAction::Kind::Trigger, 0, false, binding.id});
                for (auto k : binding.keys)
                    if (!is_modifier(k))
                        state.swallowed.insert(k);
                state.held.clear();
                return d;
            }
    }

    bool may_complete = std::any_of(state.bindings.begin(), state.bindings.end(), [&](HookBinding const& b) {
        if (b.keys.size() <= state.pressed.size())
            return false;
        if (!std::includes(b.keys.begin(), b.keys.end(), state.pressed.begin(), state.pressed.end()))
            return false;
        return std::any_of(b.keys.begin(), b.keys.end(), [&](Vk k) { return !is_modifier(k) && !contains(state.pressed, k); });
    });
    if (may_complete) {
        state.swallowed.insert(vk);
        state.held.push_back({vk, now});
        return {.swallow = true};
    }
    return flush(state, vk);
}

Decision active_up(HookState& state, Vk vk) {
    state.pressed.erase(vk);
    if (is_held(state, vk)) {
        Decision d{.swallow = true};
        d.actions = take_held(state);
        d.actions.push_back(replay(vk, false));
        return d;
    }
    if (state.swallowed.erase(vk))
        return {.swallow = true};
    return {};
}

Decision recording(HookState& state, Vk vk, KeyDirection direction, Environment const& env) {
    auto elapsed = env.now() - state.since;
    if (elapsed.count() < 0)
        elapsed = std::chrono::nanoseconds{0};
    if (elapsed > std::chrono::nanoseconds(record_limit)) {
        end_recording(state);
        return {.record = RecordPayload{"cancelled", ""}};
    }
    if (direction == KeyDirection::Down) {
        state.down.insert(vk);
        state.combo.insert(vk);
        if (state.combo == KeySet{vk_escape}) {
            end_recording(state);
            return {.swallow = true, .record = RecordPayload{"cancelled", ""}};
        }
        if (state.combo == KeySet{vk_backspace}) {
            end_recording(state);
            return {.swallow = true, .record = RecordPayload{"cleared", ""}};
        }
        return {.swallow = true, .record = RecordPayload{"live", format_combo(state.combo)}};
    }
    // A key pressed before recording began is none of the recording's business.
    if (!state.down.erase(vk))
        return {};
    if (!state.down.empty())
        return {.swallow = true};
    bool complete = std::any_of(state.combo.begin(), state.combo.end(), [](Vk k) { return !is_modifier(k); });
    if (complete) {
        auto text = format_combo(state.combo);
        end_recording(state);
        return {.swallow = true, .record = RecordPayload{"done", text}};
    }
    state.combo.clear();
    return {.swallow = true, .record = RecordPayload{"live", ""}};
}

// The left variant is what a replay sends for a folded modifier.
Vk replay_code(Vk vk) {
    switch (vk) {
    case vk_shift: return 160;
    case vk_ctrl: return 162;
    case vk_alt: return 164;
    default: return vk;
    }
}

}  // namespace

Vk fold(Vk vk) {
    switch (vk) {
    case 160: case 161: return vk_shift;
    case 162: case 163: return vk_ctrl;
    case 164: case 165: return vk_alt;
    case 92: return vk_super;
    default: return vk;
    }
}

bool is_modifier(Vk vk) { return vk == vk_shift || vk == vk_ctrl || vk == vk_alt || vk == vk_super; }

std::uint64_t to_ms(std::chrono::nanoseconds t) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t);
    auto rest = t - seconds;
    return static_cast<std::uint64_t>(seconds.count()) * 1000 + static_cast<std::uint64_t>(rest.count()) / 1'000'000;
}

std::vector<HookAction> take_held(HookState& state) {
    std::vector<HookAction> actions;
    for (auto const& h : state.held) {
        actions.push_back(replay(h.vk, true));
        state.swallowed.erase(h.vk);
    }
    state.held.clear();
    return actions;
}

void end_recording(HookState& state) {
    state.mode = state.bindings.empty() ? HookMode::Idle : HookMode::Active;
    state.down.clear();
    state.combo.clear();
}

Decision decide(HookState& state, KeyEvent event, Environment const& env) {
    // Replays of our own and every other program's synthetic keys pass untouched.
    if (event.injected)
        return {};
    auto vk = fold(event.vk);
    switch (state.mode) {
    case HookMode::Idle: return {};
    case HookMode::Recording: return recording(state, vk, event.direction, env);
    case HookMode::Active: break;
    }
    auto now = to_ms(env.now());
    auto d = event.direction == KeyDirection::Down ? active_down(state, vk, now, env) : active_up(state, vk);
    if (d.swallow && !state.held.empty())
        d.arm_timer_ms = until_due(state, now);
    return d;
}

Decision on_timer(HookState& state, Environment const& env) {
    Decision d;
    auto now = to_ms(env.now());
    if (state.mode == HookMode::Active && !state.held.empty() && now >= state.held.front().at + hold_back_limit_ms)
        d.actions = take_held(state);
    if (!state.held.empty())
        d.arm_timer_ms = until_due(state, now);
    return d;
}

std::string key_name(Vk vk) {
    for (auto const& k : shortcuts::key_names())
        if (k.vk == vk)
            return std::string(k.name);
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        return std::string(1, static_cast<char>(vk));
    if (vk >= 112 && vk <= 135)
        return fmt::format("F{}", vk - 111);
    if (vk >= 96 && vk <= 105)
        return fmt::format("Numpad{}", vk - 96);
    return fmt::format("Key0x{:02X}", vk);
}

std::string format_combo(KeySet const& keys) {
    std::vector<std::string> parts;
    if (contains(keys, vk_ctrl)) parts.emplace_back("Ctrl");
    if (contains(keys, vk_alt)) parts.emplace_back("Alt");
    if (contains(keys, vk_shift)) parts.emplace_back("Shift");
    if (contains(keys, vk_super)) parts.emplace_back("Super");
    for (auto k : keys)
        if (!is_modifier(k))
            parts.push_back(key_name(k));
    std::string text;
    for (auto const& p : parts) {
        if (!text.empty())
            text += '+';
        text += p;
    }
    return text;
}

bool Engine::on_key(KeyEvent event) {
    Decision d;
    App* app = nullptr;
    {
        std::lock_guard lock(mutex_);
        d = decide(state_, event, env_);
        app = state_.app;
    }
    bool swallow = d.swallow;
    auto record = std::move(d.record);
    finish(std::move(d));
    if (record && app)
        effects_->emit_record(*app, *record);
    return swallow;
}

void Engine::on_timer() {
    Decision d;
    {
        std::lock_guard lock(mutex_);
        d = hook::on_timer(state_, env_);
    }
    finish(std::move(d));
}

void Engine::finish(Decision d) {
    run_actions(d.actions);
    if (d.arm_timer_ms) {
        // The timer fires at least once a second and never at once, so a long wait is re-checked.
        auto delay = std::clamp<std::uint64_t>(*d.arm_timer_ms, 1, 1000);
        effects_->arm_timer(delay);
    }
}

void Engine::run_actions(std::vector<HookAction> const& actions) {
    for (auto const& a : actions) {
        switch (a.kind) {
        case HookAction::Kind::Replay: effects_->replay(replay_code(a.vk), a.down); break;
        // A lone Alt or Super release opens menus on Windows; X11 desktops do not, so the tap is left out.
        case HookAction::Kind::MaskTap: break;
        case HookAction::Kind::Trigger: {
            App* app = nullptr;
            {
                std::lock_guard lock(mutex_);
                app = state_.app;
            }
            if (app)
                effects_->trigger(*app, a.id);
            break;
        }
        }
    }
}

void Engine::install(std::vector<HookBinding> bindings) {
    std::vector<HookAction> replays;
    {
        std::lock_guard lock(mutex_);
        replays = take_held(state_);
        state_.pressed.clear();
        state_.swallowed.clear();
        state_.bindings = std::move(bindings);
        if (state_.mode != HookMode::Recording)
            state_.mode = state_.bindings.empty() ? HookMode::Idle : HookMode::Active;
    }
    run_actions(replays);
}

void Engine::record_start() {
    std::vector<HookAction> replays;
    {
        std::lock_guard lock(mutex_);
        replays = take_held(state_);
        state_.pressed.clear();
        state_.swallowed.clear();
        state_.down.clear();
        state_.combo.clear();
        state_.mode = HookMode::Recording;
        state_.since = env_.now();
    }
    run_actions(replays);
}

void Engine::record_stop() {
    std::lock_guard lock(mutex_);
    if (state_.mode == HookMode::Recording)
        end_recording(state_);
}

void Engine::set_app(App* app) {
    std::lock_guard lock(mutex_);
    state_.app = app;
}

HookState Engine::snapshot() {
    std::lock_guard lock(mutex_);
    return state_;
}

HookMode Engine::mode() {
    std::lock_guard lock(mutex_);
    return state_.mode;
}

}  // namespace orvo::shortcuts::hook
