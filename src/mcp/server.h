// The local tool server: JSON-RPC over HTTP POST on 127.0.0.1, desktop tools on "/tools" for the chat
// sessions (the server's own bearer token) and lab tools on "/lab/tools" (a live run's token).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "mcp/limits.h"

namespace orvo {
class App;
}

namespace orvo::mcp {

inline constexpr char const* mcp_bind = "mcp_bind";

// How long a connection may take and how many may be open; the server reads these when it starts. Start-up
// uses the defaults of limits.h; a test registers its own in the managed state before the server starts.
struct ConnectionLimits {
    std::chrono::milliseconds request_time = limits::request_time;
    std::chrono::milliseconds idle_time = limits::idle_time;
    std::chrono::milliseconds write_time = limits::write_time;
    std::size_t max_connections = limits::max_connections;
};
inline constexpr char const* log_target = "mivor_lib::mcp";

// Starts the server once per process and answers its port; a second call answers the first port.
// Publishes the port and token in the managed `McpEndpointHolder`.
Result<std::uint16_t> serve(App& app);

// Start-up's last step: starts the server and logs the outcome; a failure leaves the program running.
void start(App& app);

// The bytes the server holds of the requests it is reading, over all its connections: each one's buffer (at
// most `limits::max_buffered_bytes`) and, once its head passed the token check, the body read so far. A
// request without a valid token is answered from its head, so such callers hold at most the buffers in all.
std::size_t buffered_request_bytes(App& app);

// Registers the empty endpoint holder and the lab run registry, and lets the app's info report the port.
void register_state(App& app);

// The Origin header's value (none when absent) passes when it names a loopback host or is "null"; one holding a
// byte other than a tab or printable ASCII is refused.
bool origin_allowed(std::optional<std::string_view> origin);

// What a caller's token lets it use: every desktop tool, or the reading ones only
// (chat::engine::reading_tool_names), which it is then the only ones listed to it.
enum class ToolScope { all, reading };

// One desktop JSON-RPC message, answered as the bytes to send; none for a notification. A tool call is
// awaited, not waited for.
boost::asio::awaitable<std::optional<std::string>> handle_desktop_request(App& app, nlohmann::json message,
                                                                          ToolScope scope = ToolScope::all);
// The answer to one tools/call of the desktop tools; a tool outside the scope is refused before it runs.
boost::asio::awaitable<std::string> tool_call_answer(App& app, nlohmann::json const& id, std::string name,
                                                     nlohmann::json arguments, ToolScope scope = ToolScope::all);

}  // namespace orvo::mcp
