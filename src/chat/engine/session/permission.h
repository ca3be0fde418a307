// Where a permission prompt that the settings allow goes: the owner's approval. Until Orvo can show an approval,
// the prompt is declined with a sentence saying so, so no tool runs without the owner's consent.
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

inline constexpr char const* no_approval_text =
    "Orvo could not ask the owner to approve this action, so it was declined.";

// Answers the prompt exactly once on the session's input.
void handle_permission_prompt(EngineShared& shared, SessionPtr const& session, PermissionPrompt prompt);

}  // namespace orvo::chat::engine::session
