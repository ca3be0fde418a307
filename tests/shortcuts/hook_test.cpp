/*
 * Drives the key hook's Engine with a clock and a set of pressed keys that the tests move by hand,
 * so nothing waits or needs a keyboard. Rig feeds each key to on_key; a false answer means that
 * the key goes on to the focused program and is logged as passed. What the engine does itself,
 * such as firing or replaying, arrives through RecordingEffects in the same log, so one list shows
 * the order of both.
 */
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/runtime.h"
#include "shortcuts/hook/hook.h"

namespace orvo::shortcuts::hook {
namespace {

using namespace std::chrono_literals;

// What the machine saw: "K down", "L up", "fire quick", "timer 2000".
class RecordingEffects final : public Effects {
public:
    // Replays carry no "passed", which tells them apart from physical keys that went through: "K
    // down" came from the engine, "K down passed" from the keyboard.
    void replay(Vk vk, bool down) override { log.push_back(fmt::format("{} {}", name(vk), down ? "down" : "up")); }
    void arm_timer(std::uint64_t ms) override { timers.push_back(ms); }
    void trigger(App&, std::string const& id) override { log.push_back("fire " + id); }
    void emit_record(App&, RecordPayload const& p) override { records.push_back(p); }

    static std::string name(Vk vk) { return vk == 162 ? "Ctrl" : vk == 160 ? "Shift" : vk == 91 ? "Super" : key_name(vk); }

    std::vector<std::string> log;
    std::vector<std::uint64_t> timers;
    std::vector<RecordPayload> records;
};

// Members are built in the order declared below, whatever the initialiser list says: runtime
// before app, effects before engine. The two lambdas read now and down through this, so a rig must
// stay where it was made.
struct Rig {
    Rig() : app(runtime, {}), engine(Environment{[this] { return now; }, [this](Vk vk) { return down.count(vk) != 0; }}, effects) {
        engine.set_app(&app);
    }

    // Feeds a physical key and notes what reached the focused program.
    void key(Vk vk, KeyDirection direction) {
        bool pressed = direction == KeyDirection::Down;
        if (pressed) down.insert(vk); else down.erase(vk);
        if (!engine.on_key({vk, direction, false}))
            effects.log.push_back(fmt::format("{} {} passed", RecordingEffects::name(vk), pressed ? "down" : "up"));
    }
    void press(Vk vk) { key(vk, KeyDirection::Down); }
    void release(Vk vk) { key(vk, KeyDirection::Up); }

    Runtime runtime{Runtime::Options{1, 1}};
    App app;
    std::chrono::nanoseconds now = 10s;
    std::set<Vk> down;
    RecordingEffects effects;
    Engine engine;
};

// 162 and 160 are the left-hand Ctrl and Shift, while bindings are written with vk_ctrl and
// vk_shift, so matching relies on the engine folding the sides together.
constexpr Vk K = 'K', L = 'L', A = 'A', ctrl = 162, shift = 160, super = 91;

TEST(HookChord, CtrlKLFiresOnlyWhenTheSecondKeyIsQuickOrDeliberate) {
    struct Case {
        char const* name;
        std::chrono::milliseconds gap;
        std::vector<std::string> seen;  // what reached the focused program, and the firing
    };
    std::vector<std::string> const fired = {"Ctrl down passed", "fire ctrl-k-l", "Ctrl up passed"};
    // Only the gap between K and L varies. At 100 ms the L shows that K was typing: K is replayed,
    // then L is replayed too instead of passed, so the program gets them in order. Their releases
    // can then pass.
    Case const cases[] = {
        {"50 ms: a chord", 50ms, fired},
        {"100 ms: typing, replayed in order", 100ms,
         {"Ctrl down passed", "K down", "L down", "L up passed", "K up passed", "Ctrl up passed"}},
        {"200 ms: a deliberate sequence", 200ms, fired},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.engine.install({{"ctrl-k-l", {vk_ctrl, K, L}}});
        rig.press(ctrl);
        rig.now += 5ms;
        rig.press(K);
        rig.now += c.gap;
        rig.press(L);
        rig.release(L);
        rig.release(K);
        rig.release(ctrl);
        EXPECT_EQ(rig.effects.log, c.seen);
        auto state = rig.engine.snapshot();
        EXPECT_TRUE(state.held.empty());
        EXPECT_TRUE(state.swallowed.empty());
    }
}

// Super and Shift had passed before the match, so their releases must pass too, or the program
// would think them still down. A's repeat neither fires again nor reaches the program.
TEST(HookChord, SuperShiftASwallowsTheKeyItsRepeatsAndItsRelease) {
    Rig rig;
    rig.engine.install({{"quick", {vk_super, vk_shift, A}}});
    rig.press(super);
    rig.press(shift);
    rig.press(A);
    rig.press(A);  // auto-repeat
    rig.release(A);
    rig.release(shift);
    rig.release(super);
    EXPECT_EQ(rig.effects.log, (std::vector<std::string>{"Super down passed", "Shift down passed", "fire quick",
                                                         "Shift up passed", "Super up passed"}));
}

TEST(HookChord, FirstOfTwoIdenticalBindingsFires) {
    Rig rig;
    rig.engine.install({{"first", {vk_ctrl, K}}, {"second", {vk_ctrl, K}}});
    rig.press(ctrl);
    rig.press(K);
    EXPECT_EQ(rig.effects.log.back(), "fire first");
}

TEST(HookChord, NoBindingsPassesEverythingAndInjectedKeysAlwaysPass) {
    Rig rig;
    rig.press(A);
    rig.release(A);
    EXPECT_EQ(rig.effects.log, (std::vector<std::string>{"A down passed", "A up passed"}));
    rig.engine.install({{"k", {vk_ctrl, K}}});
    rig.engine.record_start();
    EXPECT_FALSE(rig.engine.on_key({K, KeyDirection::Down, true}));
    EXPECT_TRUE(rig.effects.records.empty());
}

TEST(HookHoldBack, AHeldKeyIsReplayedOnReleaseOrWhenTheTimerComes) {
    {
        SCOPED_TRACE("released before anything else");
        Rig rig;
        rig.engine.install({{"ctrl-k-l", {vk_ctrl, K, L}}});
        rig.press(ctrl);
        rig.press(K);
        ASSERT_EQ(rig.effects.timers, std::vector<std::uint64_t>{1000});  // 2000 ms due, at most 1000 at a time
        rig.release(K);
        // The physical release is swallowed and both halves are replayed, so the program doesn't
        // get an up before its down.
        EXPECT_EQ(rig.effects.log, (std::vector<std::string>{"Ctrl down passed", "K down", "K up"}));
    }
    {
        SCOPED_TRACE("kept down for two seconds");
        Rig rig;
        rig.engine.install({{"ctrl-k-l", {vk_ctrl, K, L}}});
        rig.press(ctrl);
        rig.press(K);
        rig.now += 1000ms;
        // The fake only notes the timer, so the test calls it. After 1000 of the 2000 ms K stays
        // held and another 1000 ms are armed; the second call replays it, and the real release may
        // then pass.
        rig.engine.on_timer();
        EXPECT_EQ(rig.effects.log.size(), 1u);  // not due yet: re-armed
        EXPECT_EQ(rig.effects.timers.back(), 1000u);
        rig.now += 1000ms;
        rig.engine.on_timer();
        EXPECT_EQ(rig.effects.log.back(), "K down");
        rig.release(K);
        EXPECT_EQ(rig.effects.log.back(), "K up passed");
    }
}

TEST(HookHoldBack, APassedKeyStillDownBlocksMatchesUntilFoundStale) {
    Rig rig;
    rig.engine.install({{"ctrl-k", {vk_ctrl, K}}});
    rig.press(A);  // passed, and its release will be missed
    rig.press(ctrl);
    rig.press(K);
    EXPECT_EQ(rig.effects.log.back(), "K down passed");
    rig.release(K);
    // Erased directly, not through release, so the engine hears nothing and has to ask whether A
    // is still down. Until then the extra key kept Ctrl+K from matching.
    rig.down.erase(A);  // the release never reached the hook
    rig.press(K);
    EXPECT_EQ(rig.effects.log.back(), "fire ctrl-k");
}

TEST(HookRecord, ReportsTheComboAsTheOwnerTypesIt) {
    struct Step {
        Vk vk;
        KeyDirection direction;
    };
    struct Case {
        char const* name;
        std::vector<Step> steps;
        std::vector<RecordPayload> records;
        HookMode after;
    };
    auto d = KeyDirection::Down, u = KeyDirection::Up;
    // Escape cancels only while nothing else is held. A combo is done when the last key is up,
    // with the fullest set as its text: letting go of K and Shift reports nothing, and Ctrl's
    // release then gives Ctrl+Shift+K.
    Case const cases[] = {
        {"Escape first cancels", {{27, d}}, {{"cancelled", ""}}, HookMode::Idle},
        {"Escape after Ctrl is part of the combo", {{ctrl, d}, {27, d}},
         {{"live", "Ctrl"}, {"live", "Ctrl+Escape"}}, HookMode::Recording},
        {"Backspace first clears", {{8, d}}, {{"cleared", ""}}, HookMode::Idle},
        {"Ctrl alone goes back to empty", {{ctrl, d}, {ctrl, u}}, {{"live", "Ctrl"}, {"live", ""}}, HookMode::Recording},
        {"done only when the last key is up",
         {{ctrl, d}, {shift, d}, {K, d}, {K, u}, {shift, u}, {ctrl, u}},
         {{"live", "Ctrl"}, {"live", "Ctrl+Shift"}, {"live", "Ctrl+Shift+K"}, {"done", "Ctrl+Shift+K"}}, HookMode::Idle},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.engine.record_start();
        for (auto const& s : c.steps)
            rig.key(s.vk, s.direction);
        EXPECT_EQ(rig.effects.records, c.records);
        EXPECT_EQ(rig.engine.mode(), c.after);
        EXPECT_TRUE(std::none_of(rig.effects.log.begin(), rig.effects.log.end(),
                                 [](std::string const& s) { return s.ends_with("passed"); }));
    }
}

TEST(HookRecord, KeysFromBeforeAndAfterTheRecordingPass) {
    Rig rig;
    rig.engine.install({{"k", {vk_ctrl, K}}});
    rig.press(A);
    rig.engine.record_start();
    // Its press reached the program, so its release must as well, and it is no part of the
    // recording.
    rig.release(A);  // pressed before recording began
    EXPECT_EQ(rig.effects.log.back(), "A up passed");
    EXPECT_TRUE(rig.effects.records.empty());
    // No timer is called here: the next key finds the recording overdue, cancels it and passes.
    // The mode returns to Active because a binding is installed.
    rig.now += 20s + 1ms;
    rig.press(K);
    EXPECT_EQ(rig.effects.log.back(), "K down passed");
    EXPECT_EQ(rig.effects.records, (std::vector<RecordPayload>{{"cancelled", ""}}));
    EXPECT_EQ(rig.engine.mode(), HookMode::Active);
}

TEST(HookRecord, StartReplaysHeldKeysAndInstallingKeepsRecording) {
    Rig rig;
    rig.engine.install({{"ctrl-k-l", {vk_ctrl, K, L}}});
    rig.press(ctrl);
    rig.press(K);
    rig.engine.record_start();
    EXPECT_EQ(rig.effects.log.back(), "K down");
    rig.engine.install({});
    EXPECT_EQ(rig.engine.mode(), HookMode::Recording);
    rig.engine.record_stop();
    EXPECT_EQ(rig.engine.mode(), HookMode::Idle);
}

TEST(HookCombo, FormatsModifiersFirstThenKeysByCode) {
    struct Case {
        KeySet keys;
        char const* text;
    };
    // Modifiers have a fixed order that isn't that of their codes: {16, 18, 32} puts Alt, 18,
    // before Shift, 16. A code without a name is written in hex, 7 as Key0x07.
    Case const cases[] = {{{65, 17, 91}, "Ctrl+Super+A"}, {{7}, "Key0x07"}, {{120}, "F9"}, {{98}, "Numpad2"},
                          {{}, ""}, {{16, 18, 32}, "Alt+Shift+Space"}};
    for (auto const& c : cases)
        EXPECT_EQ(format_combo(c.keys), c.text);
    EXPECT_EQ(fold(161), vk_shift);
    EXPECT_EQ(fold(92), vk_super);
}

}  // namespace
}  // namespace orvo::shortcuts::hook
