// The wire shapes of the local tool server: JSON-RPC success and error envelopes, and the result of one
// tool call with its content items; as trees, and written straight as the bytes of an answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// The same envelopes as the bytes the server sends: what the trees above give when dumped compact, invalid
// UTF-8 replaced by U+FFFD, written in one pass.
std::string result_answer(nlohmann::json const& id, nlohmann::json const& result);
std::string error_answer(nlohmann::json const& id, int code, std::string_view message);
std::string tool_answer(nlohmann::json const& id, ToolResult const& result);
// Any value, as the answers write it.
std::string answer_text(nlohmann::json const& value);

// A tools/call request read without building its tree: the common shape alone.
struct QuickCall {
    nlohmann::json id;
    std::string name;
};
// The call when `body` is one tools/call request whose members are only jsonrpc, id, method and params, its id
// an integer or a plain string, and its params only a plain name and empty arguments; none for any other body,
// which is for the full reader. Plain strings are printable ASCII without escapes.
std::optional<QuickCall> read_quick_call(std::string_view body);

}  // namespace orvo::mcp
