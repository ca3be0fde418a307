// Turning a tool call into the request the owner sees: title and detail for Claude Code's tools, other MCP
// servers' tools and Orvo's own desktop tools, the texts of confirmed deletions, grant groups and the
// read-only tool list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "approvals/request.h"

namespace orvo {
class App;
}

namespace orvo::approvals {

// Names of Orvo's own desktop tools as Claude Code sees them start with this.
inline constexpr std::string_view own_tool_prefix = "mcp__mivor__";

// The value of `key` when the input is an object and the value a string, else "".
std::string input_str(nlohmann::json const& input, std::string_view key);

// Fresh id and creation time, title, detail, risk; never fails. An empty conversation id means none.
ApprovalRequest build_request(std::string_view tool_name, nlohmann::json const& input,
                              std::string_view conversation_id);

// (title, detail) of an own tool by its short name (the part after the prefix).
std::pair<std::string, std::string> describe_own_tool(std::string_view short_name, nlohmann::json const& input);

struct ConfirmedDelete {
    std::string key;          // "project_delete:{id}" / "automation_delete:{id}"
    std::string record_name;  // the project's or automation's name
    std::string detail;
};

// The automations' names by id. The automations sit above the approvals, so start-up registers this as
// managed state; without it no automation is found.
struct AutomationNames {
    std::function<std::optional<std::string>(std::string const& id)> find;
};

// Only for `project_delete` / `automation_delete` with `confirm` true and a record that exists.
std::optional<ConfirmedDelete> describe_confirmed_delete(App& app, std::string_view short_name,
                                                         nlohmann::json const& input);

// "computer-control", "screen" or none, by an own tool's short name.
std::optional<std::string_view> grant_group(std::string_view short_name);

// The tools that the policy "always" lets through when their risk is low (full tool names).
bool is_read_only_tool(std::string_view tool_name);

}  // namespace orvo::approvals
