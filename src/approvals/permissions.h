// Which permission switch guards a desktop tool, and which tools are carried out as one computer-control
// operation (the only kind that may act on a paired PC). Pure lookups the desktop tools and the chat engine share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/types.h"

namespace orvo::approvals {

struct RequiredPermission {
    std::string_view label;  // the switch's name as the owner sees it in Settings → Permissions
    bool enabled = false;    // the switch's current value
};

// None when the tool needs no permission (unknown names included); otherwise the switch's label and value.
// `name` is the tool's own name, without any MCP prefix; compared byte for byte.
std::optional<RequiredPermission> required_permission(PermissionSettings const& permissions, std::string_view name);

// True exactly for the sixteen tools that run as one computer-control operation.
bool is_system_op_tool(std::string_view name);

// The refusal shown to the agent when the switch named `label` is off.
std::string permission_off_text(std::string_view label);

}  // namespace orvo::approvals
