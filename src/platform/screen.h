// The screens of this desktop: monitor geometry and a capture of a screen area, as RGB pixels or as a
// frame lent from the screen's own buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.h"

namespace orvo::platform {

struct ScreenRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(Point const&, Point const&) = default;
};

struct Monitor {
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float scale = 1.0f;
    bool primary = false;
};

// Packed 8-bit RGB, rows top to bottom.
struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;
};

// How a frame's pixels lie in memory.
enum class PixelLayout : std::uint8_t {
    rgb,   // 3 bytes: R, G, B
    bgrx,  // 4 bytes: B, G, R, unused (24-bit TrueColor on a little-endian server)
};

// Bytes past a frame's last row that may be read: vector code takes rows in whole blocks.
inline constexpr std::size_t frame_slack = 4096;

// A captured picture. Rows are `stride` bytes apart, with `frame_slack` readable bytes after the last. A
// frame lent from the screen's own buffer holds the screen's lock (`hold`) until it goes, so no other
// capture overwrites it meanwhile; a frame that carries its own pixels keeps them in `owned`.
struct Frame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
    PixelLayout layout = PixelLayout::rgb;
    std::uint8_t* data = nullptr;
    std::unique_lock<std::mutex> hold;
    std::vector<std::uint8_t> owned;

    std::size_t pixel_bytes() const { return layout == PixelLayout::bgrx ? 4 : 3; }
    std::uint8_t* row(std::uint32_t y) const { return data + std::size_t(y) * stride; }
};

class Screen {
public:
    virtual ~Screen() = default;
    // The monitors in the display server's order; errors carry the system's text.
    virtual Result<std::vector<Monitor>> monitors() = 0;
    // The bounding rectangle of every monitor (width 0 when unknown).
    virtual ScreenRect virtual_desktop() = 0;
    virtual Result<Pixels> capture(ScreenRect area) = 0;
    // The same picture without a copy where the screen can lend its buffer; by default capture()'s pixels.
    virtual Result<Frame> capture_frame(ScreenRect area) {
        auto pixels = TRY(capture(area));
        pixels.rgb.reserve(pixels.rgb.size() + frame_slack);
        Frame frame;
        frame.width = pixels.width;
        frame.height = pixels.height;
        frame.stride = std::size_t(pixels.width) * 3;
        frame.owned = std::move(pixels.rgb);
        frame.data = frame.owned.data();
        return frame;
    }
};

}  // namespace orvo::platform
