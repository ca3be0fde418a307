// One desktop tool call: the target PC, the owner's permission switch, the tool's handler and its answer.
// Never fails at the protocol level: every failure is an error result with one sentence for the agent.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcp/jsonrpc.h"
#include "mcp/tools/arguments.h"

namespace orvo {
class App;
struct Settings;
}

namespace orvo::mcp::tools {

// The desktop-operation tools await their operation and automation_run its run; the few that only read
// records held in memory (get_context, projects_list, project_get) run in place; the other handlers run on
// the blocking pool.
// Either way the server's coroutine holds no thread of the asynchronous runtime while a tool waits.
boost::asio::awaitable<ToolResult> call_tool(App& app, std::string name, nlohmann::json arguments);

// A tool's handler; it may block.
using ToolHandler = std::function<ToolAnswer(App&, nlohmann::json const&)>;

// Managed value a test registers to stand in for the handlers of named tools; the program registers none.
struct StandInTools {
    std::map<std::string, ToolHandler, std::less<>> handlers;
};

// None when the call may proceed, else the refusal; reads the settings of the call (below).
std::optional<std::string> check_permission(App& app, std::string_view name);

// The settings one tool call sees throughout, taken once as the call begins and shared, not copied; outside
// a call (a handler run on its own), the current record.
std::shared_ptr<Settings const> call_settings(App& app);

}  // namespace orvo::mcp::tools
