#include "remote/wire/messages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "common/json_doc.h"
#include "common/json_scan.h"
#include "common/json_writer.h"
#include "remote/codes.h"
#include "remote/limits.h"
#include "remote/wire/system_op.h"

namespace orvo::remote::wire {
namespace {

using nlohmann::ordered_json;
using Node = json_doc::Node;

constexpr std::array<std::pair<HelloKind, std::string_view>, 8> tags = {{
    {HelloKind::Pair, "pair"}, {HelloKind::PairReply, "pairReply"}, {HelloKind::PairConfirm, "pairConfirm"},
    {HelloKind::PairOk, "pairOk"}, {HelloKind::Session, "session"}, {HelloKind::SessionReply, "sessionReply"},
    {HelloKind::SessionConfirm, "sessionConfirm"}, {HelloKind::Error, "error"},
}};

std::string dump(ordered_json const& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

TransportError hello_invalid() { return TransportError::unexpected("handshake message is not valid"); }
TransportError message_invalid() { return TransportError::unexpected("message is not valid JSON"); }

// The document and its top-level object; repeated keys anywhere or more values than the message can
// need make it unreadable.
std::optional<Node> read_object(std::string_view text, std::size_t max_values) {
    auto doc = json_doc::parse(text, max_values);
    if (!doc || doc->kind != Node::Kind::Object || json_doc::first_repeated_key(*doc))
        return std::nullopt;
    return std::move(doc).release_value();
}

// Reads a request or a response straight into the value its fields are taken from, as strictly as the
// document reader and on the same scanner: one value with only white space around it, valid UTF-8 without
// a byte-order mark, no lone surrogate escapes, finite numbers, no key twice in an object, at most
// `max_values` values and `json_doc::max_depth` levels. Refuses by answering none.
class StrictReader {
public:
    using json = nlohmann::json;

    // A message: an object whose members `member(key, reader)` takes one by one, reading each value with
    // `value` (or refusing by answering false). A key given twice is refused before its value is read.
    // The key stays valid until `member` returns, whatever the value holds.
    template <class Member>
    static bool read_members(std::string_view text, std::size_t max_values, Member&& member) {
        return read_top(text, max_values, '{', [&](json_scan::Scanner& scan, StrictReader& reader) {
            // The top-level key has a buffer of its own: the value's nested keys are read into the reader's,
            // and `member` looks at its key after the value is read.
            std::string key_buffer;
            // A response may hold as many keys as values; each is looked up once.
            std::unordered_set<std::string> seen;
            return bool(scan.members(
                key_buffer,
                [&](std::string& key, json_scan::Position) {
                    return seen.insert(key).second ? Result<void>{} : refused();
                },
                [&](std::string& key) { return member(std::string_view(key), reader) ? Result<void>{} : refused(); }));
        });
    }

    // A message in its array form: the record's fields in their order, `element(position, reader)` taking
    // each one, with the same strictness as `read_members`.
    template <class Element>
    static bool read_elements(std::string_view text, std::size_t max_values, Element&& element) {
        return read_top(text, max_values, '[', [&](json_scan::Scanner& scan, StrictReader& reader) {
            std::size_t position = 0;
            return bool(scan.elements([&] { return element(position++, reader) ? Result<void>{} : refused(); }));
        });
    }

    // Whether the message is written in its array form: its first character other than white space.
    static bool is_array_form(std::string_view text) {
        auto first = text.find_first_not_of(" \t\r\n");
        return first != std::string_view::npos && text[first] == '[';
    }

    // The next value, as the JSON library would hold it, inside the message's top-level object.
    bool value(json& out) { return value(out, 1); }

private:
    StrictReader(json_scan::Scanner& scan, std::size_t max_values) : scan_(scan), values_left_(max_values) {}

    // The one value of `text`, opening with `opening`, read by `body` with only white space around it.
    template <class Body>
    static bool read_top(std::string_view text, std::size_t max_values, char opening, Body&& body) {
        if (text.starts_with("\xEF\xBB\xBF")) return false;
        json_scan::Scanner scan(text, false);
        StrictReader reader(scan, max_values);
        scan.skip_space();
        if (reader.values_left_ == 0 || scan.at_end() || scan.peek() != opening) return false;
        --reader.values_left_;
        if (!body(scan, reader)) return false;
        scan.skip_space();
        return scan.at_end();
    }

    // The scanner's members and elements take a step that can fail; the reason is not kept.
    static Result<void> refused() { return AppError::plain("refused"); }

    bool value(json& out, std::size_t depth) {
        if (values_left_ == 0 || scan_.at_end()) return false;
        --values_left_;
        switch (scan_.peek()) {
        case '{': {
            if (depth >= json_doc::max_depth) return false;
            out = json::object();
            auto& members = out.get_ref<json::object_t&>();
            // The member is made when its key is read, so a key given twice is found in the same lookup.
            json* member = nullptr;
            auto read = scan_.members(
                key_,
                [&](std::string& key, json_scan::Position) {
                    auto [at, added] = members.try_emplace(std::move(key));
                    member = &at->second;
                    return added ? Result<void>{} : refused();
                },
                [&](std::string&) { return value(*member, depth + 1) ? Result<void>{} : refused(); });
            return bool(read);
        }
        case '[': {
            if (depth >= json_doc::max_depth) return false;
            out = json::array();
            auto& items = out.get_ref<json::array_t&>();
            auto read = scan_.elements([&] {
                return value(items.emplace_back(), depth + 1) ? Result<void>{} : refused();
            });
            return bool(read);
        }
        case '"': {
            std::string text;
            if (!scan_.string(text)) return false;
            out = std::move(text);
            return true;
        }
        case 't': out = true; return bool(scan_.word("true"));
        case 'f': out = false; return bool(scan_.word("false"));
        case 'n': out = nullptr; return bool(scan_.word("null"));
        default: return number(out);
        }
    }

    bool number(json& out) {
        char first = scan_.peek();
        if (first != '-' && (first < '0' || first > '9')) return false;
        if (whole_number(out)) return true;
        auto read = scan_.number();
        if (!read) return false;
        switch (read->kind) {
        // "-0" is a signed integer zero, as the JSON library reads it.
        case json_scan::Number::Kind::Unsigned:
            out = first == '-' ? json(std::int64_t(0)) : json(read->unsigned_value);
            break;
        case json_scan::Number::Kind::Signed: out = read->signed_value; break;
        case json_scan::Number::Kind::Float: out = read->float_value; break;
        }
        return true;
    }

    // A non-negative integer of up to 19 digits, as most numbers in a message are, read without the
    // scanner's floating-point reading; anything else is left to the scanner.
    bool whole_number(json& out) {
        auto rest = scan_.text().substr(scan_.offset());
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        if (digits == 0 || digits > 19 || (digits > 1 && rest[0] == '0')) return false;
        if (digits < rest.size() && (rest[digits] == '.' || rest[digits] == 'e' || rest[digits] == 'E')) return false;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            value = value * 10 + static_cast<std::uint64_t>(rest[i] - '0');
            scan_.bump();
        }
        out = value;
        return true;
    }

    json_scan::Scanner& scan_;
    std::size_t values_left_;
    std::string key_;
};

bool read_string(nlohmann::json const& object, std::string_view key, std::string& out) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return false;
    out = found->get_ref<std::string const&>();
    return true;
}

// An optional boolean, present: it must be a boolean (absent is false).
bool read_flag(nlohmann::json const& value, bool& out) {
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
}

// A message's id: a whole number that is not negative.
bool read_id(nlohmann::json const& value, std::uint64_t& out) {
    if (!value.is_number_unsigned()) return false;
    out = value.get<std::uint64_t>();
    return true;
}

bool read_string(Node const& object, std::string_view key, std::string& out) {
    auto const* node = object.find(key);
    if (!node || node->kind != Node::Kind::String) return false;
    out = node->string;
    return true;
}

template <class T>
bool read_unsigned(Node const& object, std::string_view key, T& out) {
    auto const* node = object.find(key);
    if (!node || node->kind != Node::Kind::Unsigned || node->unsigned_value > std::numeric_limits<T>::max())
        return false;
    out = static_cast<T>(node->unsigned_value);
    return true;
}


}  // namespace

Hello Hello::pair(std::string id, std::string name, std::string spake) {
    Hello h{.kind = HelloKind::Pair, .v = protocol_version};
    h.controller_id = std::move(id), h.controller_name = std::move(name), h.spake = std::move(spake);
    return h;
}
Hello Hello::pair_reply(std::string id, std::string name, std::string spake, std::string confirm) {
    Hello h{.kind = HelloKind::PairReply};
    h.agent_id = std::move(id), h.agent_name = std::move(name), h.spake = std::move(spake);
    h.confirm = std::move(confirm);
    return h;
}
Hello Hello::pair_confirm(std::string confirm) {
    Hello h{.kind = HelloKind::PairConfirm};
    h.confirm = std::move(confirm);
    return h;
}
Hello Hello::pair_ok() { return Hello{.kind = HelloKind::PairOk}; }
Hello Hello::session(std::string id, std::string name, std::string nonce) {
    Hello h{.kind = HelloKind::Session, .v = protocol_version};
    h.controller_id = std::move(id), h.controller_name = std::move(name), h.nonce = std::move(nonce);
    return h;
}
Hello Hello::session_reply(std::string id, std::string name, std::string nonce, std::string confirm) {
    Hello h{.kind = HelloKind::SessionReply};
    h.agent_id = std::move(id), h.agent_name = std::move(name), h.nonce = std::move(nonce);
    h.confirm = std::move(confirm);
    return h;
}
Hello Hello::session_confirm(std::string confirm) {
    Hello h{.kind = HelloKind::SessionConfirm};
    h.confirm = std::move(confirm);
    return h;
}
Hello Hello::error(std::string code, std::string message) {
    Hello h{.kind = HelloKind::Error};
    h.code = std::move(code), h.message = std::move(message);
    return h;
}

std::string_view hello_kind(Hello const& hello) {
    for (auto const& [kind, tag] : tags)
        if (kind == hello.kind) return tag;
    return "unknown";
}

TransportError unexpected_hello(Hello const& hello) { return TransportError::unexpected(std::string(hello_kind(hello))); }

std::string render_hello(Hello const& h) {
    ordered_json out;
    out["t"] = std::string(hello_kind(h));
    switch (h.kind) {
    case HelloKind::Pair:
    case HelloKind::Session:
        out["v"] = h.v;
        out["controllerId"] = h.controller_id;
        out["controllerName"] = h.controller_name;
        if (h.kind == HelloKind::Pair) out["spake"] = h.spake;
        else out["nonce"] = h.nonce;
        break;
    case HelloKind::PairReply:
    case HelloKind::SessionReply:
        out["agentId"] = h.agent_id;
        out["agentName"] = h.agent_name;
        if (h.kind == HelloKind::PairReply) out["spake"] = h.spake;
        else out["nonce"] = h.nonce;
        out["confirm"] = h.confirm;
        break;
    case HelloKind::PairConfirm:
    case HelloKind::SessionConfirm: out["confirm"] = h.confirm; break;
    case HelloKind::PairOk: break;
    case HelloKind::Error:
        out["code"] = h.code;
        out["message"] = h.message;
        break;
    }
    return dump(out);
}

TransportResult<Hello> parse_hello(std::string_view body) {
    auto object = read_object(body, limits::max_hello_values);
    if (!object) return hello_invalid();
    std::string tag;
    if (!read_string(*object, "t", tag)) return hello_invalid();
    Hello h;
    bool known = false;
    for (auto const& [kind, name] : tags)
        if (name == tag) h.kind = kind, known = true;
    if (!known) return hello_invalid();
    bool good = true;
    switch (h.kind) {
    case HelloKind::Pair:
    case HelloKind::Session:
        good = read_unsigned(*object, "v", h.v) && read_string(*object, "controllerId", h.controller_id) &&
               read_string(*object, "controllerName", h.controller_name) &&
               (h.kind == HelloKind::Pair ? read_string(*object, "spake", h.spake)
                                          : read_string(*object, "nonce", h.nonce));
        break;
    case HelloKind::PairReply:
    case HelloKind::SessionReply:
        good = read_string(*object, "agentId", h.agent_id) && read_string(*object, "agentName", h.agent_name) &&
               (h.kind == HelloKind::PairReply ? read_string(*object, "spake", h.spake)
                                               : read_string(*object, "nonce", h.nonce)) &&
               read_string(*object, "confirm", h.confirm);
        break;
    case HelloKind::PairConfirm:
    case HelloKind::SessionConfirm: good = read_string(*object, "confirm", h.confirm); break;
    case HelloKind::PairOk: break;
    case HelloKind::Error: good = read_string(*object, "code", h.code) && read_string(*object, "message", h.message); break;
    }
    if (!good) return hello_invalid();
    return h;
}

std::string render_ready(Ready const& ready) {
    ordered_json out;
    out["ready"] = ready.ready;
    out["name"] = ready.name;
    out["version"] = ready.version;
    return dump(out);
}

std::string render_request(Request const& request) {
    std::string out;
    out.reserve(64);
    render_request_into(out, request);
    return out;
}

namespace {

// Member by member in the fixed order, the operation written straight into the text: the same bytes as an
// ordered object of the same members.
void put_request(std::string& out, std::uint64_t id, system::ops::SystemOp const* op, bool ping, bool unpair) {
    out.clear();
    out += "{\"id\":";
    out += std::to_string(id);
    if (op) {
        out += ",\"op\":";
        json_out::Writer writer(out, json_out::Writer::Style::Compact, json_out::BadUtf8::Replace);
        write_op(writer, *op);
    }
    if (ping) out += ",\"ping\":true";
    if (unpair) out += ",\"unpair\":true";
    out += '}';
}

}  // namespace

void render_request_into(std::string& out, Request const& request) {
    put_request(out, request.id, request.op ? &*request.op : nullptr, request.ping, request.unpair);
}

void render_request_into(std::string& out, std::uint64_t id, system::ops::SystemOp const& op) {
    put_request(out, id, &op, false, false);
}

std::string render_response(Response const& response) {
    std::string out;
    out.reserve(256);
    render_response_into(out, response);
    return out;
}

void render_response_into(std::string& out, Response const& response) {
    // Written out member by member in the fixed order, the result written once straight into the text;
    // the same bytes as an ordered object of the same members.
    using json_out::BadUtf8;
    out.clear();
    out += "{\"id\":";
    out += std::to_string(response.id);
    out += response.ok ? ",\"ok\":true" : ",\"ok\":false";
    if (response.result) {
        out += ",\"result\":";
        json_out::append_value(out, *response.result, -1, BadUtf8::Replace);
    }
    if (response.error) {
        out += ",\"error\":{\"code\":";
        json_out::append_string(out, response.error->code, BadUtf8::Replace);
        out += ",\"message\":";
        json_out::append_string(out, response.error->message, BadUtf8::Replace);
        out += '}';
    }
    if (response.pong) out += ",\"pong\":true";
    out += '}';
}

TransportResult<Ready> parse_ready(std::string_view plaintext) {
    auto object = read_object(plaintext, limits::max_hello_values);
    Ready ready;
    auto const* flag = object ? object->find("ready") : nullptr;
    if (!flag || flag->kind != Node::Kind::Bool || !read_string(*object, "name", ready.name) ||
        !read_string(*object, "version", ready.version))
        return message_invalid();
    ready.ready = flag->boolean;
    return ready;
}

TransportResult<Request> parse_request(std::string_view plaintext) {
    if (plaintext.size() > limits::max_request_bytes) return message_invalid();
    // Filled in place: the operation is moved once, from its reader into the answer.
    TransportResult<Request> answer{Request{}};
    auto& request = *answer;
    bool has_id = false;
    nlohmann::json op;
    bool read = StrictReader::read_members(plaintext, limits::max_request_values, [&](std::string_view key, StrictReader& reader) {
        if (key == "op") return reader.value(op);
        nlohmann::json value;
        if (!reader.value(value)) return false;
        if (key == "id") return has_id = read_id(value, request.id);
        if (key == "ping") return read_flag(value, request.ping);
        if (key == "unpair") return read_flag(value, request.unpair);
        return true;
    });
    if (!read || !has_id) return message_invalid();
    if (!op.is_null()) {
        auto operation = read_op(op);
        if (!operation) return message_invalid();
        request.op.emplace(std::move(*operation));
    }
    return answer;
}

TransportResult<Response> parse_response(std::string_view plaintext) {
    Response response;
    bool has_ok = false, has_id = false;
    std::optional<nlohmann::json> error;
    // The fields other than the result and the error, as a value read whole.
    auto field = [&](std::string_view key, nlohmann::json const& value) {
        if (key == "ok") {
            if (!value.is_boolean()) return false;
            response.ok = value.get<bool>();
            return has_ok = true;
        }
        if (key == "id") return has_id = read_id(value, response.id);
        if (key == "pong") return read_flag(value, response.pong);
        return true;
    };
    auto member = [&](std::string_view key, StrictReader& reader) {
        if (key == "result") return reader.value(response.result.emplace());
        if (key == "error") return reader.value(error.emplace());
        nlohmann::json value;
        return reader.value(value) && field(key, value);
    };
    bool read = false;
    if (StrictReader::is_array_form(plaintext)) {
        // The peer may write the record as the list of its fields: id and ok, then result, error and
        // pong, of which any number may be left off at the end.
        constexpr std::array<std::string_view, 5> fields{"id", "ok", "result", "error", "pong"};
        read = StrictReader::read_elements(plaintext, limits::max_response_values,
                                           [&](std::size_t position, StrictReader& reader) {
                                               return position < fields.size() && member(fields[position], reader);
                                           });
    } else {
        read = StrictReader::read_members(plaintext, limits::max_response_values, member);
    }
    if (!read || !has_ok || !has_id) return message_invalid();
    if (error && !error->is_null()) {
        WireError wire;
        bool listed = error->is_array() && error->size() == 2 && (*error)[0].is_string() && (*error)[1].is_string();
        if (listed) {
            wire.code = (*error)[0].get<std::string>();
            wire.message = (*error)[1].get<std::string>();
        } else if (!error->is_object() || !read_string(*error, "code", wire.code) ||
                   !read_string(*error, "message", wire.message)) {
            return message_invalid();
        }
        response.error = std::move(wire);
    }
    return response;
}

bool valid_device_id(std::string_view id) {
    if (id.size() < limits::min_device_id_chars || id.size() > limits::max_device_id_chars) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

TransportResult<platform::SecretText> decode_base64(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    platform::SecretText out;
    if (!base64::decode_strict(text, out.str())) return TransportError::unexpected("invalid base64");
    return out;
}

TransportResult<platform::SecretText> decode_key32(std::string_view text) {
    auto bytes = decode_base64(text);
    if (!bytes) return bytes;
    if (bytes->str().size() != 32) return TransportError::unexpected("expected 32 bytes");
    return bytes;
}

std::string encode_base64(std::string_view bytes) { return base64::encode(bytes); }

}  // namespace orvo::remote::wire
