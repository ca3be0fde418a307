// The context, vault, e-mail account and notification tools.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcp/tools/arguments.h"

namespace orvo {
class App;
}

namespace orvo::mcp::tools {

ToolAnswer get_context(App& app, nlohmann::json const& args);
ToolAnswer vault_list(App& app, nlohmann::json const& args);
ToolAnswer vault_get_secret(App& app, nlohmann::json const& args);
ToolAnswer notify(App& app, nlohmann::json const& args);
// Chooses and checks the mail account and waits for the mail reader's fetch.
boost::asio::awaitable<ToolAnswer> email_recent(App& app, nlohmann::json args);

}  // namespace orvo::mcp::tools
