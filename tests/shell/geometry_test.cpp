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
    auto none = read_window_states(file);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    ASSERT_TRUE(storage::write_atomic(file, "{\"main\": {\"width\": 10"));
    EXPECT_FALSE(read_window_states(file));
    ASSERT_TRUE(storage::write_atomic(file, R"({"main": {"width": 0, "height": 5}, "hud": "x"})"));
    EXPECT_TRUE(read_window_states(file)->empty()) << "frames without a size are not restored";
}

}  // namespace
}  // namespace orvo::lib::shell
