/*
 * Translates between lines of JSON text and typed events. Incoming text goes through parse_frame,
 * which yields a JSON value or nothing, and then parse_line, which picks the event by the "type"
 * member and moves large parts out of the line instead of copying them. Outgoing messages are
 * composed as JSON and rendered by one shared helper. Event members that are missing or of an
 * unexpected type mostly become defaults or empty optionals, so an unfamiliar line does not stop
 * the stream. The remaining functions turn content and results into readable text.
 */
#include "claude/protocol.h"

#include <array>

#include "common/json_parse.h"
#include "common/unicode.h"

namespace orvo::claude::protocol {
namespace {

// Members that are missing count as absent; `find` avoids the insertion `operator[]` would make.
Json const* member(Json const& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    // The pointer leads into the object, so it must not be used once that member has been taken or
    // the object moved away.
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> optional_text(Json const& object, std::string_view key) {
    auto const* m = member(object, key);
    if (m && m->is_string()) return m->get<std::string>();
    return std::nullopt;
}

std::string text_or_empty(Json const& object, std::string_view key) {
    return optional_text(object, key).value_or(std::string());
}

std::optional<std::uint64_t> count(Json const* value) {
    // Negative and fractional numbers count as absent: 1200 is accepted, -1 and 1200.0 are not.
    if (value && value->is_number_unsigned()) return value->get<std::uint64_t>();
    return std::nullopt;
}

// Moves a member out of a line that is about to be dropped; null when it is absent.
Json take(Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return nullptr;
    // The member stays behind in a moved-from state, so whatever else is needed from it must be
    // read before this call.
    return std::move(*it);
}

bool is_true(Json const* value) { return value && value->is_boolean() && value->get<bool>(); }

// A numeric id becomes its digits, so 7 turns into "7", because events and replies carry ids as
// text. Any other kind of value gives an empty id.
std::string request_id_of(Json const& line) {
    auto const* id = member(line, "request_id");
    if (!id) return {};
    if (id->is_string()) return id->get<std::string>();
    if (id->is_number()) return id->dump();
    return {};
}

std::string render(Json const& value) {
    // An indent of -1 keeps the value on a single line, which the line-based exchange needs. The
    // replace handler turns ill-formed UTF-8 into U+FFFD, where the default handler would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// A block of another type shows as its name in brackets, for example "[tool_use]". An element
// without a usable type gives an empty text, which content_text skips.
std::string block_text(Json const& element) {
    if (element.is_string()) return element.get<std::string>();
    if (!element.is_object()) return {};
    auto const* type = member(element, "type");
    if (!type || !type->is_string()) return {};
    auto const& t = type->get_ref<std::string const&>();
    if (t == "text") return text_or_empty(element, "text");
    if (t == "image") return "[image]";
    return "[" + t + "]";
}

// Reads exactly four hex digits, or gives -1 when there are too few or one is not hex: "00e9"
// gives 233, "00g9" gives -1.
int hex_value(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return -1;
    int v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        char c = s[k];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Replaces ill-formed UTF-8 and unpaired surrogate escapes ("\ud800" without its partner) by U+FFFD.
std::string mend_text(std::string_view line) {
    std::string text = unicode::to_utf8_lossy(line);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i++];
            continue;
        }
        // Both characters of a short escape are consumed together. Otherwise the second half of an
        // escaped backslash followed by "ud800" would be read as the start of a surrogate escape.
        if (text[i + 1] != 'u') {
            out.append(text, i, 2);
            i += 2;
            continue;
        }
        int unit = hex_value(text, i + 2);
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        // A pair takes twelve characters, six for each escape, and is copied whole. Requiring
        // twelve also keeps the lookups at i + 6 and i + 7 inside the text.
        if (high && i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
            int next = hex_value(text, i + 8);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(text, i, 12);
                i += 12;
                continue;
            }
        }
        // Only the six characters of the lone surrogate are replaced; whatever follows, even
        // another escape, is examined in the next round.
        if (high || low) {
            out += "\\ufffd";
            i += 6;
            continue;
        }
        // For an ordinary escape the digits follow as plain text in the next rounds. A malformed
        // one is copied unchanged, so the second parse still refuses it.
        out.append(text, i, 2);
        i += 2;
    }
    return out;
}

}  // namespace

// Takes the line by value because the events take over parts of it, or all of it.
StreamEvent parse_line(Json line) {
    if (!line.is_object()) return Other{};
    auto const* type_member = member(line, "type");
    if (!type_member || !type_member->is_string()) return Other{};
    std::string type = type_member->get<std::string>();

    if (type == "system") {
        auto subtype = member(line, "subtype");
        if (subtype && subtype->is_string() && subtype->get_ref<std::string const&>() == "init")
            return SystemInit{text_or_empty(line, "session_id"), optional_text(line, "model"),
                              optional_text(line, "apiKeySource")};
        std::string sub = text_or_empty(line, "subtype");
        // The whole line goes along, so the receiver can still read members that are not picked
        // out here.
        return System{std::move(sub), std::move(line)};
    }
    if (type == "stream_event") {
        auto parent = optional_text(line, "parent_tool_use_id");
        return Stream{std::move(parent), take(line, "event")};
    }
    if (type == "assistant") {
        Assistant a;
        a.parent_tool_use_id = optional_text(line, "parent_tool_use_id");
        a.uuid = optional_text(line, "uuid");
        a.error = optional_text(line, "error");
        // Either spelling of the flag is enough; the model name decides only when neither is true.
        // This must happen before the message is taken below, since the model name is read from
        // inside it.
        if (is_true(member(line, "isApiErrorMessage"))) a.api_error = true;
        else if (is_true(member(line, "is_api_error_message"))) a.api_error = true;
        else if (auto const* msg = member(line, "message"))
            if (auto const* model = member(*msg, "model"))
                a.api_error = model->is_string() && model->get_ref<std::string const&>() == "<synthetic>";
        a.message = take(line, "message");
        return a;
    }
    if (type == "user") {
        auto parent = optional_text(line, "parent_tool_use_id");
        return User{std::move(parent), take(line, "message")};
    }
    if (type == "result") {
        Result r;
        if (auto const* cost = member(line, "total_cost_usd"); cost && cost->is_number())
            r.total_cost_usd = cost->get<double>();
        r.duration_ms = count(member(line, "duration_ms"));
        r.api_error_status = count(member(line, "api_error_status"));
        r.subtype = text_or_empty(line, "subtype");
        if (auto const* errors = member(line, "errors"); errors && errors->is_array())
            for (auto const& e : *errors)
                if (e.is_string()) r.errors.push_back(e.get<std::string>());
        r.result = optional_text(line, "result");
        r.terminal_reason = optional_text(line, "terminal_reason");
        r.session_id = optional_text(line, "session_id");
        if (auto const* usage = member(line, "usage")) {
            // Cached prompt tokens count as input too: 10 plain, 200 written to the cache and 3000
            // read from it give 3210. A missing count adds nothing.
            for (auto key : {"input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"})
                r.input_tokens += count(member(*usage, key)).value_or(0);
            r.output_tokens = count(member(*usage, "output_tokens")).value_or(0);
        }
        r.is_error = is_true(member(line, "is_error"));
        return r;
    }
    if (type == "control_request") {
        auto id = request_id_of(line);
        return ControlRequest{std::move(id), take(line, "request")};
    }
    if (type == "control_cancel_request") return ControlCancel{request_id_of(line)};
    if (type == "control_response") return ControlResponse{std::move(line)};
    if (type == "rate_limit_event") return RateLimit{take(line, "rate_limit_info")};
    // An unknown type is passed on by name, whereas a line without a usable type gave an empty
    // Other above.
    return Other{std::move(type)};
}

std::optional<Json> parse_frame(std::string_view line) {
    line = unicode::trim_view(line);
    // Plain text and JSON arrays end here without being parsed, since each message is an object.
    if (line.empty() || line.front() != '{') return std::nullopt;
    Json value = json_parse::parse_or_discard<Json>(line);
    if (!value.is_discarded()) return value;
    // A tool result cut inside a character reaches us as invalid UTF-8 or as a lone surrogate escape, which the
    // parser refuses; dropping such a line could lose the result that ends a turn, so it is mended and tried again.
    auto mended = mend_text(line);
    // Unchanged text would only fail in the same way again.
    if (mended == line) return std::nullopt;
    value = json_parse::parse_or_discard<Json>(mended);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::string user_message_line(std::string_view uuid, std::vector<Json> content) {
    Json line = Json::object();
    line["client_composed"] = true;
    line["message"] = Json{{"content", Json(std::move(content))}, {"role", "user"}};
    line["parent_tool_use_id"] = nullptr;
    line["type"] = "user";
    line["uuid"] = std::string(uuid);
    return render(line);
}

std::string control_error_line(std::string_view request_id) {
    return render(Json{{"response",
                        {{"error", "unsupported control request"}, {"request_id", std::string(request_id)},
                         {"subtype", "error"}}},
                       {"type", "control_response"}});
}

// A denial still has the subtype "success": that member says the request was answered, while
// "behavior" carries the decision. Compare control_error_line, which reports that the request
// could not be handled at all.
std::string permission_deny_line(std::string_view request_id, std::string_view message) {
    Json answer{{"behavior", "deny"}, {"interrupt", false}, {"message", std::string(message)}};
    return render(Json{{"response", {{"request_id", std::string(request_id)}, {"response", std::move(answer)},
                                     {"subtype", "success"}}},
                       {"type", "control_response"}});
}

std::string permission_allow_line(std::string_view request_id, Json input) {
    Json answer = Json::object();
    answer["behavior"] = "allow";
    // The input goes back with the approval, moved rather than copied because it can be large.
    answer["updatedInput"] = std::move(input);
    return render(Json{{"response", {{"request_id", std::string(request_id)}, {"response", std::move(answer)},
                                     {"subtype", "success"}}},
                       {"type", "control_response"}});
}

std::string interrupt_line(std::string_view request_id) {
    return render(Json{{"request", {{"subtype", "interrupt"}}},
                       {"request_id", std::string(request_id)},
                       {"type", "control_request"}});
}

std::string initialize_line() {
    // The request id is fixed, so the answer can be recognised by it as long as interrupt_line is
    // given other ids.
    return render(Json{{"request", {{"subtype", "initialize"}}}, {"request_id", "init-1"}, {"type", "control_request"}});
}

// Null gives an empty text, and values other than strings and arrays are shown as their JSON.
// Trimming comes before clipping, so outer white space does not use up the limit.
std::string content_text(Json const& content, std::size_t limit) {
    std::string text;
    if (content.is_null()) {
    } else if (content.is_string()) {
        text = content.get<std::string>();
    } else if (content.is_array()) {
        bool first = true;
        for (auto const& element : content) {
            auto piece = block_text(element);
            // Skipped before the separator is added, so empty pieces leave no blank lines: "a", ""
            // and "[image]" give two lines.
            if (piece.empty()) continue;
            if (!first) text += '\n';
            text += piece;
            first = false;
        }
    } else {
        text = content.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return unicode::clip(unicode::trim_view(text), limit);
}

// The views point into the strings held by the argument, so it must outlive them and stay
// unchanged. Any element with a string "text" member counts, whatever its type.
std::vector<std::string_view> text_blocks(Json const& blocks) {
    std::vector<std::string_view> texts;
    if (!blocks.is_array()) return texts;
    for (auto const& element : blocks)
        if (auto const* t = member(element, "text"); t && t->is_string())
            texts.push_back(t->get_ref<std::string const&>());
    return texts;
}

// Prefers the result text and falls back to the errors, where "a", " " and "b" become "a · b". It
// does not look at is_error, so the caller decides whether the turn failed.
std::optional<std::string> result_error_text(Result const& result) {
    if (result.result) {
        auto t = unicode::trim_view(*result.result);
        if (!t.empty()) return std::string(t);
    }
    std::string joined;
    for (auto const& e : result.errors) {
        auto t = unicode::trim_view(e);
        if (t.empty()) continue;
        if (!joined.empty()) joined += " \u00b7 ";
        joined += t;
    }
    if (!joined.empty()) return joined;
    return std::nullopt;
}

std::optional<std::string> terminal_reason_text(std::string_view code) {
    // The array size has to match the rows. A row too many does not compile, while a row too few
    // leaves an entry with an empty code, which an empty argument would match.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> table{{
        {"max_turns", "Claude stopped because the turn hit its step limit."},
        {"api_error", "Claude's API returned an error."},
        {"model_error", "Claude's API returned an error."},
        {"image_error", "Claude couldn't process one of the images."},
        {"blocking_limit", "You've reached a usage limit \u2014 please wait a bit and try again."},
        {"rapid_refill_breaker", "You've reached a usage limit \u2014 please wait a bit and try again."},
        {"prompt_too_long", "This conversation has grown too long for the model \u2014 start a new conversation."},
        {"budget_exhausted", "The spending limit for this turn was reached."},
        {"turn_setup_failed", "Claude Code could not start the turn."},
        {"malformed_tool_use_exhausted", "Claude kept producing invalid tool calls and gave up."},
    }};
    for (auto const& [c, text] : table)
        if (c == code) return std::string(text);
    // An unknown code gives nothing rather than a general sentence, which leaves the wording to
    // the caller.
    return std::nullopt;
}

}  // namespace orvo::claude::protocol
