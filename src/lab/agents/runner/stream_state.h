// What one attempt's Claude Code stream has told so far (StreamState), the actions a line asks for
// (StreamAction), and the handling of the stream's init event: the session facts, the subscription check and
// the lab tool server check.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "claude/protocol.h"
#include "lab/agents/runner/env.h"

namespace orvo::lab::runner {

struct AssistantError {
    std::string text;
    std::optional<std::string> code;
};

struct RateLimitNote {
    std::string message;
    std::optional<std::chrono::system_clock::time_point> resets_at;
};

struct StreamState {
    explicit StreamState(UsageMode mode) : usage_mode(mode) {}

    std::optional<std::string> session_id;
    std::optional<std::string> model;
    std::optional<std::string> api_key_source;
    std::optional<nlohmann::json> mcp_servers;
    std::vector<std::string> tools;
    std::optional<std::string> api_key_mismatch;
    std::optional<std::string> fatal_error;
    std::optional<claude::protocol::Result> result;
    std::optional<AssistantError> last_assistant_error;
    std::optional<RateLimitNote> rate_limit;
    std::map<std::string, std::string> pending_tool_uses;
    std::map<std::string, std::string> known_tool_uses;
    UsageMode usage_mode = 0;
};

namespace action {
struct InitRecorded {};
struct ApiKeyMismatch {
    std::string source;
};
struct RunError {
    std::string text;
};
struct AgentText {
    std::string text;
};
struct ToolCall {
    std::string id;
    std::string name;
    nlohmann::json input;
};
struct ToolResult {
    std::string name;
    bool is_error = false;
    std::string preview;
};
struct PermissionRequest {
    std::string request_id;
    std::string tool_name;
    nlohmann::json input;
};
struct UnsupportedControl {
    std::string request_id;
};
struct RateLimited {};
struct RateLimitWarning {
    std::string text;
};
struct ApiRetry {
    std::string text;
};
struct ResultReceived {};
}  // namespace action

using StreamAction =
    std::variant<action::InitRecorded, action::ApiKeyMismatch, action::RunError, action::AgentText, action::ToolCall,
                 action::ToolResult, action::PermissionRequest, action::UnsupportedControl, action::RateLimited,
                 action::RateLimitWarning, action::ApiRetry, action::ResultReceived>;

// Written where a value is missing.
std::string_view unknown_text();

// Takes the init event's facts into the state; [InitRecorded], then ApiKeyMismatch or RunError when the run
// must stop.
std::vector<StreamAction> on_init_event(StreamState& state, nlohmann::json const& init);

// The actions of one output line, the state updated on the way; nothing for a blank, non-object or broken line.
std::vector<StreamAction> line_actions(StreamState& state, std::string_view line);

// " (resets 2025-01-02 03:04 UTC)" for a "resetsAt" in seconds or milliseconds since 1970; none otherwise.
std::optional<std::chrono::system_clock::time_point> reset_time(nlohmann::json const& resets_at);
std::string resets_text(std::optional<std::chrono::system_clock::time_point> when);

// The lab's answer to a permission prompt: allowed, or denied with the reason the agent is told.
struct PermissionDecision {
    bool allow = false;
    std::string reason;
};
PermissionDecision permission_decision(std::string_view tool, std::vector<std::string> const& profiles,
                                       bool web_allowed);

}  // namespace orvo::lab::runner
