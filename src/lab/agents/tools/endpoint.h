// The lab tool endpoint behind "/lab/tools": the MCP methods a lab agent uses, each tool call run in a task of
// its own through the call path (count, budget, profile, dispatch, activity event, capped answer), and the
// dispatcher that routes a call to its operation.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lab/agents/tools/rules.h"
#include "lab/home/run_context.h"
#include "lab/store/refs.h"
#include "mcp/jsonrpc.h"
#include "mcp/run_registry.h"

namespace orvo {
class App;
}

namespace orvo::lab::tools {

inline constexpr std::string_view server_name = "mivor-lab";
inline constexpr std::string_view server_version = "0.3.0";
inline constexpr std::string_view finish_tool = "lab_finish_task";

// A handler's successful answer: the value the agent reads, a short summary for the activity log and the
// records the call touched.
struct LabToolReply {
    nlohmann::json value;
    std::optional<std::string> summary;
    Refs refs;
};
using ToolAnswer = Checked<LabToolReply>;

// What carries out one tool call; run_tool_call unless a test puts its own in place.
using CallRunner = std::function<boost::asio::awaitable<orvo::mcp::ToolResult>(
    App&, std::shared_ptr<LabRunContext>, std::string, nlohmann::json)>;

// One JSON-RPC message of a run, answered as the bytes to send; none for a message that gets no answer.
boost::asio::awaitable<std::optional<std::string>> handle_request(nlohmann::json request, App& app,
                                                                     std::shared_ptr<LabRunContext> run,
                                                                     CallRunner runner = {});
// Every method but "tools/call".
nlohmann::json handle_method(nlohmann::json const& id, std::string_view method, nlohmann::json const& params,
                             LabRunContext const& run);
// One call of a known or unknown tool name, from counting to the capped answer.
boost::asio::awaitable<orvo::mcp::ToolResult> run_tool_call(App& app, std::shared_ptr<LabRunContext> run,
                                                            std::string tool, nlohmann::json args);
// Routes a counted, permitted call to its operation and answers exactly what the operation answers; a quick step
// runs on the store lane.
boost::asio::awaitable<ToolAnswer> dispatch_tool(LabToolCall const& call);
// The refusal of a tool that is listed but has no operation in this version.
ToolAnswer not_carried_out(LabToolCall const& call);

// What the lab tool route of the server holds for a run: the run's record and the application.
class RunEndpoint final : public orvo::mcp::LabRunRoute {
public:
    RunEndpoint(App& app, std::shared_ptr<LabRunContext> run, CallRunner runner = {})
        : app_(app), run_(std::move(run)), runner_(std::move(runner)) {}
    boost::asio::awaitable<std::optional<std::string>> handle_request(nlohmann::json message) override;
    std::shared_ptr<LabRunContext> const& run() const { return run_; }

private:
    App& app_;
    std::shared_ptr<LabRunContext> run_;
    CallRunner runner_;
};

}  // namespace orvo::lab::tools
