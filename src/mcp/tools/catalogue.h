// The 43 desktop tools offered on the tool route: names, titles, descriptions and input schemas, always
// the same list whatever the settings; and the name check of every tool call.
#pragma once

#include <array>
#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvo::mcp::tools {

inline constexpr std::array<std::string_view, 43> TOOL_NAMES{
    "get_context",    "projects_list",      "project_get",        "project_add_task",   "project_complete_task",
    "project_add_note", "project_remember", "project_create",     "project_update",     "project_links",
    "project_quick_actions", "project_edit_task", "project_edit_memory", "project_delete", "automations_list",
    "automation_create", "automation_set_enabled", "automation_update", "automation_delete", "automation_run",
    "vault_list",     "vault_get_secret",   "email_recent",       "open_url",           "open_app",
    "list_apps",      "open_path",          "play_youtube",       "notify",             "list_devices",
    "list_monitors",  "screenshot",         "ui_tree",            "ui_action",          "mouse_move",
    "mouse_click",    "drag",               "scroll",             "type_text",          "press_keys",
    "list_windows",   "focus_window",       "wait",
};

inline constexpr std::string_view COORDINATE_NOTE =
    "x/y are pixels in the latest screenshot of the target monitor \u2014 Orvo maps them to real screen pixels. On "
    "a multi-monitor PC, screenshot the monitor you mean and set `monitor` to that number. Pass physical=true to "
    "give raw virtual-screen pixels instead.";

// A new array of the 43 tool records in catalogue order.
nlohmann::json list_tools();
// The input schema of the named tool as list_tools gives it, built once; null for a name not in TOOL_NAMES.
nlohmann::json const* input_schema(std::string_view name);
// Byte-for-byte membership in TOOL_NAMES.
bool is_known_tool(std::string_view name);

nlohmann::json tool_json(std::string_view name, std::string_view title, std::string_view description,
                         nlohmann::json input_schema, bool read_only);
nlohmann::json object_schema(nlohmann::json properties, std::initializer_list<std::string_view> required);
nlohmann::json trigger_schema();
nlohmann::json action_schema();
nlohmann::json device_property();
nlohmann::json monitor_property();
nlohmann::json screenshot_after_property();
nlohmann::json physical_property();

}  // namespace orvo::mcp::tools
