// What each monitor's last screenshot looked like, and mapping a point on it back to the desktop.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "platform/screen.h"
#include "system/monitors.h"

namespace orvo::system::ops {

inline constexpr std::uint32_t default_picture_width = 1366;

struct ScreenGeometry {
    double scale = 1.0;
    std::int32_t origin_x = 0;
    std::int32_t origin_y = 0;
    std::uint32_t picture_width = 0;
    std::uint32_t picture_height = 0;
    std::uint32_t monitor_width = 0;
    std::uint32_t monitor_height = 0;
};

void remember_screen_geometry(std::uint32_t monitor, ScreenGeometry geometry);
std::optional<ScreenGeometry> screen_geometry(std::uint32_t monitor);
void forget_screen_geometry();  // tests start from an empty map

// The width limit of a screenshot request: 320..3840, 1366 when absent.
std::uint32_t screenshot_width_limit(std::optional<std::uint32_t> requested);

// Maps a point in screenshot pixels of `monitor` (the primary when absent) to physical desktop pixels.
Result<platform::Point> map_point(std::vector<MonitorDesc> const& monitors, std::optional<std::uint32_t> monitor,
                                  std::int32_t x, std::int32_t y);

// The point of a UI action's "clickAt" answer, in physical pixels: each coordinate a 64-bit integer (0 when
// missing, not an integer or too large) cut to its low 32 bits.
platform::Point click_point(nlohmann::json const& at);

}  // namespace orvo::system::ops
