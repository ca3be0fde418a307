/*
 * Reads the child's output line by line, updates a StreamState and returns the actions its caller
 * has to carry out. line_actions parses a line and hands it to the handler for its type; the start
 * message goes to on_init_event, which checks the key source and the lab tool server. Tool names
 * are remembered by id, so that a later result can be matched to its call. What the handlers leave
 * in the state, such as errors, limits and the result, is what the outcome is later classified
 * from. permission_decision stands apart and uses only its arguments.
 */
#include "lab/agents/runner/stream_state.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "common/unicode.h"
#include "lab/agents/runner/types.h"

namespace orvo::lab::runner {
namespace {

using Json = nlohmann::json;
namespace protocol = claude::protocol;


// A missing key and a value of another type both give none, so callers can read unchecked input
// without a type error.
std::optional<std::string> string_member(Json const& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::string count_text(Json const& object, std::string_view key) {
    auto found = object.find(key);
    // A missing, fractional or negative count is shown as "0": 3 gives "3", while -1 and 2.5 give
    // "0".
    if (found == object.end() || !found->is_number_integer() || found->get<std::int64_t>() < 0)
        return "0";
    return found->dump();
}

// The display text of a tool result's content.
std::string result_preview(Json const& content) {
    std::string text;
    if (content.is_string()) {
        text = content.get<std::string>();
    } else if (content.is_array()) {
        bool first = true;
        for (auto const& item : content) {
            std::optional<std::string> piece;
            if (item.is_string())
                piece = item.get<std::string>();
            else if (item.is_object())
                piece = string_member(item, "text");
            if (!piece)
                continue;
            // The line break goes before each piece but the first, and items without text are
            // skipped before it. A text "a", an image and a text "b" therefore give two lines with
            // no blank one between.
            text += (first ? "" : "\n") + *piece;
            first = false;
        }
    } else if (!content.is_null()) {
        // Invalid UTF-8 is replaced, because a strict dump would throw on it.
        text = content.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    // Trimmed before it is cut, so blank space at the start uses up none of the 1000.
    return unicode::clip(unicode::trim_view(text), 1000);
}

void assistant_actions(StreamState& state, protocol::Assistant const& message, std::vector<StreamAction>& out) {
    // Messages with a parent tool use are left out, here and in user_actions, so neither their
    // calls nor their errors reach the state.
    if (message.parent_tool_use_id)
        return;
    auto const& content = message.message.is_object() ? message.message.value("content", Json::array()) : Json::array();
    // An error message yields no actions. Its first text block and its code, if it has one, are
    // kept in the state, where a later error replaces them.
    if (message.error || message.api_error) {
        std::string text;
        if (content.is_array())
            for (auto const& block : content)
                if (block.is_object())
                    if (auto t = string_member(block, "text")) {
                        text = *t;
                        break;
                    }
        state.last_assistant_error = AssistantError{std::move(text), message.error};
        return;
    }
    if (!content.is_array())
        return;
    for (auto const& block : content) {
        if (!block.is_object())
            continue;
        auto type = string_member(block, "type");
        if (type == "tool_use") {
            auto id = string_member(block, "id").value_or("");
            auto name = string_member(block, "name").value_or("");
            // The pending entry goes when the result arrives or the turn ends; the known entry
            // stays, so that the name can still be found afterwards.
            state.pending_tool_uses[id] = name;
            state.known_tool_uses[id] = name;
            out.push_back(action::ToolCall{id, name, block.value("input", Json())});
        } else if (type == "text") {
            auto text = string_member(block, "text").value_or("");
            auto trimmed = unicode::trim_view(text);
            if (!trimmed.empty())
                out.push_back(action::AgentText{std::string(trimmed)});
        }
    }
}

void user_actions(StreamState& state, protocol::User const& message, std::vector<StreamAction>& out) {
    if (message.parent_tool_use_id || !message.message.is_object())
        return;
    auto content = message.message.find("content");
    if (content == message.message.end() || !content->is_array())
        return;
    for (auto const& block : *content) {
        if (!block.is_object() || string_member(block, "type") != "tool_result")
            continue;
        auto id = string_member(block, "tool_use_id").value_or("");
        state.pending_tool_uses.erase(id);
        auto known = state.known_tool_uses.find(id);
        action::ToolResult result;
        // A result whose call was never seen is still reported, with an empty name.
        result.name = known == state.known_tool_uses.end() ? std::string() : known->second;
        auto is_error = block.find("is_error");
        // Only a JSON true counts as an error; a missing field or the string "true" does not.
        result.is_error = is_error != block.end() && is_error->is_boolean() && is_error->get<bool>();
        auto body = block.find("content");
        result.preview = result_preview(body == block.end() ? Json() : *body);
        out.push_back(std::move(result));
    }
}

void rate_limit_actions(StreamState& state, Json const& info, std::vector<StreamAction>& out) {
    Json none = Json::object();
    // Anything but an object is read as an empty one, which gives the status "allowed" and so no
    // action.
    auto const& fields = info.is_object() ? info : none;
    auto status = string_member(fields, "status").value_or("allowed");
    auto type = string_member(fields, "rateLimitType").value_or("usage");
    // Makes the type readable in a message: "seven_day" becomes "seven day".
    std::replace(type.begin(), type.end(), '_', ' ');
    auto overage = fields.find("isUsingOverage");
    bool using_overage = overage != fields.end() && overage->is_boolean() && overage->get<bool>();
    auto resets_at = fields.find("resetsAt");
    auto when = resets_at == fields.end() ? std::nullopt : reset_time(*resets_at);
    auto resets = resets_text(when);
    // Paid overage is tested before the status, since a status of "allowed" would otherwise pass
    // without any action. A plain "allowed" does nothing, and no branch clears a note set earlier.
    if (using_overage) {
        state.rate_limit = RateLimitNote{
            fmt::format("Your Claude plan's included {} usage is used up and Claude Code would continue on paid "
                        "extra usage; Orvo never uses that silently, so research waits{}.",
                        type, resets),
            when};
        out.push_back(action::RateLimited{});
    } else if (status == "allowed") {
    } else if (status == "allowed_warning") {
        out.push_back(action::RateLimitWarning{fmt::format("Claude {} usage is close to its limit{}.", type, resets)});
    } else {
        // Any status other than the two allowed ones lands here, so an unknown word is treated as
        // a reached limit.
        state.rate_limit =
            RateLimitNote{fmt::format("Claude {} usage limit reached (status {}){}.", type, status, resets), when};
        out.push_back(action::RateLimited{});
    }
}

}  // namespace

std::string_view unknown_text() { return "?"; }

std::vector<StreamAction> on_init_event(StreamState& state, Json const& init) {
    state.session_id = string_member(init, "session_id");
    state.model = string_member(init, "model");
    state.api_key_source = string_member(init, "apiKeySource");
    auto servers = init.find("mcp_servers");
    state.mcp_servers = servers == init.end() ? std::nullopt : std::optional<Json>(*servers);
    // A second start message replaces the tool list instead of adding to it.
    state.tools.clear();
    if (auto tools = init.find("tools"); tools != init.end() && tools->is_array())
        for (auto const& tool : *tools)
            if (tool.is_string())
                state.tools.push_back(tool.get<std::string>());

    // Comes first in the list whatever the checks below find, so a start that fails them is
    // recorded too.
    std::vector<StreamAction> actions{action::InitRecorded{}};
    // Only subscription mode checks the key source, and a missing one counts as "none". Any other
    // source returns at once, without the server check, so no fatal error is set beside the
    // mismatch.
    if (state.usage_mode == 0) {
        auto source = state.api_key_source.value_or("none");
        if (source != "none") {
            state.api_key_mismatch = source;
            actions.push_back(action::ApiKeyMismatch{source});
            return actions;
        }
    }
    if (state.mcp_servers && state.mcp_servers->is_array()) {
        for (auto const& server : *state.mcp_servers) {
            if (!server.is_object() || string_member(server, "name") != "lab")
                continue;
            auto status = server.find("status");
            if (status != server.end() && status->is_string()) {
                auto const& text = status->get_ref<std::string const&>();
                // Only these two states are fatal. Any other text, such as "pending", lets the run
                // go on.
                if (text != "needs-auth" && text != "failed")
                    return actions;
                auto error = fmt::format("The lab tool server did not connect (status {}).", text);
                state.fatal_error = error;
                actions.push_back(action::RunError{std::move(error)});
                return actions;
            }
            // A lab entry without a text status is treated like a missing server, and entries
            // after it are not looked at.
            break;
        }
    }
    // Also reached when the server list is absent or not an array.
    std::string missing = "The lab tool server is missing from the run.";
    state.fatal_error = missing;
    actions.push_back(action::RunError{std::move(missing)});
    return actions;
}

std::optional<std::chrono::system_clock::time_point> reset_time(Json const& resets_at) {
    if (!resets_at.is_number())
        return std::nullopt;
    auto value = resets_at.get<double>();
    if (!std::isfinite(value) || value <= 0)
        return std::nullopt;
    // Accepts seconds and milliseconds and tells them apart by size: 1700000000 is multiplied by
    // 1000, while 1700000000000 is taken as it is. Read as milliseconds, the threshold lies in
    // 1973, so current times in either unit fall on the right side.
    double ms = value > 1e11 ? value : value * 1000.0;
    // The clock counts finer than milliseconds and ends in the year 2262: a time past it is no time.
    constexpr auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::duration::max()).count();
    // Compared as a double before the cast, because converting a value too large for the integer
    // is undefined and the finer clock ticks would overflow.
    if (ms >= static_cast<double>(limit))
        return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::milliseconds(static_cast<std::int64_t>(ms))));
}

// The text starts with its own space and is empty without a time, so callers can put it straight
// before a full stop. 1700000000 seconds gives " (resets 2023-11-14 22:13 UTC)".
std::string resets_text(std::optional<std::chrono::system_clock::time_point> when) {
    if (!when)
        return {};
    auto seconds = std::chrono::system_clock::to_time_t(*when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M UTC", &parts);
    return fmt::format(" (resets {})", buffer);
}

std::vector<StreamAction> line_actions(StreamState& state, std::string_view line) {
    auto value = protocol::parse_frame(line);
    // A line that is not a JSON object is skipped without an action or an error.
    if (!value || !value->is_object())
        return {};
    // The start message is handled from the raw JSON, before parse_line takes the value over.
    if (string_member(*value, "type") == "system" && string_member(*value, "subtype") == "init")
        return on_init_event(state, *value);

    std::vector<StreamAction> out;
    auto event = protocol::parse_line(std::move(*value));
    if (auto* system = std::get_if<protocol::System>(&event)) {
        if (system->subtype == "api_retry") {
            auto const& raw = system->raw;
            auto status = raw.is_object() ? raw.find("error_status") : raw.end();
            // A missing status shows as "?", a present one as its JSON. Attempt 2 of 10 with
            // status 529 reads "Claude API retry 2/10 (status 529)".
            auto status_text = !raw.is_object() || status == raw.end()
                                   ? std::string(unknown_text())
                                   : status->dump(-1, ' ', false, Json::error_handler_t::replace);
            auto attempts = raw.is_object() ? count_text(raw, "attempt") : "0";
            auto max = raw.is_object() ? count_text(raw, "max_retries") : "0";
            out.push_back(action::ApiRetry{fmt::format("Claude API retry {}/{} (status {})", attempts, max, status_text)});
        }
    } else if (auto* assistant = std::get_if<protocol::Assistant>(&event)) {
        assistant_actions(state, *assistant, out);
    } else if (auto* user = std::get_if<protocol::User>(&event)) {
        user_actions(state, *user, out);
    } else if (auto* result = std::get_if<protocol::Result>(&event)) {
        // The id from the start message is kept; the result only fills a gap. This has to happen
        // before the result is moved into the state.
        if (!state.session_id && result->session_id)
            state.session_id = result->session_id;
        state.result = std::move(*result);
        // The turn is over, so calls still without a result are no longer waited for.
        state.pending_tool_uses.clear();
        out.push_back(action::ResultReceived{});
    } else if (auto* request = std::get_if<protocol::ControlRequest>(&event)) {
        auto const& body = request->request;
        if (body.is_object() && string_member(body, "subtype") == "can_use_tool") {
            auto input = body.find("input");
            out.push_back(action::PermissionRequest{request->request_id, string_member(body, "tool_name").value_or(""),
                                                    input == body.end() ? Json::object() : *input});
        } else {
            // Passes on the id, without which the caller could not answer the request.
            out.push_back(action::UnsupportedControl{request->request_id});
        }
    } else if (auto* limit = std::get_if<protocol::RateLimit>(&event)) {
        rate_limit_actions(state, limit->rate_limit_info, out);
    }
    return out;
}

// Permits by name and refuses whatever no rule covers, so a tool added later stays refused until
// it gets a rule here. Each refusal carries a reason in plain words.
PermissionDecision permission_decision(std::string_view tool, std::vector<std::string> const& profiles,
                                       bool web_allowed) {
    auto has = [&](std::string_view profile) {
        return std::find(profiles.begin(), profiles.end(), profile) != profiles.end();
    };
    if (tool.starts_with(lab_prefix))
        return {true, {}};
    if (tool == "WebFetch" || tool == "WebSearch") {
        // The role is checked before the setting, so an agent without the profile gets the role as
        // the reason even when the web is off.
        if (!has("web"))
            return {false, fmt::format("{} is not part of your role; work with the lab tools.", tool)};
        if (web_allowed)
            return {true, {}};
        return {false, fmt::format("{} is turned off in the lab settings for this run; work with the lab tools.", tool)};
    }
    if (tool.starts_with(massive_prefix)) {
        auto rest = unicode::lower_ascii(tool.substr(massive_prefix.size()));
        // Tested before the profile, so that the data profile does not open the sign-in tools. The
        // rest of the name is lowercased first, so "Authenticate" is caught too.
        if (rest.find("authenticate") != std::string::npos)
            return {false, "Massive authentication tools are never used by agents; the owner signs in to Massive in "
                           "Data Sources."};
        if (has("data"))
            return {true, {}};
        return {false, "Massive MCP tools are only for roles with data access; use the lab tools."};
    }
    return {false, fmt::format("{} is not available to lab agents (no shell, files or other tools); use the lab "
                               "tools (mcp__lab__\u2026).",
                               tool)};
}

}  // namespace orvo::lab::runner
