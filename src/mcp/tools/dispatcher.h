// One desktop tool call: the target PC, the owner's permission switch, the tool's handler and its answer.
// Never fails at the protocol level: every failure is an error result with one sentence for the agent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/jsonrpc.h"

namespace orvo {
class App;
}

namespace orvo::mcp::tools {

// Runs inside the tool-call task of the server; blocking waits belong to the handlers that need them.
ToolResult call_tool(App& app, std::string_view name, nlohmann::json arguments);

// None when the call may proceed, else the refusal; reads fresh settings every time.
std::optional<std::string> check_permission(App& app, std::string_view name);

}  // namespace orvo::mcp::tools
