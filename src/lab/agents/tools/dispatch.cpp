#include <fmt/format.h>

#include "lab/agents/tools/defs.h"
#include "lab/agents/tools/endpoint.h"

namespace orvo::lab::tools {

boost::asio::awaitable<ToolAnswer> dispatch_tool(LabToolCall const& call) {
    auto const* tool = defs::find_tool(call.tool);
    if (!tool)
        co_return Refusal{fmt::format("Unknown lab tool: {}", call.tool)};
    // A tool without an operation is listed but not carried out in this version.
    if (!tool->handler)
        co_return Refusal{fmt::format("{} is not available in this version of the Trading lab yet.", call.tool)};
    co_return co_await tool->handler(call);
}

}  // namespace orvo::lab::tools
