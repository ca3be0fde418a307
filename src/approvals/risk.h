// How risky a tool call is: a pure function of the tool name and its input, with the two text checks behind
// the high level (dangerous shell commands, sensitive file paths). Every check is linear in its text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "approvals/request.h"

namespace orvo::approvals {

ApprovalRisk risk_of(std::string_view tool_name, nlohmann::json const& input);

bool is_dangerous_command(std::string_view text);
bool is_sensitive_path(std::string_view text);

// Every "/" made "\", then Unicode lower case.
std::string normalize_path(std::string_view text);
// The lower-cased text split at white space and at " & ' ( ) ; ` { | }; no empty tokens.
std::vector<std::string> command_tokens(std::string_view text);
// True when an element is an object whose `type` is "askMivor", "emailBriefing" or "launchApp".
bool has_powerful_action(nlohmann::json const& actions);

}  // namespace orvo::approvals
