/*
 * Answers by table lookup which permission switch stands before a tool and which tools run as one
 * computer-control operation. A guarded name is first mapped to a switch, and the switch is then
 * read from the settings passed in, so nothing is cached here. The two tables are independent:
 * "wait" and "list_monitors" are system operations without a switch, while "open_path" and the
 * vault tools have a switch but are no system operations.
 */
#include "approvals/permissions.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>

namespace orvo::approvals {
namespace {

enum class Switch { ComputerControl, Screen, Apps, Vault, Email };

struct Guarded {
    std::string_view tool;
    Switch guard;
};

constexpr std::array<Guarded, 19> guarded_tools{{
    {"ui_action", Switch::ComputerControl},
    {"mouse_move", Switch::ComputerControl},
    {"mouse_click", Switch::ComputerControl},
    {"drag", Switch::ComputerControl},
    {"scroll", Switch::ComputerControl},
    {"type_text", Switch::ComputerControl},
    {"press_keys", Switch::ComputerControl},
    {"list_windows", Switch::ComputerControl},
    {"focus_window", Switch::ComputerControl},
    {"screenshot", Switch::Screen},
    {"ui_tree", Switch::Screen},
    {"open_url", Switch::Apps},
    {"open_app", Switch::Apps},
    {"list_apps", Switch::Apps},
    {"open_path", Switch::Apps},
    {"play_youtube", Switch::Apps},
    {"vault_list", Switch::Vault},
    {"vault_get_secret", Switch::Vault},
    {"email_recent", Switch::Email},
}};

constexpr std::array<std::string_view, 16> system_op_tools{
    "drag",       "wait",      "scroll",     "ui_tree",     "open_url",    "open_app",     "list_apps",    "ui_action",
    "type_text",  "screenshot", "mouse_move", "press_keys", "mouse_click", "list_windows", "focus_window", "list_monitors",
};

// The label points to a string literal, so it stays valid after the settings are gone; `enabled`
// is a copy of the value at the time of the call.
RequiredPermission describe(PermissionSettings const& p, Switch guard) {
    switch (guard) {
    case Switch::ComputerControl:
        return {"Controlling mouse & keyboard", p.computerControl};
    case Switch::Screen:
        return {"Seeing the screen", p.screen};
    case Switch::Apps:
        return {"Opening apps & websites", p.apps};
    case Switch::Vault:
        return {"Vault access", p.vault};
    case Switch::Email:
        return {"Reading email", p.email};
    }
    ORVO_VERIFY(false);
    return {};
}

}  // namespace

std::optional<RequiredPermission> required_permission(PermissionSettings const& permissions, std::string_view name) {
    for (auto const& entry : guarded_tools)
        if (entry.tool == name)
            return describe(permissions, entry.guard);
    // A new tool that needs a switch must be added to the table, or it is reported here as needing
    // none.
    return std::nullopt;
}

bool is_system_op_tool(std::string_view name) {
    return std::find(system_op_tools.begin(), system_op_tools.end(), name) != system_op_tools.end();
}

std::string permission_off_text(std::string_view label) {
    return fmt::format(
        "\u201C{}\u201D is turned off in Orvo \u2192 Settings \u2192 Permissions. Ask the owner to enable it if they "
        "want this.",
        label);
}

}  // namespace orvo::approvals
