// The wire shapes of the local tool server: JSON-RPC success and error envelopes, and the result of one
// tool call with its content items.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvo::mcp {

inline constexpr int parse_error_code = -32700;
inline constexpr int method_not_found_code = -32601;
inline constexpr int invalid_params_code = -32602;

struct ToolResult {
    std::vector<nlohmann::json> content;
    bool is_error = false;
};

nlohmann::json jsonrpc_result(nlohmann::json const& id, nlohmann::json result);
nlohmann::json jsonrpc_error(nlohmann::json const& id, int code, std::string const& message);

// One text item, marked as an error: the answer of every failed call.
ToolResult text_content(std::string text);
// One text item, not an error: the plain-text answer of a tool.
ToolResult text_result(std::string text);

namespace tools {
// {"content": [...], "isError": …}
nlohmann::json tool_result(ToolResult result);
}  // namespace tools

}  // namespace orvo::mcp
