// The automation tools: the agent reads and changes the owner's automations through the automation store
// and runs one now. Their own argument checks come first; the store's validation then decides what is kept.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "automations/model.h"
#include "mcp/tools/arguments.h"

namespace orvo {
class App;
}

namespace orvo::mcp::tools {

ToolAnswer automations_list(App& app, nlohmann::json const& args);
ToolAnswer automation_create(App& app, nlohmann::json const& args);
ToolAnswer automation_set_enabled(App& app, nlohmann::json const& args);
ToolAnswer automation_update(App& app, nlohmann::json const& args);
ToolAnswer automation_delete(App& app, nlohmann::json const& args);
// Waits for the whole run; a run whose actions failed is an answer with "ok": false, not a failed call.
boost::asio::awaitable<ToolAnswer> automation_run(App& app, nlohmann::json args);

// The reading shared by create and update, every check in its order: an automation with empty id and time
// stamps and without runs or template, or the first problem's text.
ToolValue<automations::Automation> parse_automation_input(App& app, nlohmann::json const& args);

// The tools' JSON forms: all eleven fields of an automation (absent ones null), a trigger, the actions.
nlohmann::json automation_to_value(automations::Automation const& automation);
nlohmann::json trigger_to_value(automations::Trigger const& trigger);
nlohmann::json actions_to_value(std::vector<automations::Action> const& actions);

}  // namespace orvo::mcp::tools
