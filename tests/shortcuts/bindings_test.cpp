// The owner's bindings parsed and installed, what a fired one does, and the summon and stop shortcuts.
#include <chrono>

#include <gtest/gtest.h>

#include "fakes/shell_fakes.h"
#include "settings/settings.h"
#include "shortcuts/hook/thread.h"
#include "shortcuts/shortcuts.h"
#include "support/harness.h"
#include "support/log_capture.h"
#include "system/control/session.h"
#include "system/ops/stop_token.h"
#include "system/quit.h"
#include "system/shortcut.h"

namespace orvo::shortcuts {
namespace {

using nlohmann::json;

// Each text goes through parse_keys, which gives either a key set or the reason for refusing it. A
// case without a set expects a refusal, and why is then the whole message.
TEST(ShortcutKeys, ParsesKeyTextsAsTheOwnerWritesThem) {
    struct Case {
        char const* keys;
        std::optional<hook::KeySet> set;
        char const* why = "";
    };
    // Spaces and letter case don't matter, and spellings of one modifier fold into one code: Ctrl,
    // ctl and control are all 17, so with NumpadDivide they give just {17, 111}. A doubled plus
    // leaves an empty name, which is refused. A hex name gives its code, key0x41 being 65, yet
    // key0xff is refused.
    Case const cases[] = {
        {" ctrl + shift + k ", hook::KeySet{16, 17, 75}},
        {"Ctrl+Shift", std::nullopt, "A shortcut needs at least one non-modifier key."},
        {"Ctrl+K++", std::nullopt, "\"\" isn't a key I know"},
        {"Ctrl+Foo", std::nullopt, "\"Foo\" isn't a key I know"},
        {"key0x41", hook::KeySet{65}},
        {"key0xff", std::nullopt, "\"key0xff\" isn't a key I know"},
        {"Numpad10", std::nullopt, "\"Numpad10\" isn't a key I know"},
        {"F25", std::nullopt, "\"F25\" isn't a key I know"},
        {"f12", hook::KeySet{123}},
        {"x", hook::KeySet{88}},
        {"win+Esc", hook::KeySet{91, 27}},
        {"Ctrl+ctl+control+NumpadDivide", hook::KeySet{17, 111}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.keys);
        auto parsed = parse_keys(c.keys);
        if (c.set) {
            // The message is built only when the assertion fails, and then the variant holds the
            // error text, so this std::get can't throw.
            ASSERT_TRUE(std::holds_alternative<hook::KeySet>(parsed)) << std::get<std::string>(parsed);
            EXPECT_EQ(std::get<hook::KeySet>(parsed), *c.set);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
            EXPECT_EQ(std::get<std::string>(parsed), c.why);
        }
    }
}

// Only known names are rewritten: win and cmd become Super, OPTION becomes Alt, esc becomes
// Escape. The order of the keys, the case of "space" and the trailing pluses stay as typed; a
// malformed text is not refused here.
TEST(ShortcutKeys, NormalisesGlobalShortcutTexts) {
    EXPECT_EQ(system::shortcut::normalize_text("win+shift+space"), "Super+Shift+space");
    EXPECT_EQ(system::shortcut::normalize_text(" control + OPTION + esc "), "Ctrl+Alt+Escape");
    EXPECT_EQ(system::shortcut::normalize_text("cmd+return++"), "Super+Enter++");
}

struct Bindings : ::testing::Test {
    test::TestApp t;
    std::shared_ptr<test::FakeWindows> windows = std::make_shared<test::FakeWindows>();
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
    Bindings() {
        windows->windows["main"] = {};
        t.app().state().manage<core::Windows>(windows);
        t.app().state().manage<platform::Notifier>(notifier);
    }
    // Replaces the whole list through the settings, so the tests also cover that an update reaches
    // the hook engine: none of them calls install itself. A failed assertion here leaves only this
    // helper, and the test goes on.
    void set(std::vector<ShortcutBinding> bindings) {
        ASSERT_TRUE(settings::update(t.app(), [&](Settings& s) { s.shortcuts = std::move(bindings); }));
    }
};

TEST_F(Bindings, InstallsTheValidOnesAndTellsTheOwnerOfTheRest) {
    test::LogCapture log;
    set({{"a", "Quick", "Ctrl+Shift+K", true, shortcut_action::QuickChat{}},
         {"b", "Broken", "Ctrl+Foo", true, shortcut_action::Talk{}},
         {"c", "Off", "Ctrl+Shift+Foo", false, shortcut_action::Talk{}},
         {"d", "Empty", "", true, shortcut_action::Talk{}}});
    auto state = hook::engine().snapshot();
    ASSERT_EQ(state.bindings.size(), 1u);
    // The hook gets only the id and the codes, here Shift 16, Ctrl 17 and K 75. The action is
    // looked up by id when the binding fires.
    EXPECT_EQ(state.bindings[0], (hook::HookBinding{"a", {16, 17, 75}}));
    EXPECT_EQ(state.mode, hook::HookMode::Active);
    auto shown = notifier->all();
    ASSERT_EQ(shown.size(), 1u) << "disabled and empty bindings are skipped quietly";
    EXPECT_EQ(shown[0].first, "Shortcut not set");
    EXPECT_EQ(shown[0].second, "\"Broken\" (Ctrl+Foo) isn't a valid shortcut: \"Foo\" isn't a key I know");
    EXPECT_EQ(log.messages(log::Level::Warn),
              std::vector<std::string>{"shortcut \"Broken\" (Ctrl+Foo) is invalid: \"Foo\" isn't a key I know"});

    // Settings may be saved while a shortcut is being recorded. Ending the recording then goes to
    // Idle, not Active, because the list installed meanwhile is empty.
    hook::engine().record_start();
    set({});
    EXPECT_EQ(hook::engine().mode(), hook::HookMode::Recording) << "installing keeps a recording on";
    ASSERT_TRUE(t.call("shortcuts_record_stop").ok());
    EXPECT_EQ(hook::engine().mode(), hook::HookMode::Idle);
}

TEST_F(Bindings, AFiredBindingRunsItsAction) {
    set({{"q", "Quick", "Ctrl+Q", true, shortcut_action::QuickChat{}},
         {"t", "Talk", "Ctrl+T", true, shortcut_action::Talk{}},
         {"i", "Plan my day", "Ctrl+I", true, shortcut_action::Instruction{"   "}},
         {"j", "Summary", "Ctrl+J", true, shortcut_action::Instruction{"sum up"}}});
    run_shortcut_action(t.app(), "q");
    EXPECT_TRUE(windows->windows["quick"].visible);
    run_shortcut_action(t.app(), "t");
    EXPECT_EQ(t.events().named("app://summon").back().payload, (json{{"listen", true}}));
    // Three spaces count as no instruction, so the owner gets a notice under the shortcut's own
    // name.
    run_shortcut_action(t.app(), "i");
    EXPECT_EQ(notifier->all().back(), (std::pair<std::string, std::string>{"Plan my day", "This shortcut has no instruction yet."}));
    run_shortcut_action(t.app(), "j");
    EXPECT_EQ(t.call("quick_take_pending").value, "sum up");

    test::LogCapture log;
    // An id that is no longer in the settings ends in a warning naming it.
    run_shortcut_action(t.app(), "gone");
    EXPECT_EQ(log.messages(log::Level::Warn), std::vector<std::string>{"shortcut gone fired but no longer exists"});
}

TEST_F(Bindings, SummonAndStopShortcutsFollowTheSettings) {
    auto keys = std::make_shared<test::FakeGlobalKeys>();
    auto login = std::make_shared<test::FakeLoginItem>();
    t.app().state().manage<platform::GlobalKeys>(keys);
    t.app().state().manage<platform::LoginItem>(login);
    system::shortcut::register_summon(t.app(), "win+shift+space", true);
    system::control::register_stop_shortcut(t.app(), "Ctrl+Alt+Escape", true);
    ASSERT_EQ(keys->grabs.count("summon"), 1u);
    EXPECT_EQ(keys->grabs["summon"].first, "Super+Shift+space");
    keys->press("summon");
    EXPECT_EQ(t.events().named("app://summon").back().payload, (json{{"listen", true}}));

    // The stop shortcut stops computer control as the HUD's button does: the stop signal moves on.
    auto before = system::ops::stop_signal().value();
    keys->press("control-stop");
    // The signal is reached without the app and may have moved before this test, so only the step
    // of one is checked, not its absolute value.
    EXPECT_EQ(system::ops::stop_signal().value(), before + 1);

    test::LogCapture log;
    // Written in the normalised form, which keeps the small w, because that is the text the fake
    // is asked to grab for "ctrl+alt+w".
    keys->taken = "Ctrl+Alt+w";
    auto before_change = settings::get(t.app());
    auto after = before_change;
    after.summonShortcut = "ctrl+alt+w";
    after.controlStopShortcut = "Ctrl+Foo";
    after.startup.launchAtLogin = true;
    // Each changed field has its own outcome: the summon text is valid but taken, the stop text
    // can't be parsed, and the login item is switched on. The old grabs are gone although neither
    // new one succeeded.
    system::shortcut::apply_changes(t.app(), before_change, after);
    EXPECT_TRUE(keys->grabs.empty()) << "a new shortcut that fails leaves none of its kind";
    EXPECT_TRUE(login->enabled);
    auto shown = notifier->all();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, "Shortcut not available");
    EXPECT_EQ(shown[1], (std::pair<std::string, std::string>{
                            "Stop shortcut not set",
                            "\"Ctrl+Foo\" isn't a valid shortcut. Choose another one in Settings \u2192 Permissions."}));

    // Blank text means off, which is logged as information and not as a failure.
    system::shortcut::register_summon(t.app(), "  ", true);
    EXPECT_EQ(log.messages(log::Level::Info).back(), "summon shortcut is turned off");
}

}  // namespace
}  // namespace orvo::shortcuts
