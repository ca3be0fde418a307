// The quick window's placement, showing and hiding, its pending prompt and hand-over, and the owner's stop.
#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "fakes/shell_fakes.h"
#include "support/harness.h"
#include "system/ops/stop_token.h"
#include "system/quick.h"
#include "system/quit.h"

namespace orvo::system::quick {
namespace {

using nlohmann::json;

// Position and size are physical pixels, not yet divided by the scale.
MonitorDesc monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, float scale, bool primary) {
    MonitorDesc m;
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    m.scale_factor = scale;
    m.primary = primary;
    return m;
}

TEST(QuickPlacement, BesideThePointerOnItsMonitor) {
    struct Case {
        char const* name;
        std::vector<MonitorDesc> monitors;
        std::optional<std::pair<std::int32_t, std::int32_t>> pointer;
        std::optional<Placement> expected;
    };
    Case const cases[] = {
        {"1920x1080 at scale 1", {monitor(0, 0, 1920, 1080, 1.0f, true)}, std::pair{5, 5}, Placement{20, 190, 440, 700}},
        {"a short screen keeps room above and below", {monitor(0, 0, 1366, 768, 1.0f, true)}, std::nullopt,
         Placement{20, 44, 440, 680}},
        {"scale 1.5", {monitor(0, 0, 2560, 1620, 1.5f, true)}, std::nullopt, Placement{30, 285, 660, 1050}},
        {"a scale of 0.1 counts as 1", {monitor(0, 0, 1920, 1080, 0.1f, true)}, std::nullopt, Placement{20, 190, 440, 700}},
        {"the monitor under the pointer, right edge exclusive",
         {monitor(0, 0, 1920, 1080, 1.0f, true), monitor(1920, 0, 1920, 1080, 1.0f, false)}, std::pair{1920, 10},
         Placement{1940, 190, 440, 700}},
        {"a pointer off every monitor: the primary",
         {monitor(0, 0, 1920, 1080, 1.0f, false), monitor(1920, 0, 1920, 1080, 1.0f, true)}, std::pair{-5, -5},
         Placement{1940, 190, 440, 700}},
        {"no monitors: neither sized nor moved", {}, std::pair{0, 0}, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = placement_for(c.monitors, c.pointer);
        // Compared first, because the lines below read both values and an empty optional has none.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->x, c.expected->x);
        EXPECT_EQ(got->y, c.expected->y);
        EXPECT_EQ(got->width, c.expected->width);
        EXPECT_EQ(got->height, c.expected->height);
    }
}

// Puts the fake windows into the app's state before a test body runs, so the commands and toggle
// find them there. Only "main" exists at first; the quick window comes with the first toggle.
struct QuickWindow : ::testing::Test {
    test::TestApp t;
    std::shared_ptr<test::FakeWindows> windows = std::make_shared<test::FakeWindows>();
    QuickWindow() {
        windows->windows["main"] = {};
        t.app().state().manage<core::Windows>(windows);
    }
    test::FakeWindows::Window& quick() { return windows->windows["quick"]; }
};

TEST_F(QuickWindow, ToggleShowsFocusesAndHidesAndKeepsWhereItWasMoved) {
    toggle(t.app());
    ASSERT_TRUE(windows->exists("quick"));
    EXPECT_EQ(quick().address, "index.html?view=quick");
    EXPECT_TRUE(quick().visible);
    EXPECT_TRUE(quick().above);
    EXPECT_TRUE(quick().focused);
    EXPECT_EQ(t.events().named("quick://opened").size(), 1u);
    // The event is addressed to the quick window alone.
    EXPECT_EQ(t.events().named("quick://opened")[0].window, "quick");

    toggle(t.app());  // in front: hides
    EXPECT_FALSE(quick().visible);

    windows->deliver("quick", {core::WindowEvent::Kind::Moved, 300, 400});
    // Must not replace the remembered 300,400, or the next toggle would show the window far off
    // every screen.
    windows->deliver("quick", {core::WindowEvent::Kind::Moved, -32000, -32000});  // a minimised window's report
    toggle(t.app());
    EXPECT_TRUE(quick().visible);
    EXPECT_EQ(std::pair(quick().x, quick().y), std::pair(300, 400));

    // Focus decides what toggle does with a visible window: focused it hides, unfocused it comes
    // forward.
    quick().focused = false;  // behind another window: brought forward, not hidden
    // Cleared so that the search below sees only what this toggle does, not the move that placed
    // the window earlier.
    windows->calls.clear();
    toggle(t.app());
    EXPECT_TRUE(quick().visible);
    EXPECT_TRUE(std::find(windows->calls.begin(), windows->calls.end(), "quick:move 300,400") == windows->calls.end())
        << "a window already shown is not moved";
}

TEST_F(QuickWindow, CloseHidesUnlessQuitting) {
    toggle(t.app());
    windows->deliver("quick", {core::WindowEvent::Kind::CloseRequested, 0, 0});
    EXPECT_FALSE(quick().visible);
    toggle(t.app());
    // The close handler reads this shared flag. While quitting it leaves the window alone, so the
    // fake still reports it as visible.
    tray::quit_state(t.app())->quitting = true;
    windows->deliver("quick", {core::WindowEvent::Kind::CloseRequested, 0, 0});
    EXPECT_TRUE(quick().visible) << "the exit closes it";
}

// The event only announces that a prompt is there. The text is kept until the page asks for it
// with quick_take_pending, so a page that loads late still gets it. It is handed over untrimmed,
// and the second call answers null.
TEST_F(QuickWindow, AnInstructionWaitsForThePageAndIsTakenOnce) {
    toggle(t.app());
    windows->deliver("quick", {core::WindowEvent::Kind::Moved, 111, 222});
    // Drops the calls of the first toggle, so any move found below would come from run_prompt.
    windows->calls.clear();
    run_prompt(t.app(), "  summarise my day ");
    EXPECT_EQ(t.events().named("quick://run").size(), 1u);
    EXPECT_TRUE(std::none_of(windows->calls.begin(), windows->calls.end(),
                             [](std::string const& c) { return c.starts_with("quick:move"); }))
        << "a visible window keeps its place";
    auto first = t.call("quick_take_pending", json::object(), "quick");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value, "  summarise my day ");
    EXPECT_EQ(t.call("quick_take_pending", json::object(), "quick").value, nullptr);
}

TEST_F(QuickWindow, ExpandHandsTheConversationToTheMainWindow) {
    toggle(t.app());
    // An empty id is still an id and is handed over as it is. Only a missing one, as further down,
    // opens no chat.
    ASSERT_TRUE(t.call("quick_expand", {{"conversationId", ""}}, "quick").ok());
    EXPECT_FALSE(quick().visible);
    EXPECT_TRUE(windows->windows["main"].visible);
    auto opened = t.events().named("app://open-chat");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].window, "main");
    EXPECT_EQ(opened[0].payload, (json{{"conversationId", ""}}));
    // The main window is summoned without starting to listen.
    EXPECT_EQ(t.events().named("app://summon").back().payload, (json{{"listen", false}}));

    ASSERT_TRUE(t.call("quick_expand", json::object(), "quick").ok());
    EXPECT_EQ(t.events().named("app://open-chat").size(), 1u) << "no conversation: no hand-over";
    EXPECT_FALSE(t.call("quick_expand", {{"conversationId", 7}}, "quick").ok()) << "a conversation id is text";
}

TEST_F(QuickWindow, ControlStopWakesWatchersOfTheStopSignal) {
    auto& signal = ops::stop_signal();
    // Other tests may have advanced the same process-wide signal, so the test compares with this
    // value and not with zero.
    auto before = signal.value();
    bool woken = false;
    signal.watch([&] { woken = true; });
    // Made before the stop on purpose: a token counts stops from its creation on.
    ops::OpStopToken token;
    ASSERT_TRUE(t.call("control_stop").ok());
    EXPECT_TRUE(woken);
    EXPECT_EQ(signal.value(), before + 1) << "one counter for the executor and the paired PCs' requests";
    EXPECT_TRUE(token.stopped());
    // With a timeout of zero this only compares: the value already differs from the one passed in,
    // so it answers true without waiting.
    EXPECT_TRUE(signal.wait_changed(before, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace orvo::system::quick
