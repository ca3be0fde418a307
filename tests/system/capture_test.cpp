#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/base64.h"
#include "fakes/fake_desktop.h"
#include "system/capture.h"
#include "system/picture.h"
#include "system/reference_picture.h"

namespace orvo::system {
namespace {

using test::decode_jpeg;
using test::DecodedJpeg;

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

DecodedJpeg decode(std::vector<std::uint8_t> const& jpeg) { return decode_jpeg(jpeg); }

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
    EXPECT_EQ(jpeg.pixels.width, 1366u);
    EXPECT_EQ(jpeg.pixels.height, 768u);
    EXPECT_EQ(jpeg.components, 3);
    EXPECT_EQ(jpeg.h_samp[0], 1);
    EXPECT_EQ(jpeg.h_samp[1], 1);
    // The zig-zag order of the quality-80 luminance table begins 6, 4, 4, 6, 10, 16, 20, 24 in natural order.
    EXPECT_EQ(jpeg.luma_q[0], 6);
    EXPECT_EQ(jpeg.luma_q[1], 4);
    EXPECT_EQ(jpeg.luma_q[7], 24);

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
    auto at = [&](int x, int y) { return jpeg.pixels.rgb[(std::size_t(y) * jpeg.pixels.width + x) * 3]; };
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

// A screen showing one picture, handed out as RGB rows or, like an X server's shared image, as BGRX rows
// with spare bytes at the end of each.
class PictureScreen final : public platform::Screen {
public:
    PictureScreen(platform::Pixels picture, platform::PixelLayout layout)
        : picture_(std::move(picture)), layout_(layout) {}
    Result<std::vector<platform::Monitor>> monitors() override {
        return std::vector<platform::Monitor>{{"Main", 0, 0, picture_.width, picture_.height, 1.0f, true}};
    }
    platform::ScreenRect virtual_desktop() override {
        return {0, 0, std::int32_t(picture_.width), std::int32_t(picture_.height)};
    }
    Result<platform::Pixels> capture(platform::ScreenRect) override { return picture_; }
    Result<platform::Frame> capture_frame(platform::ScreenRect area) override {
        if (layout_ == platform::PixelLayout::rgb)
            return Screen::capture_frame(area);
        platform::Frame frame;
        frame.width = picture_.width;
        frame.height = picture_.height;
        frame.layout = platform::PixelLayout::bgrx;
        frame.stride = std::size_t(picture_.width) * 4 + 12;
        frame.owned.assign(frame.stride * frame.height + platform::frame_slack, 0xee);
        frame.data = frame.owned.data();
        for (std::uint32_t y = 0; y < frame.height; ++y)
            for (std::uint32_t x = 0; x < frame.width; ++x) {
                auto const* from = &picture_.rgb[(std::size_t(y) * frame.width + x) * 3];
                auto* to = frame.row(y) + std::size_t(x) * 4;
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
            }
        return frame;
    }

private:
    platform::Pixels picture_;
    platform::PixelLayout layout_;
};

std::vector<std::uint8_t> picture_bytes(ScreenCapture const& shot) {
    std::string bytes;
    EXPECT_TRUE(base64::decode_strict(shot.picture, bytes));
    return {bytes.begin(), bytes.end()};
}

// Against the float triangle filter and RGB-row encoding the capture path used before: the same size,
// quality and sampling, and a picture as close to the scaled source (within 0.1 dB) as that one's was.
TEST(Capture, ScaledShotsMatchTheFloatFilterOutput) {
    struct Case {
        std::uint32_t width, height, max_width;
    };
    // 683 wide is not a whole number of 8-pixel blocks; 601 ⇒ 420 rows is not either.
    for (auto c : {Case{960, 540, 683}, Case{1000, 601, 700}, Case{960, 540, 683}})
        for (auto layout : {platform::PixelLayout::rgb, platform::PixelLayout::bgrx}) {
            SCOPED_TRACE(fmt::format("{}x{} to {} as {}", c.width, c.height, c.max_width,
                                     layout == platform::PixelLayout::rgb ? "rgb" : "bgrx"));
            auto source = test::busy_picture(c.width, c.height, c.width);
            PictureScreen screen(source, layout);
            auto shot = capture_screen(screen, nullptr, std::nullopt, c.max_width);
            ASSERT_TRUE(shot) << shot.error().text();
            std::uint32_t height = c.height * c.max_width / c.width;
            ASSERT_EQ(shot->width, c.max_width);
            ASSERT_EQ(shot->height, height);

            auto scaled = test::resize_triangle(source, c.max_width, height);
            auto before_bytes = test::encode_rgb_jpeg(scaled, 80);
            auto before = decode_jpeg(before_bytes);
            auto now_bytes = picture_bytes(*shot);
            auto now = decode_jpeg(now_bytes);
            ASSERT_EQ(now.pixels.width, c.max_width);
            ASSERT_EQ(now.pixels.height, height);
            EXPECT_EQ(now.components, 3);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(now.h_samp[i], 1);
                EXPECT_EQ(now.v_samp[i], 1);
            }
            EXPECT_TRUE(std::equal(std::begin(now.luma_q), std::end(now.luma_q), std::begin(before.luma_q)));
            EXPECT_TRUE(std::equal(std::begin(now.chroma_q), std::end(now.chroma_q), std::begin(before.chroma_q)));

            double was = test::psnr(scaled, before.pixels), is = test::psnr(scaled, now.pixels);
            EXPECT_NEAR(is, was, 0.1);
            EXPECT_GT(test::psnr(before.pixels, now.pixels), 40.0);
            EXPECT_NEAR(double(now_bytes.size()), double(before_bytes.size()), 0.03 * double(before_bytes.size()));
        }
}

// Unscaled, the encoder gets the captured rows as they are: the bytes equal the RGB-row encoding's.
TEST(Capture, UnscaledShotsAreTheRgbEncodingByteForByte) {
    auto source = test::busy_picture(403, 299, 7);
    auto expected = test::encode_rgb_jpeg(source, 80);
    for (auto layout : {platform::PixelLayout::rgb, platform::PixelLayout::bgrx}) {
        PictureScreen screen(source, layout);
        auto shot = capture_screen(screen, nullptr, std::nullopt, 0);
        ASSERT_TRUE(shot) << shot.error().text();
        EXPECT_EQ(picture_bytes(*shot), expected);
    }
}

TEST(Capture, OwnWindowsAreBlackInScaledShotsOfEitherLayout) {
    platform::Pixels white{800, 600, std::vector<std::uint8_t>(800 * 600 * 3, 255)};
    for (auto layout : {platform::PixelLayout::rgb, platform::PixelLayout::bgrx}) {
        PictureScreen screen(white, layout);
        Blackout exclusion;
        exclusion.holes = {{200, 100, 200, 200}, {700, 500, 300, 300}};
        auto shot = capture_screen(screen, &exclusion, std::nullopt, 400);
        ASSERT_TRUE(shot) << shot.error().text();
        auto jpeg = decode_jpeg(picture_bytes(*shot));
        auto at = [&](std::uint32_t x, std::uint32_t y) {
            auto const* p = &jpeg.pixels.rgb[(std::size_t(y) * jpeg.pixels.width + x) * 3];
            return p[0] + p[1] + p[2];
        };
        EXPECT_LT(at(150, 100), 30);  // (300, 200) on the screen
        EXPECT_LT(at(390, 290), 30);  // the window running off the bottom-right corner
        EXPECT_GT(at(50, 50), 740);
        EXPECT_GT(at(250, 100), 740);
    }
}

TEST(Picture, EncoderRefusesAnEmptyFrame) {
    ScreenshotEncoder encoder;
    platform::Frame empty;
    auto refused = encoder.encode(empty, 10, 10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "screenshot_failed");
    EXPECT_EQ(refused.error().text(), "Couldn't encode the screenshot: the picture is empty");
}

}  // namespace
}  // namespace orvo::system
