/*
 * Checks keyboard and pointer control against fake input, windows and screen, so no real key or
 * button is touched. The parser and segment tests call pure functions and compare their results.
 * The others go through a Desktop built on the fakes, then compare the input log as text, where
 * both the order and the number of events count. Stops come either from the token's cancel flag or
 * from the shared stop signal, in two tests from a second thread that waits for a given point in
 * the input.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "fakes/fake_desktop.h"
#include "system/control/keys.h"
#include "system/control/pointer.h"
#include "common/unicode.h"

namespace orvo::system::control {
namespace {

using platform::Key;
using test::FakeDesktopWindows;
using test::FakeInput;

// Virtual keys and characters are different kinds of key, so vk(0x41) and ch('A') are not equal
// even though their codes are.
Key vk(std::uint32_t c) { return {Key::Kind::Virtual, c}; }
Key ch(char32_t c) { return {Key::Kind::Character, static_cast<std::uint32_t>(c)}; }

// Built anew for each test, so log, held keys and token start fresh. The fakes are shared with the
// Desktop, which lets a test change them after the Desktop exists.
struct Fixture : ::testing::Test {
    std::shared_ptr<FakeInput> input = std::make_shared<FakeInput>();
    std::shared_ptr<FakeDesktopWindows> windows = std::make_shared<FakeDesktopWindows>();
    std::shared_ptr<test::FakeScreen> screen = std::make_shared<test::FakeScreen>();
    Desktop desktop{screen, input, windows, 4242};
    ops::OpStopToken token;

    // The window carries 4242, the same number the Desktop was given, which makes it the program's
    // own. The front value 1 is this window's id.
    void own_window_in_front() {
        windows->windows.push_back({1, "Orvo", 4242, {0, 0, 100, 100}, true});
        windows->front = 1;
    }
};

// Case and spaces do not matter, even inside a name. A modifier on its own becomes the main key.
// "ctrl" and "control" fold into one modifier, while "lctrl" has its own code and stays. Function
// keys count up from 0x70 for F1, so "f05" is 0x70 + 4 = 0x74 and "f24" is 0x87.
TEST(KeyComboParser, ReadsNamesLikeTheOwnerWritesThem) {
    struct Case {
        char const* combo;
        std::vector<Key> modifiers;
        Key main;
    } cases[] = {
        {"ctrl+c", {vk(0x11)}, vk(0x43)},
        {" Ctrl + C ", {vk(0x11)}, vk(0x43)},
        {"c t r l+c", {vk(0x11)}, vk(0x43)},
        {"+", {}, ch('+')},
        {"ctrl++", {vk(0x11)}, ch('+')},
        {"ctrl+control+c", {vk(0x11)}, vk(0x43)},
        {"ctrl+lctrl+c", {vk(0x11), vk(0xA2)}, vk(0x43)},
        {"shift", {}, vk(0x10)},
        {"win", {}, vk(0x5B)},
        {"alt+f4", {vk(0x12)}, vk(0x73)},
        {"ctrl+f05", {vk(0x11)}, vk(0x74)},
        {"f24", {}, vk(0x87)},
        {"ctrl+A", {vk(0x11)}, vk(0x41)},
        {"ctrl+é", {vk(0x11)}, ch(U'é')},
        {"ctrl+shift+t", {vk(0x11), vk(0x10)}, vk(0x54)},
        {"PageDown", {}, vk(0x22)},
        {"ctrl+plus", {vk(0x11)}, ch('+')},
        {"7", {}, vk(0x37)},
    };
    for (auto const& c : cases) {
        auto parsed = parse_combo(c.combo);
        // Must be an ASSERT: the lines below read the parsed value, which a refusal does not have.
        ASSERT_TRUE(parsed) << c.combo << ": " << parsed.error().text();
        EXPECT_EQ(parsed->modifiers, c.modifiers) << c.combo;
        EXPECT_EQ(parsed->main, c.main) << c.combo;
    }
}

// A plus sign is a key only when alone or after a separator at the end, so "ctrl++" parses but
// "++" and "ctrl++a" do not. The messages quote the combination as it was typed, spaces included,
// and the key name trimmed.
TEST(KeyComboParser, RefusesWithTheOwnersText) {
    struct Case {
        char const* combo;
        char const* message;
    } cases[] = {
        {"  ", "Tell me which keys to press, e.g. \"ctrl+c\"."},
        {"++", "\"++\" isn't a valid key combination."},
        {"ctrl+", "\"ctrl+\" isn't a valid key combination."},
        {"+a", "\"+a\" isn't a valid key combination."},
        {"ctrl++a", "\"ctrl++a\" isn't a valid key combination."},
        {"a+ctrl", "In \"a+ctrl\", \"a\" isn't a modifier — only the last key can be a normal key (e.g. ctrl+shift+t)."},
        {"f0", "Unknown key \"f0\" in \"f0\"."},
        {"f25", "Unknown key \"f25\" in \"f25\"."},
        {"ctrl + foo", "Unknown key \"foo\" in \"ctrl + foo\"."},
    };
    for (auto const& c : cases) {
        auto parsed = parse_combo(c.combo);
        ASSERT_FALSE(parsed) << c.combo;
        EXPECT_EQ(parsed.error().code(), "invalid_input");
        EXPECT_EQ(parsed.error().text(), c.message);
    }
}

TEST(TextSegments, LineBreaksTabsAndPieces) {
    // Rendered as text, one letter per segment kind: "p:" a piece, "E" Enter, "T" Tab.
    auto render = [](std::u32string_view text) {
        std::string out;
        for (auto const& s : segment_text(text))
            out += s.kind == TextSegment::Kind::Enter ? "E|" : s.kind == TextSegment::Kind::Tab ? "T|"
                                                                                              : "p:" + unicode::encode(s.piece) + "|";
        return out;
    };
    // A carriage return followed by a line feed is one Enter. In the opposite order they are two.
    EXPECT_EQ(render(U"a\r\nb"), "p:a|E|p:b|");
    EXPECT_EQ(render(U"a\n\rb"), "p:a|E|E|p:b|");
    EXPECT_EQ(render(U"x\ty"), "p:x|T|p:y|");
    // Control characters other than line breaks and tabs yield no segment at all.
    EXPECT_TRUE(segment_text(U"\x01\x7f\u0085").empty());
    // Pieces hold at most 24 characters: 50 = 24 + 24 + 2. The count is in code points, not in
    // UTF-8 bytes, of which é takes two.
    auto fifty = segment_text(std::u32string(50, U'é'));
    ASSERT_EQ(fifty.size(), 3u);
    EXPECT_EQ(fifty[0].piece.size(), 24u);
    EXPECT_EQ(fifty[1].piece.size(), 24u);
    EXPECT_EQ(fifty[2].piece.size(), 2u);
}

TEST_F(Fixture, CombinationPressesModifiersInOrderAndReleasesInReverse) {
    ASSERT_TRUE(press_keys(desktop, "ctrl+shift+t", token, WindowSwitch::No));
    EXPECT_EQ(input->events(), (std::vector<std::string>{"down vk11", "down vk10", "tap vk54", "up vk10", "up vk11"}));
    EXPECT_TRUE(input->held().empty());
}

TEST_F(Fixture, FailedModifierStillReleasesTheOnesPressed) {
    // The fake refuses the event with this text and does not log it. Shift never went down, so
    // only ctrl is released.
    input->log.fail_on.insert("down vk10");
    auto r = press_keys(desktop, "ctrl+shift+t", token, WindowSwitch::No);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "input_failed");
    EXPECT_EQ(r.error().text(), "The desktop rejected the simulated input: refused down vk10");
    EXPECT_EQ(input->events(), (std::vector<std::string>{"down vk11", "up vk11"}));
}

TEST_F(Fixture, StopBeforeTheMainKeyLeavesNothingHeld) {
    // The stop lands while the modifiers are going down: the second check refuses the main key.
    input->log.fail_on.clear();
    // Waits until both modifiers are held, so the stop cannot come before the first check.
    std::thread stopper([&] {
        while (input->held().size() < 2)
            std::this_thread::yield();
        token.cancel->store(true);
    });
    auto r = press_keys(desktop, "ctrl+shift+t", token, WindowSwitch::No);
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole process.
    stopper.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "control_stopped");
    auto events = input->events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "tap vk54"), 0);
    EXPECT_TRUE(input->held().empty());
}

TEST_F(Fixture, OwnWindowInFrontRefusesAllButWindowSwitches) {
    own_window_in_front();
    auto r = press_keys(desktop, "ctrl+c", token, WindowSwitch::No);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "on_mivor");
    // The same window is still in front. WindowSwitch::Yes lets the combination through.
    EXPECT_TRUE(press_keys(desktop, "alt+tab", token, WindowSwitch::Yes));
    auto typed = type_text(desktop, "hello", token);
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().code(), "on_mivor");
    EXPECT_TRUE(type_text(desktop, "", token));  // nothing to type: no check at all
}

TEST_F(Fixture, TypingSendsPiecesAndLimitsTheLength) {
    std::string text(50, 'a');
    text += "\nb";
    ASSERT_TRUE(type_text(desktop, text, token));
    // The 50 letters go out as 24, 24 and 2, the line break as a tap of Enter, and the last letter
    // as its own piece.
    EXPECT_EQ(input->events(), (std::vector<std::string>{"text 24", "text 24", "text 2", "tap vk0D", "text 1"}));
    std::string max(20000, 'x');
    token.cancel->store(true);
    EXPECT_EQ(type_text(desktop, max, token).error().code(), "control_stopped");  // accepted, then stopped
    // The token is still cancelled here, yet the answer is about the length: that check comes
    // before the stop check. The limit is inclusive, as 20000 characters passed it above.
    auto r = type_text(desktop, max + "x", token);
    EXPECT_EQ(r.error().text(), "That text is too long to type (20000 characters max).");
}

// The arguments are horizontal, then vertical. For (2, 500) the vertical 500 is cut to 100 and
// sent first, then the 2. A zero axis sends no event.
TEST_F(Fixture, ScrollSendsVerticalFirstAndClamps) {
    ASSERT_TRUE(scroll(desktop, 0, 0));
    EXPECT_TRUE(input->events().empty());
    ASSERT_TRUE(scroll(desktop, 2, 500));
    ASSERT_TRUE(scroll(desktop, 0, -3));
    EXPECT_EQ(input->events(), (std::vector<std::string>{"wheel 100 0", "wheel 0 2", "wheel -3 0"}));
}

TEST_F(Fixture, ClickButtonsAndTheOwnWindowGuard) {
    // Button names are trimmed and matched without regard to case, and "Wheel" means the middle
    // button. Without a point the pointer stays where it is, and a double click is two press and
    // release pairs, so the log holds 3 + 4 = 7 events.
    ASSERT_TRUE(click(desktop, platform::Point{10, 20}, " Right ", false, token));
    ASSERT_TRUE(click(desktop, std::nullopt, "Wheel", true, token));
    EXPECT_EQ(input->events(), (std::vector<std::string>{"move 10,20", "press right", "release right", "press middle",
                                                         "release middle", "press middle", "release middle"}));
    auto bad = click(desktop, platform::Point{1, 1}, "x1", false, token);
    EXPECT_EQ(bad.error().text(), "Unknown mouse button \"x1\" — use left, right or middle.");
    EXPECT_EQ(input->events().size(), 7u);  // nothing moved
    own_window_in_front();
    auto own = click(desktop, platform::Point{50, 50}, "left", false, token);
    EXPECT_EQ(own.error().code(), "on_mivor");
    EXPECT_EQ(input->events().back(), "move 50,50");  // moved there, never pressed
}

TEST_F(Fixture, DragStepsAndBounds) {
    ASSERT_TRUE(drag(desktop, {0, 0}, {10, 0}, token));
    auto events = input->events();
    // One move to the start, one press, 24 steps and one release make 27. Over 10 pixels step n
    // lies at 10n/24: step 1 is still at 0, step 3 at 1 and step 24 at the end point.
    ASSERT_EQ(events.size(), 27u);
    EXPECT_EQ(events[0], "move 0,0");
    EXPECT_EQ(events[1], "press left");
    EXPECT_EQ(events[2], "move 0,0");
    EXPECT_EQ(events[4], "move 1,0");
    EXPECT_EQ(events[25], "move 10,0");
    EXPECT_EQ(events[26], "release left");
    // The right edge is exclusive, so 1920 is outside a screen 1920 wide. The end point is checked
    // before the first move, which is why the log does not grow.
    auto off = drag(desktop, {0, 0}, {1920, 5}, token);
    EXPECT_EQ(off.error().text(), "(1920, 5) is outside the screen area (0, 0) to (1919, 1079).");
    EXPECT_EQ(input->events().size(), 27u);
    // With an empty screen area there are no bounds to check against, and every point is accepted.
    screen->desktop = {0, 0, 0, 0};
    EXPECT_TRUE(check_on_screen(desktop, {-50, 99999}));
}

TEST_F(Fixture, StoppedDragReleasesTheButton) {
    std::thread stopper([&] {
        // Four events are the first move, the press and two steps, so the stop lands while the
        // button is down.
        while (input->events().size() < 4)
            std::this_thread::yield();
        // Advances the shared signal instead of the token's own flag. The token was made before
        // that, so it counts as stopped.
        ops::stop_signal().advance();
    });
    auto r = drag(desktop, {0, 0}, {240, 0}, token);
    stopper.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "control_stopped");
    EXPECT_EQ(input->events().back(), "release left");
}

}  // namespace
}  // namespace orvo::system::control
