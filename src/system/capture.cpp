#include "system/capture.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "common/base64.h"
#include "system/picture.h"

namespace orvo::system {
namespace {

std::mutex& capture_lock() {
    static std::mutex m;
    return m;
}

AppError capture_failed(std::string_view why) {
    return AppError::coded("screenshot_failed", fmt::format("Couldn't capture the screen: {}", why));
}

// Every capture goes through one encoder, which keeps its buffers for the next shot.
ScreenshotEncoder& encoder() {
    static ScreenshotEncoder e;
    return e;
}

void black_out(platform::Frame& frame, platform::ScreenRect area, platform::ScreenRect hole) {
    std::int64_t left = std::max<std::int64_t>(hole.x, area.x) - area.x;
    std::int64_t top = std::max<std::int64_t>(hole.y, area.y) - area.y;
    std::int64_t right = std::min<std::int64_t>(std::int64_t(hole.x) + hole.width, std::int64_t(area.x) + area.width) - area.x;
    std::int64_t bottom = std::min<std::int64_t>(std::int64_t(hole.y) + hole.height, std::int64_t(area.y) + area.height) - area.y;
    right = std::min<std::int64_t>(right, frame.width);
    bottom = std::min<std::int64_t>(bottom, frame.height);
    if (left >= right)
        return;
    auto bytes = frame.pixel_bytes();
    for (auto y = top; y < bottom; ++y)
        std::memset(frame.row(std::uint32_t(y)) + std::size_t(left) * bytes, 0, std::size_t(right - left) * bytes);
}

Result<ScreenCapture> capture_locked(platform::Screen& screen, std::vector<platform::ScreenRect> const& holes,
                                     std::optional<std::uint32_t> monitor, std::uint32_t max_width) {
    auto listed = screen.monitors();
    if (!listed)
        return capture_failed(listed.error().text());
    auto const& monitors = *listed;
    if (monitors.empty())
        return AppError::coded("screenshot_failed", "No monitor was found to capture.");
    std::size_t index = 0;
    if (monitor) {
        if (*monitor >= monitors.size())
            return AppError::coded("invalid_monitor", fmt::format("There is no monitor {}; this PC has {} (0–{}).",
                                                                  *monitor, monitors.size(), monitors.size() - 1));
        index = *monitor;
    } else {
        auto primary = std::find_if(monitors.begin(), monitors.end(), [](auto const& m) { return m.primary; });
        index = primary == monitors.end() ? 0 : std::size_t(primary - monitors.begin());
    }
    auto const& m = monitors[index];
    platform::ScreenRect area{m.x, m.y, static_cast<std::int32_t>(m.width), static_cast<std::int32_t>(m.height)};
    auto captured = screen.capture_frame(area);
    if (!captured)
        return capture_failed(captured.error().text());
    auto& frame = *captured;
    if (frame.width == 0 || frame.height == 0)
        return AppError::coded("screenshot_failed", "The captured image was empty.");
    for (auto const& hole : holes)
        black_out(frame, area, hole);
    std::uint32_t width = frame.width, height = frame.height;
    if (max_width != 0) {
        std::uint32_t target = std::max<std::uint32_t>(max_width, 320);
        target = std::min(target, frame.width);
        target = std::min<std::uint32_t>(target, 3840);
        if (target < frame.width) {
            width = target;
            height = std::max<std::uint32_t>(
                static_cast<std::uint32_t>(std::uint64_t(frame.height) * target / frame.width), 1);
        }
    }
    auto jpeg = TRY(encoder().encode(frame, width, height, 80));
    ScreenCapture out;
    out.picture = base64::encode(std::string_view(reinterpret_cast<char const*>(jpeg.data()), jpeg.size()));
    out.scale = double(frame.width) / double(width);
    out.monitor = static_cast<std::uint32_t>(index);
    out.width = width;
    out.height = height;
    out.x = m.x;
    out.y = m.y;
    out.monitor_width = m.width;
    out.monitor_height = m.height;
    return out;
}

}  // namespace

std::vector<platform::ScreenRect> OwnWindowBlackout::exclude() {
    std::vector<platform::ScreenRect> out;
    if (!windows_)
        return out;
    auto all = windows_->list();
    if (!all)
        return out;
    for (auto const& w : *all)
        if (w.pid == pid_ && w.visible && !w.minimized && !w.other_desktop)
            out.push_back(w.frame);
    return out;
}

Result<ScreenCapture> capture_screen(platform::Screen& screen, CaptureExclusion* exclusion,
                                     std::optional<std::uint32_t> monitor, std::uint32_t max_width) {
    std::lock_guard lock(capture_lock());
    auto holes = exclusion ? exclusion->exclude() : std::vector<platform::ScreenRect>{};
    auto result = capture_locked(screen, holes, monitor, max_width);
    if (exclusion)
        exclusion->restore();
    return result;
}

}  // namespace orvo::system
