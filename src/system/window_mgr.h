// The open windows a person would name, listing them and bringing one to the front by title or program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "system/control/desktop.h"

namespace orvo::system::window_mgr {

struct WindowEntry {
    std::string title;
    platform::WindowId handle = 0;
    std::uint32_t pid = 0;
};

struct WindowInfo {
    std::string title;
    std::string process;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool focused = false;
};

// Visible, unowned, not helper windows, on this desktop, with a title; topmost first.
Result<std::vector<WindowEntry>> enumerate_windows(Desktop const& desktop);
Result<std::vector<WindowInfo>> list_windows(Desktop const& desktop);
// Answers the title of the window brought to the front.
Result<std::string> focus_window(Desktop const& desktop, std::string_view title);

nlohmann::json windows_to_json(std::vector<WindowInfo> const& windows);

}  // namespace orvo::system::window_mgr
