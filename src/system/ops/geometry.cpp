#include "system/ops/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvo::system::ops {
namespace {

struct GeometryMap {
    std::mutex mutex;
    std::unordered_map<std::uint32_t, ScreenGeometry> entries;
};
GeometryMap& geometry_map() {
    static GeometryMap map;
    return map;
}

std::int32_t map_axis(std::int32_t value, double scale, std::uint32_t size, std::int32_t origin) {
    double scaled = std::round(double(value) * scale);
    std::int64_t v = 0;
    if (!std::isnan(scaled))
        v = scaled >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                             : scaled <= -9.2e18 ? std::numeric_limits<std::int64_t>::min() : std::int64_t(scaled);
    std::int64_t top = size == 0 ? 0 : std::int64_t(size) - 1;
    v = std::clamp<std::int64_t>(v, 0, top);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v + origin, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void remember_screen_geometry(std::uint32_t monitor, ScreenGeometry geometry) {
    std::lock_guard lock(geometry_map().mutex);
    geometry_map().entries[monitor] = geometry;
}

std::optional<ScreenGeometry> screen_geometry(std::uint32_t monitor) {
    std::lock_guard lock(geometry_map().mutex);
    auto found = geometry_map().entries.find(monitor);
    if (found == geometry_map().entries.end())
        return std::nullopt;
    return found->second;
}

void forget_screen_geometry() {
    std::lock_guard lock(geometry_map().mutex);
    geometry_map().entries.clear();
}

std::uint32_t screenshot_width_limit(std::optional<std::uint32_t> requested) {
    return requested ? std::clamp<std::uint32_t>(*requested, 320, 3840) : default_picture_width;
}

Result<platform::Point> map_point(std::vector<MonitorDesc> const& monitors, std::optional<std::uint32_t> monitor,
                                  std::int32_t x, std::int32_t y) {
    std::size_t index = 0;
    if (monitor) {
        if (*monitor >= monitors.size())
            return AppError::coded("invalid_monitor",
                                   fmt::format("There is no monitor {} (this PC has {}).", *monitor, monitors.size()));
        index = *monitor;
    } else {
        if (monitors.empty())
            return AppError::coded("no_monitor", "No monitor found.");
        auto primary = std::find_if(monitors.begin(), monitors.end(), [](auto const& m) { return m.primary; });
        index = primary == monitors.end() ? 0 : std::size_t(primary - monitors.begin());
    }
    auto const& m = monitors[index];
    double scale = 1.0;
    std::uint32_t picture_width = 0, picture_height = 0;
    if (auto g = screen_geometry(static_cast<std::uint32_t>(index))) {
        if (g->origin_x != m.x || g->origin_y != m.y || g->monitor_width != m.width || g->monitor_height != m.height)
            return AppError::coded(
                "display_changed",
                fmt::format("The display layout changed since the last screenshot of monitor {} (resolution, scaling "
                            "or arrangement). Take a fresh screenshot before giving coordinates.",
                            index));
        scale = g->scale;
        picture_width = g->picture_width;
        picture_height = g->picture_height;
    } else {
        std::uint32_t width = m.width == 0 ? 1 : m.width;
        picture_width = std::min(width, default_picture_width);
        scale = double(width) / double(picture_width);
        double h = std::round(double(m.height) / scale);
        picture_height = static_cast<std::uint32_t>(std::clamp(h, 1.0, 4294967295.0));
    }
    if (x < 0 || y < 0 || std::int64_t(x) > picture_width || std::int64_t(y) > picture_height)
        return AppError::coded("out_of_bounds",
                               fmt::format("({}, {}) is outside the last screenshot of this monitor ({}×{}). Take a "
                                           "fresh screenshot or pass physical=true with screen coordinates.",
                                           x, y, picture_width, picture_height));
    return platform::Point{map_axis(x, scale, m.width, m.x), map_axis(y, scale, m.height, m.y)};
}

platform::Point click_point(nlohmann::json const& at) {
    auto coordinate = [&](char const* key) -> std::int32_t {
        if (!at.is_object())
            return 0;
        auto v = at.find(key);
        if (v == at.end())
            return 0;
        std::int64_t n = 0;
        if (v->is_number_unsigned()) {
            if (v->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                n = static_cast<std::int64_t>(v->get<std::uint64_t>());
        } else if (v->is_number_integer()) {
            n = v->get<std::int64_t>();
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(n)));
    };
    return {coordinate("x"), coordinate("y")};
}

}  // namespace orvo::system::ops
