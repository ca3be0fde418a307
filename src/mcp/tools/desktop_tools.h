// The thirteen tools that look at and operate a PC's screen: each reads its arguments, runs one
// computer-control operation on the call's target and turns the answer into a tool result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "approvals/devices.h"
#include "mcp/tools/arguments.h"
#include "system/ops/op.h"

namespace orvo {
class App;
}

namespace orvo::mcp::tools {

// This PC (none) or a paired PC.
using Target = std::optional<approvals::PairedDevice>;

// Whether the name is one of the thirteen desktop-operation tools.
bool is_desktop_op_tool(std::string_view name);
// Runs the named desktop-operation tool; the dispatcher has resolved the target and passed the gate.
boost::asio::awaitable<ToolAnswer> call_desktop_tool(App& app, std::string name, Target target, nlohmann::json args);

// The operation a tool call asks for, read from its arguments, with the monitor of a follow-up screenshot.
struct DesktopOp {
    system::ops::SystemOp op;
    bool acting = false;  // paused while an approval question is open
    std::optional<std::uint32_t> follow_up;
};
ToolValue<DesktopOp> desktop_op(std::string_view name, nlohmann::json const& args);

// The operation's JSON answer on the target, or its failure as the agent's text.
boost::asio::awaitable<ToolValue<nlohmann::json>> run_system_op(App& app, Target target, system::ops::SystemOp op);

// The image item and the description of a screenshot operation's answer.
std::vector<nlohmann::json> screenshot_content(nlohmann::json const& shot);

// The pause text while the owner is answering an approval question.
std::optional<std::string> approval_pause(App& app);
// True when Orvo's main window is focused, visible and not minimised.
bool own_window_in_front(App& app);

// A system operation of this kind with every other field at its default.
system::ops::SystemOp make(system::ops::Op op);

}  // namespace orvo::mcp::tools
