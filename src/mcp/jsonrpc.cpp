#include "mcp/jsonrpc.h"

namespace orvo::mcp {
namespace {

nlohmann::json text_item(std::string text) { return {{"type", "text"}, {"text", std::move(text)}}; }

}  // namespace

nlohmann::json jsonrpc_result(nlohmann::json const& id, nlohmann::json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

nlohmann::json jsonrpc_error(nlohmann::json const& id, int code, std::string const& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

ToolResult text_content(std::string text) { return {{text_item(std::move(text))}, true}; }

ToolResult text_result(std::string text) { return {{text_item(std::move(text))}, false}; }

nlohmann::json tools::tool_result(ToolResult result) {
    auto content = nlohmann::json::array();
    for (auto& item : result.content)
        content.push_back(std::move(item));
    return {{"content", std::move(content)}, {"isError", result.is_error}};
}

}  // namespace orvo::mcp
