// The screens of this desktop: monitor geometry and a capture of a screen area as RGB pixels.
#pragma once

#include <cstdint>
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

class Screen {
public:
    virtual ~Screen() = default;
    // The monitors in the display server's order; errors carry the system's text.
    virtual Result<std::vector<Monitor>> monitors() = 0;
    // The bounding rectangle of every monitor (width 0 when unknown).
    virtual ScreenRect virtual_desktop() = 0;
    virtual Result<Pixels> capture(ScreenRect area) = 0;
};

}  // namespace orvo::platform
