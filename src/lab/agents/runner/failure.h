// Reading a failed Claude Code turn: whether its result is a failure, the facts taken from it, a missing
// conversation, and the sorting of a failure text into a kind; and the activity event of an attempt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "claude/protocol.h"
#include "lab/agents/runner/types.h"
#include "lab/store/events.h"

namespace orvo::lab::runner {

enum class FailureKind { RateLimit, Auth, Billing, ModelUnavailable, Overloaded, PromptTooLong, Other };

struct FailureInfo {
    std::optional<std::int64_t> api_error_status;
    std::string text;
    std::optional<std::string> terminal_reason;
};

// The result when it counts as a failure: an error whose terminal reason does not begin with "aborted".
std::optional<claude::protocol::Result> failed_result(std::optional<claude::protocol::Result> const& result);
FailureInfo failure_info(claude::protocol::Result const& result);
// "No conversation found" in one of its errors, else in its result text.
bool is_missing_conversation(claude::protocol::Result const& result);
FailureKind classify_failure(std::string_view text, std::optional<std::string_view> code,
                             std::optional<std::int64_t> status, std::optional<std::string_view> terminal_reason);

// An info event of `kind` stamped with the attempt's session, task and agent.
events::NewEvent attempt_event(AttemptSpec const& spec, std::string kind, std::string title);

}  // namespace orvo::lab::runner
