// The five tools that open things for the owner: links, applications, the application list, local files
// and folders, and videos. They run on the blocking pool, as the dispatcher's plain tools do.
#pragma once

#include <nlohmann/json.hpp>

#include "mcp/tools/arguments.h"

namespace orvo {
class App;
}

namespace orvo::mcp::tools {

ToolAnswer open_url(App& app, nlohmann::json const& args);
ToolAnswer open_app(App& app, nlohmann::json const& args);
ToolAnswer list_apps(App& app, nlohmann::json const& args);
ToolAnswer open_path(App& app, nlohmann::json const& args);
ToolAnswer play_youtube(App& app, nlohmann::json const& args);

// At most this many names reach the agent; the count says how many there are.
inline constexpr std::size_t listed_app_names = 60;
// {"total", "apps": [{"name"}…]} of an application list answer.
nlohmann::json app_names_answer(nlohmann::json const& listed);

}  // namespace orvo::mcp::tools
