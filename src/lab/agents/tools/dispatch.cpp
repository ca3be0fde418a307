/*
 * Looks a tool up by name and carries out its operation, with no budget or profile check and no
 * activity event. An awaited operation is awaited directly, while a quick step is handed to the
 * store lane.
 */
#include <fmt/format.h>

#include "lab/agents/tools/defs.h"
#include "lab/agents/tools/endpoint.h"
#include "lab/home/with_store.h"

namespace orvo::lab::tools {

boost::asio::awaitable<ToolAnswer> dispatch_tool(LabToolCall const& call) {
    auto const* tool = defs::find_tool(call.tool);
    if (!tool)
        co_return Refusal{fmt::format("Unknown lab tool: {}", call.tool)};
    if (!tool->operation)
        co_return not_carried_out(call);
    if (tool->operation.awaited)
        co_return co_await tool->operation.awaited(call);
    // Capturing call by reference holds because this coroutine awaits the step before it ends.
    auto step = [&call, quick = tool->operation.quick] { return quick(call); };
    auto answering = on_store_lane(*call.app, step);
    co_return co_await std::move(answering);
}

ToolAnswer not_carried_out(LabToolCall const& call) {
    return Refusal{fmt::format("{} is not available in this version of the Trading lab yet.", call.tool)};
}

}  // namespace orvo::lab::tools
