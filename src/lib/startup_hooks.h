// What the application commands read from subsystems that start after the shell: the start-minimised
// setting, the MCP server's port and the tray's close decision. Each subsystem fills its own entry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace orvo {
class App;
}

namespace orvo::lib {

struct AppInfoSources {
    std::function<bool(App&)> start_minimized;
    std::function<std::optional<std::uint16_t>(App&)> mcp_port;
    std::function<void(App&)> close_requested;
};

}  // namespace orvo::lib
