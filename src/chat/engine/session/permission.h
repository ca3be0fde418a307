// Where a permission prompt that the settings allow goes: the approval flow, which decides it or asks the
// owner and answers Claude Code exactly once. Also the withdrawal of a session's waiting prompts.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "chat/engine/session/state.h"

namespace orvo::chat::engine::session {

struct PermissionPrompt {
    std::string request_id;   // the control request's id
    std::string tool_use_id;  // may be empty
    std::string tool_name;
    nlohmann::json input;     // as received
};

// Marks the tool block pending, records the prompt in the session's map and starts the approval task.
void handle_permission_prompt(std::shared_ptr<EngineShared> const& shared, SessionPtr const& session,
                              PermissionPrompt prompt);

// Empties the session's pending-permission map and withdraws each of its approvals.
void cancel_pending_permissions(EngineShared& shared, ChatSession& session);

}  // namespace orvo::chat::engine::session
