#include <gtest/gtest.h>

#include "system/ops/geometry.h"

namespace orvo::system::ops {
namespace {

std::vector<MonitorDesc> two_monitors() {
    return {{0, "Left", -1280, 0, 1280, 1024, 1.0f, false}, {1, "Main", 0, 0, 2560, 1440, 1.5f, true}};
}

struct Geometry : ::testing::Test {
    void SetUp() override { forget_screen_geometry(); }
    void TearDown() override { forget_screen_geometry(); }
};

TEST_F(Geometry, WidthLimit) {
    EXPECT_EQ(screenshot_width_limit(100), 320u);
    EXPECT_EQ(screenshot_width_limit(5000), 3840u);
    EXPECT_EQ(screenshot_width_limit(std::nullopt), 1366u);
}

TEST_F(Geometry, DefaultPictureWithoutAScreenshot) {
    auto m = two_monitors();
    auto p = map_point(m, std::nullopt, 683, 384);  // the primary, scale 2560/1366
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (platform::Point{1280, 720}));
    auto left = map_point(m, 0u, 1280, 1024);  // scale 1; the far edge maps to the last pixel
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, (platform::Point{-1, 1023}));
}

TEST_F(Geometry, Refusals) {
    auto m = two_monitors();
    struct Case {
        std::optional<std::uint32_t> monitor;
        std::int32_t x, y;
        char const* code;
        char const* message;
    } cases[] = {
        {2u, 1, 1, "invalid_monitor", "There is no monitor 2 (this PC has 2)."},
        {0u, -1, 10, "out_of_bounds",
         "(-1, 10) is outside the last screenshot of this monitor (1280×1024). Take a fresh screenshot or pass "
         "physical=true with screen coordinates."},
        {1u, 1367, 0, "out_of_bounds", nullptr},
    };
    for (auto const& c : cases) {
        auto p = map_point(m, c.monitor, c.x, c.y);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().code(), c.code);
        if (c.message) {
            EXPECT_EQ(p.error().text(), c.message);
        }
    }
    EXPECT_EQ(map_point({}, std::nullopt, 0, 0).error().code(), "no_monitor");
}

TEST_F(Geometry, RecordedScreenshotAndChangedLayout) {
    auto m = two_monitors();
    remember_screen_geometry(1, {2.0, 0, 0, 1280, 720, 2560, 1440});
    EXPECT_EQ(*map_point(m, 1u, 640, 360), (platform::Point{1280, 720}));
    EXPECT_EQ(*map_point(m, 1u, 1280, 720), (platform::Point{2559, 1439}));
    m[1].width = 1920;  // the resolution changed after the screenshot
    auto changed = map_point(m, 1u, 10, 10);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().text(),
              "The display layout changed since the last screenshot of monitor 1 (resolution, scaling or arrangement). "
              "Take a fresh screenshot before giving coordinates.");
    EXPECT_EQ(map_point(m, 1u, 10, 10).error().code(), "display_changed");  // until a fresh screenshot
    remember_screen_geometry(1, {1.5, 0, 0, 1280, 960, 1920, 1440});
    EXPECT_TRUE(map_point(m, 1u, 10, 10));
}

}  // namespace
}  // namespace orvo::system::ops
