// The thirteen project tools: reading the owner's projects and changing them through the project store.
#pragma once

#include <nlohmann/json.hpp>

#include "mcp/tools/arguments.h"

namespace orvo {
// Declared only by name: the functions take it by reference, so including this header does not
// pull in the application's full definition.
class App;
}

namespace orvo::mcp::tools {

// This signature is shared by all the tools here, so a single function-pointer type can hold any
// of them. The arguments arrive as const JSON, while App is passed non-const because some tools
// change the projects.
ToolAnswer projects_list(App& app, nlohmann::json const& args);
ToolAnswer project_get(App& app, nlohmann::json const& args);
ToolAnswer project_add_task(App& app, nlohmann::json const& args);
ToolAnswer project_complete_task(App& app, nlohmann::json const& args);
ToolAnswer project_add_note(App& app, nlohmann::json const& args);
ToolAnswer project_remember(App& app, nlohmann::json const& args);
ToolAnswer project_create(App& app, nlohmann::json const& args);
ToolAnswer project_update(App& app, nlohmann::json const& args);
ToolAnswer project_links(App& app, nlohmann::json const& args);
ToolAnswer project_quick_actions(App& app, nlohmann::json const& args);
ToolAnswer project_edit_task(App& app, nlohmann::json const& args);
ToolAnswer project_edit_memory(App& app, nlohmann::json const& args);
ToolAnswer project_delete(App& app, nlohmann::json const& args);

}  // namespace orvo::mcp::tools
