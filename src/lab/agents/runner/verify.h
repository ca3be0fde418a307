// The Massive MCP check: a short Claude Code run with only the Massive server configured, asked over the
// control channel for its MCP status, and the answer turned into a status, a sentence and the tool names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "lab/home/lookups.h"

namespace orvo {
class App;
}

namespace orvo::lab::runner {

struct MassiveStatus {
    std::string status;
    std::optional<std::string> error;
    std::optional<std::vector<std::string>> tools;
};

// The "massive" entry of a server list (under "mcpServers", "mcp_servers" or "servers", or the list itself).
std::optional<MassiveStatus> massive_status_from(nlohmann::json const& value);
// A tool element as a prefixed Massive tool name; none for an element that names nothing.
std::optional<std::string> massive_tool_name(nlohmann::json const& element);
std::vector<std::string> json_string_list(nlohmann::json const* array);
std::vector<std::string> massive_tools(std::vector<std::string> const& names);
MassiveStatus unlisted_status(std::optional<MassiveStatus> status);
std::string massive_detail(std::string_view status, std::optional<std::string> const& error, std::size_t tools,
                           std::string_view label);
std::string server_label(lookups::MassiveMcpServer const& server);
std::vector<std::string> verify_args(std::string const& config_file);

struct ClaudeChild;

// What each output line of the check's Claude Code does: answers on the child's input, the kill at the init
// event, and the result once one is made.
struct VerifyConversation {
    bool api_mode = false;
    std::uint32_t counter = 0;
    bool fallback_sent = false;
    std::optional<MassiveStatus> last;
    std::string label;
    ClaudeChild* child = nullptr;

    std::optional<lookups::McpVerifyResult> line(std::string_view text);
    void send_fallback();
};

// Runs the check; an error only when the run cannot be prepared or started.
boost::asio::awaitable<Result<lookups::McpVerifyResult>> verify_massive_mcp(App& app);

}  // namespace orvo::lab::runner
