/*
 * Pins which permission switch guards a desktop tool, which tools count as system operations, and
 * the wording shown when a switch is off. The tests build a settings value, pass it with a bare
 * tool name to the lookup, and get back an optional holding a label and the switch's current
 * state. An empty optional means that no switch guards the tool, which is different from a guard
 * that is off. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "approvals/permissions.h"

namespace orvo::approvals {
namespace {

// Sets nine switches alike, so a test can flip one and know the rest. A switch left out here would
// keep its default in both extremes.
PermissionSettings all(bool on) {
    PermissionSettings p;
    p.filesRead = p.filesWrite = p.shell = p.web = on;
    p.apps = p.computerControl = p.screen = p.vault = p.email = on;
    return p;
}

TEST(RequiredPermission, EachGuardedToolNamesItsSwitch) {
    struct Case {
        char const* tool;
        char const* label;
    } const cases[] = {
        {"ui_action", "Controlling mouse & keyboard"}, {"mouse_move", "Controlling mouse & keyboard"},
        {"mouse_click", "Controlling mouse & keyboard"}, {"drag", "Controlling mouse & keyboard"},
        {"scroll", "Controlling mouse & keyboard"},    {"type_text", "Controlling mouse & keyboard"},
        {"press_keys", "Controlling mouse & keyboard"}, {"list_windows", "Controlling mouse & keyboard"},
        {"focus_window", "Controlling mouse & keyboard"}, {"screenshot", "Seeing the screen"},
        {"ui_tree", "Seeing the screen"},               {"open_url", "Opening apps & websites"},
        {"open_app", "Opening apps & websites"},        {"list_apps", "Opening apps & websites"},
        {"open_path", "Opening apps & websites"},       {"play_youtube", "Opening apps & websites"},
        {"vault_list", "Vault access"},                 {"vault_get_secret", "Vault access"},
        {"email_recent", "Reading email"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.tool);
        auto off = required_permission(all(false), c.tool);
        // ASSERT rather than EXPECT, because the next lines dereference the optional and an empty
        // one must end the test first.
        ASSERT_TRUE(off.has_value());
        EXPECT_EQ(off->label, c.label);
        EXPECT_FALSE(off->enabled);
        auto on = required_permission(all(true), c.tool);
        ASSERT_TRUE(on.has_value());
        EXPECT_TRUE(on->enabled);
    }
}

TEST(RequiredPermission, ReadsOnlyItsOwnSwitch) {
    auto p = all(true);
    // With one switch off among eight that are on, a lookup that read a neighbour or combined
    // several would fail one of the two checks.
    p.screen = false;
    EXPECT_FALSE(required_permission(p, "screenshot")->enabled);
    EXPECT_TRUE(required_permission(p, "mouse_click")->enabled);
    // The file and shell switches guard no desktop tool.
    auto q = all(false);
    q.apps = true;
    EXPECT_TRUE(required_permission(q, "open_path")->enabled);
}

TEST(RequiredPermission, UnguardedAndUnknownToolsNeedNothing) {
    for (char const* tool : {"get_context", "project_delete", "automation_run", "notify", "list_devices",
                             "list_monitors", "wait", "Screenshot", "screenshot ", "mcp__mivor__screenshot", ""}) {
        // Names match exactly: a capital S, a trailing space or the mcp__mivor__ prefix gives no
        // permission at all, so a caller holding the prefixed name has to strip it first.
        SCOPED_TRACE(tool);
        EXPECT_FALSE(required_permission(all(false), tool).has_value());
    }
}

TEST(IsSystemOpTool, ExactlyTheComputerControlTools) {
    // This set can't be derived from the guarded one: wait and list_monitors belong here without a
    // switch, while open_path and play_youtube have a switch but don't belong.
    for (char const* tool : {"drag", "wait", "scroll", "ui_tree", "open_url", "open_app", "list_apps", "ui_action",
                             "type_text", "screenshot", "mouse_move", "press_keys", "mouse_click", "list_windows",
                             "focus_window", "list_monitors"})
        EXPECT_TRUE(is_system_op_tool(tool)) << tool;
    for (char const* tool : {"open_path", "play_youtube", "email_recent", "get_context", "list_devices", "notify",
                             "Wait", "mcp__mivor__wait", ""})
        EXPECT_FALSE(is_system_op_tool(tool)) << tool;
}

TEST(PermissionOffText, UsesTypographicQuotesAndArrows) {
    EXPECT_EQ(permission_off_text("Seeing the screen"),
              "\u201CSeeing the screen\u201D is turned off in Orvo \u2192 Settings \u2192 Permissions. Ask the owner "
              "to enable it if they want this.");
}

}  // namespace
}  // namespace orvo::approvals
