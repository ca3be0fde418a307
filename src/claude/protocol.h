// The stream-JSON lines spoken with Claude Code children: output lines parsed into `StreamEvent`s, the input lines
// Orvo writes (user turns, permission answers, control errors), the line framing, and the shared text helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvo::claude::protocol {

using Json = nlohmann::json;

struct SystemInit {
    std::string session_id;
    std::optional<std::string> model;
    std::optional<std::string> apiKeySource;
};
struct System {
    std::string subtype;
    Json raw;
};
struct Stream {
    std::optional<std::string> parent_tool_use_id;
    Json event;
};
struct Assistant {
    std::optional<std::string> parent_tool_use_id;
    std::optional<std::string> uuid;  // the message's place in Claude Code's session record
    std::optional<std::string> error;
    Json message;
    bool api_error = false;
};
struct User {
    std::optional<std::string> parent_tool_use_id;
    Json message;
};
struct Result {
    std::optional<double> total_cost_usd;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::uint64_t> api_error_status;
    std::string subtype;
    std::vector<std::string> errors;
    std::optional<std::string> result;
    std::optional<std::string> terminal_reason;
    std::optional<std::string> session_id;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    bool is_error = false;
};
struct ControlRequest {
    std::string request_id;
    Json request;
};
struct ControlCancel {
    std::string request_id;
};
struct ControlResponse {
    Json raw;
};
struct RateLimit {
    Json rate_limit_info;
};
struct Other {
    std::string type;
};

using StreamEvent = std::variant<SystemInit, System, Stream, Assistant, User, Result, ControlRequest, ControlCancel,
                                 ControlResponse, RateLimit, Other>;

// Never fails: missing or mistyped members take their defaults. Takes the line by value so a caller that is done
// with it can move it in and the big members (messages, events) are moved rather than copied.
StreamEvent parse_line(Json line);

// The framing of the child's output: trims the line and parses it when it is an object's text; blank lines, lines
// not beginning with "{" and invalid JSON give nothing and are skipped without a message.
std::optional<Json> parse_frame(std::string_view line);

// Input lines, each compact JSON with sorted keys and ending in "\n".
std::string user_message_line(std::string_view uuid, std::vector<Json> content);
std::string control_error_line(std::string_view request_id);
std::string permission_deny_line(std::string_view request_id, std::string_view message);
std::string permission_allow_line(std::string_view request_id, Json input);
// The interrupt request a chat session sends; `request_id` is "int-" and a fresh UUID, chosen by the caller.
std::string interrupt_line(std::string_view request_id);
// The initialize request of the market-data server check.
std::string initialize_line();

// The display text of a message or tool-result content, cut to `limit` characters plus "…".
std::string content_text(Json const& content, std::size_t limit);
// The "text" members of the elements of a content array that have one, in order.
std::vector<std::string_view> text_blocks(Json const& blocks);
std::optional<std::string> result_error_text(Result const& result);
std::optional<std::string> terminal_reason_text(std::string_view code);

}  // namespace orvo::claude::protocol
