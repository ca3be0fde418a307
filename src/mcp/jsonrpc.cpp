/*
 * Builds JSON-RPC answers in two ways, as nlohmann trees and as bytes appended straight to a
 * string, and reads a narrow form of tools/call request without a tree. The byte writers put
 * members in key order, because the library's default object sorts its keys and the bytes have to
 * equal a compact dump. The reader is a forward-only cursor over the body: read_quick_call drives
 * it through one callback per object, and the first step that answers false abandons the attempt
 * with nullopt.
 */
#include "mcp/jsonrpc.h"

#include <charconv>

#include "common/json_writer.h"

namespace orvo::mcp {
namespace {

// Built member by member: an initializer list would copy the text through a temporary pair first.
nlohmann::json text_item(std::string text) {
    nlohmann::json item(nlohmann::json::value_t::object);
    item.emplace("text", std::move(text));
    item.emplace("type", "text");
    return item;
}

using json_out::BadUtf8;

// {"id":…,"jsonrpc":"2.0", then the answer's last member.
void begin_answer(std::string& out, nlohmann::json const& id) {
    // The bytes end in a comma, so the caller must append one more member and the closing brace;
    // "result" fits because it sorts after "jsonrpc".
    out += "{\"id\":";
    json_out::append_value(out, id, -1, BadUtf8::Replace);
    out += ",\"jsonrpc\":\"2.0\",";
}

// Reads the plain parts of a request; each step answers false on anything else.
class QuickReader {
public:
    explicit QuickReader(std::string_view text) : text_(text) {}

    bool at_end() {
        skip_space();
        return at_ == text_.size();
    }
    // Consumes c after any JSON whitespace. On a mismatch only the whitespace is gone, so a caller
    // can go on to try something else, as read_members does when no '}' follows the '{'.
    bool take(char c) {
        skip_space();
        if (at_ >= text_.size() || text_[at_] != c)
            return false;
        ++at_;
        return true;
    }
    // On success `out` is a view into the body, not a copy. On false the cursor may be left inside
    // the string, so reading cannot resume.
    bool plain_string(std::string_view& out) {
        if (!take('"'))
            return false;
        auto start = at_;
        while (at_ < text_.size()) {
            auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                out = text_.substr(start, at_ - start);
                ++at_;
                return true;
            }
            if (c < 0x20 || c > 0x7E || c == '\\')
                return false;
            ++at_;
        }
        return false;
    }
    // An integer as the library reads one: no leading zeros, no "-0", within 64 bits.
    bool integer(nlohmann::json& out) {
        skip_space();
        bool negative = at_ < text_.size() && text_[at_] == '-';
        if (negative)
            ++at_;
        auto digits = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            ++at_;
        auto count = at_ - digits;
        // Eighteen digits reach at most 999999999999999999, below the int64 maximum of
        // 9223372036854775807, so from_chars cannot overflow. Longer numbers are refused even when
        // they would fit.
        if (count == 0 || count > 18 || (count > 1 && text_[digits] == '0'))
            return false;
        // For 12.5 the digit loop stops at the dot; without this check the value would be taken as
        // 12.
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E'))
            return false;
        std::int64_t value = 0;
        std::from_chars(text_.data() + digits, text_.data() + at_, value);
        if (negative && value == 0)
            return false;
        if (negative)
            out = -value;
        else
            out = static_cast<std::uint64_t>(value);
        return true;
    }
    bool peek(char c) {
        skip_space();
        return at_ < text_.size() && text_[at_] == c;
    }

private:
    void skip_space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The members of an object one after another, each key once.
template <class Member>
bool read_members(QuickReader& in, Member member) {
    if (!in.take('{'))
        return false;
    if (in.take('}'))
        return true;
    // After a comma another key is required, so {"a":1,} fails in plain_string. The callback must
    // consume the value itself, and it is also where repeated keys are refused.
    do {
        std::string_view key;
        if (!in.plain_string(key) || !in.take(':') || !member(key))
            return false;
    } while (in.take(','));
    return in.take('}');
}

}  // namespace

std::optional<QuickCall> read_quick_call(std::string_view body) {
    QuickReader in(body);
    QuickCall call;
    bool seen_jsonrpc = false, seen_id = false, seen_method = false, seen_params = false;
    bool seen_name = false, seen_arguments = false;
    auto params_member = [&](std::string_view key) {
        std::string_view text;
        if (key == "name" && !seen_name) {
            seen_name = true;
            if (!in.plain_string(text))
                return false;
            call.name = text;
            return true;
        }
        if (key == "arguments" && !seen_arguments) {
            seen_arguments = true;
            // Only an empty object passes, with or without whitespace inside: QuickCall has no
            // place for arguments, so any given here would be lost.
            return in.take('{') && in.take('}');
        }
        return false;
    };
    auto member = [&](std::string_view key) {
        std::string_view text;
        if (key == "jsonrpc" && !seen_jsonrpc) {
            seen_jsonrpc = true;
            return in.plain_string(text);
        }
        if (key == "id" && !seen_id) {
            seen_id = true;
            // Peeking leaves the quote for plain_string to consume. An id that is neither string
            // nor integer, such as null, fails in integer.
            if (in.peek('"')) {
                if (!in.plain_string(text))
                    return false;
                call.id = text;
                return true;
            }
            return in.integer(call.id);
        }
        if (key == "method" && !seen_method) {
            seen_method = true;
            return in.plain_string(text) && text == "tools/call";
        }
        if (key == "params" && !seen_params) {
            seen_params = true;
            return read_members(in, params_member);
        }
        return false;
    };
    // at_end refuses text after the closing brace. A seen name implies that params was read, so
    // seen_params needs no test here; jsonrpc and arguments may be absent.
    if (!read_members(in, member) || !in.at_end() || !seen_id || !seen_method || !seen_name)
        return std::nullopt;
    return call;
}

nlohmann::json jsonrpc_result(nlohmann::json const& id, nlohmann::json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

nlohmann::json jsonrpc_error(nlohmann::json const& id, int code, std::string const& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

ToolResult text_content(std::string text) { return {{text_item(std::move(text))}, true}; }

ToolResult text_result(std::string text) { return {{text_item(std::move(text))}, false}; }

nlohmann::json tools::tool_result(ToolResult result) {
    // Starting from array() makes a result without items give [] instead of null.
    auto content = nlohmann::json::array();
    for (auto& item : result.content)
        content.push_back(std::move(item));
    return {{"content", std::move(content)}, {"isError", result.is_error}};
}

std::string result_answer(nlohmann::json const& id, nlohmann::json const& result) {
    std::string out;
    begin_answer(out, id);
    out += "\"result\":";
    json_out::append_value(out, result, -1, BadUtf8::Replace);
    out += '}';
    return out;
}

std::string error_answer(nlohmann::json const& id, int code, std::string_view message) {
    // "error" sorts before "id", so this answer cannot start with begin_answer.
    std::string out = "{\"error\":{\"code\":";
    char digits[16];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, code).ptr);
    out += ",\"message\":";
    json_out::append_string(out, message, BadUtf8::Replace);
    out += "},\"id\":";
    json_out::append_value(out, id, -1, BadUtf8::Replace);
    out += ",\"jsonrpc\":\"2.0\"}";
    return out;
}

std::string tool_answer(nlohmann::json const& id, ToolResult const& result) {
    // An estimate to avoid regrowth: 96 bytes for the envelope, and each text with a quarter more
    // for escapes, so one text of 1000 bytes reserves 1346. Too low an estimate only costs a
    // reallocation.
    std::size_t size = 96;
    for (auto const& item : result.content)
        if (auto text = item.find("text"); text != item.end() && text->is_string())
            size += text->get_ref<std::string const&>().size() * 5 / 4;
    std::string out;
    out.reserve(size);
    begin_answer(out, id);
    out += "\"result\":{\"content\":[";
    for (std::size_t i = 0; i < result.content.size(); ++i) {
        if (i > 0)
            out += ',';
        json_out::append_value(out, result.content[i], -1, BadUtf8::Replace);
    }
    out += result.is_error ? "],\"isError\":true}}" : "],\"isError\":false}}";
    return out;
}

std::string answer_text(nlohmann::json const& value) {
    std::string out;
    json_out::append_value(out, value, -1, BadUtf8::Replace);
    return out;
}

}  // namespace orvo::mcp
