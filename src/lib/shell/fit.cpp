/*
 * Decides whether a window keeps its frame, is centred, or is shrunk and centred, by plain
 * arithmetic on two rectangles.
 */
#include "lib/shell/fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvo::lib::shell {
namespace {

std::int64_t limited_side(std::int64_t side, std::int64_t monitor_side) {
    auto share = static_cast<std::int64_t>(std::floor(static_cast<double>(monitor_side) * fit_ratio));
    return std::clamp<std::int64_t>(std::min(side, share), 0, std::numeric_limits<std::uint32_t>::max());
}

Rect centred(Rect window, Rect monitor) {
    window.x = monitor.x + (monitor.width - window.width) / 2;
    window.y = monitor.y + (monitor.height - window.height) / 2;
    return window;
}

}  // namespace

Fit fit_to_monitor(Rect window, Rect monitor) {
    bool too_big = window.width > monitor.width || window.height > monitor.height;
    bool off = window.x < monitor.x - fit_margin || window.y < monitor.y - fit_margin ||
               window.x + window.width > monitor.x + monitor.width + fit_margin ||
               window.y + window.height > monitor.y + monitor.height + fit_margin;
    // Size comes before position: on a 1920 by 1080 monitor at 0, 0, a window of 2000 by 1000
    // becomes 1804 by 1000 and goes to 58, 40. One exactly as large as the monitor is not too big.
    if (too_big) {
        window.width = limited_side(window.width, monitor.width);
        window.height = limited_side(window.height, monitor.height);
        return {Fit::Action::ResizeAndCentre, centred(window, monitor)};
    }
    if (off)
        return {Fit::Action::Centre, centred(window, monitor)};
    return {Fit::Action::Keep, window};
}

}  // namespace orvo::lib::shell
