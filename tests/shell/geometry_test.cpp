/*
 * Checks how a window's frame is fitted to a monitor and how frames are saved, read back and
 * converted between display scales. fit_to_monitor() decides from two rectangles whether to keep,
 * centre or shrink. Frames go through a JSON file with write_window_states() and
 * read_window_states(), which leaves out those that cannot be restored; in_scale() then turns a
 * frame that was read into the units of the present scale. No display is needed: the tests use
 * bare numbers and a file in a temporary folder.
 */
#include <gtest/gtest.h>

#include "lib/shell/fit.h"
#include "lib/shell/window_state.h"
#include "support/temp_dir.h"
#include "storage/write_atomic.h"

namespace orvo::lib::shell {
namespace {

TEST(ShellFit, ShrinksCentresOrKeeps) {
    Rect const screen{0, 0, 1024, 768};
    struct Case { std::string_view name; Rect monitor, window; Fit::Action action; Rect frame; };
    // A window too big in one direction gets 94% of the monitor in both, rounded down: 1024 gives
    // 962 and 768 gives 721. Centring halves what is left: (1024 - 962) / 2 = 31 and (768 - 721) /
    // 2 = 23. A window that fits keeps its size; 800x600 goes to 112, 84, and on the second
    // monitor its left edge of 1920 is added, giving 2032.
    Case const cases[] = {
        {"saved 1280x820 on a small screen", screen, {100, 50, 1280, 820}, Fit::Action::ResizeAndCentre,
         {31, 23, 962, 721}},
        {"only the height too big still limits both", screen, {0, 0, 1000, 800}, Fit::Action::ResizeAndCentre,
         {31, 23, 962, 721}},
        {"8 px over the edge stays", screen, {-8, 0, 800, 600}, Fit::Action::Keep, {-8, 0, 800, 600}},
        {"9 px over the edge is centred", screen, {-9, 0, 800, 600}, Fit::Action::Centre, {112, 84, 800, 600}},
        {"past the right edge", screen, {300, 100, 800, 600}, Fit::Action::Centre, {112, 84, 800, 600}},
        {"on a second monitor", {1920, 0, 1024, 768}, {100, 100, 800, 600}, Fit::Action::Centre,
         {2032, 84, 800, 600}},
        {"inside", screen, {10, 10, 800, 600}, Fit::Action::Keep, {10, 10, 800, 600}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto fit = fit_to_monitor(c.window, c.monitor);
        EXPECT_EQ(fit.action, c.action);
        EXPECT_EQ(fit.frame.x, c.frame.x);
        EXPECT_EQ(fit.frame.y, c.frame.y);
        EXPECT_EQ(fit.frame.width, c.frame.width);
        EXPECT_EQ(fit.frame.height, c.frame.height);
    }
}

TEST(ShellWindowState, RoundTripsAndLeavesQuickOut) {
    test::TempDir dir;
    auto file = dir.path() / ".window-state.json";
    WindowStates states = {
        {"main", {1280, 820, 40, 30, false, false, false}},
        {"hud", {320, 90, 1500, 10, false, false, true}},
        {"quick", {600, 400, 1, 2, false, false, true}},
    };
    ASSERT_TRUE(write_window_states(file, states));
    auto back = read_window_states(file);
    ASSERT_TRUE(back);
    // Three frames went in and two come back; the caller does not have to filter out quick itself.
    EXPECT_EQ(back->size(), 2u);
    EXPECT_EQ(back->at("main"), states.at("main"));
    EXPECT_EQ(back->at("hud"), states.at("hud"));
    EXPECT_FALSE(back->contains("quick"));
    EXPECT_EQ(state_flags::saved, state_flags::size | state_flags::position | state_flags::maximized |
                                      state_flags::decorations | state_flags::fullscreen);
}

TEST(ShellWindowState, MissingFileIsEmptyAndDamagedFileIsAnError) {
    test::TempDir dir;
    auto file = dir.path() / ".window-state.json";
    // No file is the normal state of a first start, so it reads as an empty set.
    auto none = read_window_states(file);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // JSON that breaks off is reported as an error, so the caller can tell a damaged file from a
    // first start.
    ASSERT_TRUE(storage::write_atomic(file, "{\"main\": {\"width\": 10"));
    EXPECT_FALSE(read_window_states(file));
    // This file is valid JSON, so only its entries are judged, each by itself: one has no width
    // and the other is no object.
    ASSERT_TRUE(storage::write_atomic(file, R"({"main": {"width": 0, "height": 5}, "hud": "x"})"));
    EXPECT_TRUE(read_window_states(file)->empty()) << "frames without a size are not restored";
}

// A frame saved by a start at one display scale and read by a start at another keeps its pixels on the screen.
TEST(ShellWindowState, KeepsItsSizeOnTheScreenAtAnotherScale) {
    test::TempDir dir;
    auto file = dir.path() / ".window-state.json";
    // One entry for each kind of scale: given, absent, zero, too large and not a number. The zero
    // and the too large one cost the whole frame; the absent one and the text fall back to 1.
    ASSERT_TRUE(storage::write_atomic(file, R"({
        "main": {"width": 720, "height": 450, "x": 10, "y": -5, "maximized": false, "scale": 2},
        "hud": {"width": 1281, "height": 821, "x": 41, "y": 30},
        "lab": {"width": 900, "height": 600, "scale": 0},
        "notes": {"width": 900, "height": 600, "scale": 9},
        "voice": {"width": 900, "height": 600, "scale": "2"}
    })"));
    auto read = read_window_states(file);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->contains("lab")) << "a scale no display has";
    EXPECT_FALSE(read->contains("notes"));
    EXPECT_EQ(read->at("voice").scale, 1) << "a scale that is no number is the old file's";
    EXPECT_EQ(read->at("hud").scale, 1) << "a file from before the scale was saved";

    struct Case {
        char const* label;
        std::int64_t now;
        WindowState expected;
    };
    // Size and position are multiplied by the saved scale and divided by the present one, then
    // rounded to the nearest whole number. For main at 3: 720 * 2 / 3 = 480, 10 * 2 / 3 = 6.67
    // gives 7 and -5 * 2 / 3 = -3.33 gives -3. For hud from 1 to 2 the half is rounded up: 1281 /
    // 2 = 640.5 gives 641.
    for (auto const& c : {
             Case{"main", 1, {1440, 900, 20, -10, false, false, true, 1}},
             Case{"main", 2, {720, 450, 10, -5, false, false, true, 2}},
             Case{"main", 3, {480, 300, 7, -3, false, false, true, 3}},
             Case{"hud", 2, {641, 411, 21, 15, false, false, true, 2}},
         }) {
        EXPECT_EQ(in_scale(read->at(c.label), c.now), c.expected) << c.label << " at scale " << c.now;
    }
    // A frame not measured yet stays unmeasured, and a tiny one does not vanish.
    EXPECT_EQ(in_scale(WindowState{0, 0, 0, 0, true, false, true, 1}, 2).width, 0);
    // 1 / 8 would round to 0, which means not measured, so a size that was measured stays at 1 or
    // more.
    EXPECT_EQ(in_scale(WindowState{1, 1, 0, 0, false, false, true, 1}, 8).width, 1);

    // What a start at scale 2 measured is written with its scale, and read back the same.
    ASSERT_TRUE(write_window_states(file, {{"main", in_scale(read->at("hud"), 2)}}));
    EXPECT_EQ(read_window_states(file)->at("main"), (WindowState{641, 411, 21, 15, false, false, true, 2}));
}

}  // namespace
}  // namespace orvo::lib::shell
