// Capturing one monitor as a scaled JPEG with this program's own windows taken out of the picture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/desktop_windows.h"
#include "platform/screen.h"

namespace orvo::system {

struct ScreenCapture {
    std::string picture;  // Base64 of the JPEG bytes
    double scale = 1.0;   // captured width ÷ returned width
    std::uint32_t monitor = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t monitor_width = 0;
    std::uint32_t monitor_height = 0;
};

// Keeps the program's own windows out of a capture: `exclude` runs before it and answers the areas
// that must still be blacked out afterwards; `restore` runs after it, whatever the outcome.
class CaptureExclusion {
public:
    virtual ~CaptureExclusion() = default;
    virtual std::vector<platform::ScreenRect> exclude() = 0;
    virtual void restore() = 0;
};

// X11 cannot leave windows out of a capture, so the areas of this process's mapped windows are blacked out.
class OwnWindowBlackout final : public CaptureExclusion {
public:
    OwnWindowBlackout(std::shared_ptr<platform::DesktopWindows> windows, std::uint32_t pid)
        : windows_(std::move(windows)), pid_(pid) {}
    std::vector<platform::ScreenRect> exclude() override;
    void restore() override {}

private:
    std::shared_ptr<platform::DesktopWindows> windows_;
    std::uint32_t pid_;
};

// `max_width` 0 keeps the captured size; otherwise the picture is scaled down to 320..3840 wide.
Result<ScreenCapture> capture_screen(platform::Screen& screen, CaptureExclusion* exclusion,
                                     std::optional<std::uint32_t> monitor, std::uint32_t max_width);

}  // namespace orvo::system
