// What the application commands read from subsystems that start after the shell: the start-minimised
// setting, the MCP server's port and the tray's close decision. Each subsystem fills its own entry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvo {
class App;
}

namespace orvo::core {

struct AppInfoSources {
    // The settings `startup.startMinimized` and `startup.closeToTray` (filled by the settings store).
    std::function<bool(App&)> start_minimized;
    std::function<bool(App&)> close_to_tray;
    // The label of the running lab research session, if one runs (filled by the lab).
    std::function<std::optional<std::string>(App&)> research_session_label;
    // Whether this start created lab.db, so that the Trading project is added on the next start (filled by the lab).
    std::function<bool(App&)> trading_project_next_start;
    std::function<std::optional<std::uint16_t>(App&)> mcp_port;
    std::function<void(App&)> close_requested;
};

}  // namespace orvo::core
