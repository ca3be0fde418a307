#include <gtest/gtest.h>

#include <cstdio>

#include <jpeglib.h>

#include "fakes/fake_desktop.h"
#include "system/capture.h"
#include "system/picture.h"

namespace orvo::system {
namespace {

std::vector<std::uint8_t> base64_decode(std::string const& text) {
    std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        acc = (acc << 6) | std::uint32_t(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t(acc >> bits));
        }
    }
    return out;
}

struct Decoded {
    unsigned width = 0, height = 0;
    int components = 0;
    int h_samp[3] = {};
    int first_luma_q[8] = {};
    std::vector<std::uint8_t> rgb;
};

Decoded decode(std::vector<std::uint8_t> const& jpeg) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    Decoded d;
    d.components = info.num_components;
    for (int c = 0; c < 3 && c < info.num_components; ++c)
        d.h_samp[c] = info.comp_info[c].h_samp_factor;
    for (int i = 0; i < 8; ++i)
        d.first_luma_q[i] = info.quant_tbl_ptrs[0]->quantval[i];
    jpeg_start_decompress(&info);
    d.width = info.output_width;
    d.height = info.output_height;
    d.rgb.resize(std::size_t(d.width) * d.height * 3);
    while (info.output_scanline < info.output_height) {
        auto* row = &d.rgb[std::size_t(info.output_scanline) * d.width * 3];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return d;
}

struct Blackout final : CaptureExclusion {
    std::vector<platform::ScreenRect> holes;
    int restored = 0;
    std::vector<platform::ScreenRect> exclude() override { return holes; }
    void restore() override { ++restored; }
};

TEST(Capture, ScalesToTheLimitAndEncodesQuality80WithoutSubsampling) {
    test::FakeScreen screen;
    auto shot = capture_screen(screen, nullptr, std::nullopt, 1366);
    ASSERT_TRUE(shot) << shot.error().text();
    EXPECT_EQ(shot->width, 1366u);
    EXPECT_EQ(shot->height, 768u);
    EXPECT_DOUBLE_EQ(shot->scale, 1.4055636896046853);
    EXPECT_EQ(shot->monitor_width, 1920u);
    auto jpeg = decode(base64_decode(shot->picture));
    EXPECT_EQ(jpeg.width, 1366u);
    EXPECT_EQ(jpeg.height, 768u);
    EXPECT_EQ(jpeg.components, 3);
    EXPECT_EQ(jpeg.h_samp[0], 1);
    EXPECT_EQ(jpeg.h_samp[1], 1);
    // The zig-zag order of the quality-80 luminance table begins 6, 4, 4, 6, 10, 16, 20, 24 in natural order.
    EXPECT_EQ(jpeg.first_luma_q[0], 6);
    EXPECT_EQ(jpeg.first_luma_q[1], 4);
    EXPECT_EQ(jpeg.first_luma_q[7], 24);

    screen.list = {{"Small", 0, 0, 1280, 720, 1.0f, true}};
    auto small = capture_screen(screen, nullptr, std::nullopt, 1366);
    EXPECT_EQ(small->width, 1280u);
    EXPECT_DOUBLE_EQ(small->scale, 1.0);
    auto floor = capture_screen(screen, nullptr, std::nullopt, 100);
    EXPECT_EQ(floor->width, 320u);
}

TEST(Capture, MonitorChoiceAndErrors) {
    test::FakeScreen screen;
    screen.list = {{"A", -1920, 0, 1920, 1080, 1.0f, false}, {"B", 0, 0, 1280, 1024, 1.0f, true}};
    auto primary = capture_screen(screen, nullptr, std::nullopt, 0);
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->monitor, 1u);
    auto first = capture_screen(screen, nullptr, 0u, 0);
    EXPECT_EQ(first->x, -1920);
    EXPECT_EQ(screen.captures.back().x, -1920);

    Blackout exclusion;
    auto bad = capture_screen(screen, &exclusion, 2u, 1366);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), "invalid_monitor");
    EXPECT_EQ(bad.error().text(), "There is no monitor 2; this PC has 2 (0–1).");
    EXPECT_EQ(exclusion.restored, 1);  // restored on the failure too

    screen.list.clear();
    EXPECT_EQ(capture_screen(screen, nullptr, std::nullopt, 0).error().text(), "No monitor was found to capture.");
    screen.fail = "no randr";
    EXPECT_EQ(capture_screen(screen, nullptr, std::nullopt, 0).error().text(), "Couldn't capture the screen: no randr");
}

TEST(Capture, OwnWindowsAreBlack) {
    test::FakeScreen screen;
    screen.list = {{"M", 0, 0, 400, 300, 1.0f, true}};
    Blackout exclusion;
    exclusion.holes = {{100, 100, 100, 100}, {-50, -50, 60, 60}};
    auto shot = capture_screen(screen, &exclusion, std::nullopt, 0);
    ASSERT_TRUE(shot);
    auto jpeg = decode(base64_decode(shot->picture));
    auto at = [&](int x, int y) { return jpeg.rgb[(std::size_t(y) * jpeg.width + x) * 3]; };
    EXPECT_LT(at(150, 150), 10);  // inside our window
    EXPECT_LT(at(3, 3), 10);      // the window hanging over the top-left corner
    EXPECT_GT(at(300, 50), 190);  // the rest of the screen
    EXPECT_GT(at(90, 150), 190);
}

TEST(Capture, OwnWindowBlackoutTakesOnlyThisProcessesShownWindows) {
    auto windows = std::make_shared<test::FakeDesktopWindows>();
    windows->windows = {{1, "Orvo", 77, {0, 0, 10, 10}, true},
                        {2, "Other", 78, {20, 0, 10, 10}, true},
                        {3, "Orvo hidden", 77, {40, 0, 10, 10}, false},
                        {4, "Orvo minimised", 77, {60, 0, 10, 10}, true, true}};
    OwnWindowBlackout blackout(windows, 77);
    auto holes = blackout.exclude();
    ASSERT_EQ(holes.size(), 1u);
    EXPECT_EQ(holes[0].x, 0);
}

TEST(Picture, Base64Padding) {
    EXPECT_EQ(base64_encode({}), "");
    EXPECT_EQ(base64_encode({'f'}), "Zg==");
    EXPECT_EQ(base64_encode({'f', 'o'}), "Zm8=");
    EXPECT_EQ(base64_encode({'f', 'o', 'o'}), "Zm9v");
}

}  // namespace
}  // namespace orvo::system
