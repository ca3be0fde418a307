// The pointer jobs: moving, clicking, dragging and scrolling within the desktop, never onto our own windows.
#pragma once

#include <optional>
#include <string_view>

#include "common/result.h"
#include "platform/input.h"
#include "system/control/desktop.h"
#include "system/ops/stop_token.h"

namespace orvo::system::control {

AppError on_own_window();

Result<void> check_on_screen(Desktop const& desktop, platform::Point point);
Result<void> move_pointer(Desktop const& desktop, platform::Point point);
// Fails with control_stopped, or on_mivor when the pointer rests on a window of this process.
Result<void> check_cursor_target(Desktop const& desktop, ops::OpStopToken const& token);
Result<void> click(Desktop const& desktop, std::optional<platform::Point> point, std::string_view button,
                   bool double_click, ops::OpStopToken const& token);
Result<void> drag(Desktop const& desktop, platform::Point from, platform::Point to, ops::OpStopToken const& token);
Result<void> scroll(Desktop const& desktop, std::int32_t dx, std::int32_t dy);

// The window of this process under the point, other than `allowed` (the indicator).
bool is_own_window_at(Desktop const& desktop, platform::Point point, std::optional<platform::WindowId> allowed);

}  // namespace orvo::system::control
