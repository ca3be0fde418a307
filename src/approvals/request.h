// A tool call waiting for the owner (`ApprovalRequest`), the owner's answer (`ApprovalDecision`), the risk
// shown with it, and their JSON forms as the UI and the approval commands use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orvo::approvals {

enum class ApprovalRisk : std::uint8_t { Low, Medium, High };
enum class ApprovalDecision : std::uint8_t { Allow, AllowSession, Deny };

struct ApprovalRequest {
    std::string id;         // UUID version 4, lower-case hyphenated
    std::string tool_name;  // as Claude Code sent it
    std::string title;
    std::string detail;  // may be empty or several lines
    nlohmann::json input;
    ApprovalRisk risk = ApprovalRisk::Medium;
    std::optional<std::string> conversation_id;
    std::string created_at;  // RFC 3339, UTC
};

// "low", "medium", "high".
std::string_view to_word(ApprovalRisk risk);

// The compact object with the keys id, toolName, title, detail, input, risk, conversationId, createdAt in
// this order; a missing conversation is null.
nlohmann::ordered_json to_json(ApprovalRequest const& request);

// "allow", "allowSession" or "deny", or an object whose only key is one of them with a null value.
// Anything else is refused with a text that says what was expected.
Result<ApprovalDecision> read_decision(nlohmann::json const& value);

}  // namespace orvo::approvals
