#include "common/json_doc.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "common/unicode.h"

namespace orvo::json_doc {
namespace {

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Result<Node> document() {
        skip_space();
        auto root = TRY(value(0));
        skip_space();
        if (pos_ < text_.size())
            return fail_here("trailing characters");
        return root;
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    // Moves past one byte, keeping the position of the byte just consumed.
    void advance() {
        if (text_[pos_] == '\n') {
            ++line_;
            column_ = 0;
        } else {
            ++column_;
        }
        last_ = {line_, column_};
        ++pos_;
    }

    // The position of the byte about to be read (or of the end).
    Position here() const {
        if (at_end())
            return last_.line == 0 ? Position{1, 0} : last_;
        return {line_, column_ + 1};
    }

    AppError fail_at(std::string text, Position at) const { return AppError::json(std::move(text), at.line, at.column); }
    AppError fail_here(std::string text) const { return fail_at(std::move(text), here()); }
    AppError eof(std::string_view what) const { return fail_at(std::string("EOF while parsing ") + std::string(what), here()); }

    void skip_space() {
        while (!at_end()) {
            char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            advance();
        }
    }

    // Every value records where it starts here; each kind records where it ends.
    Result<Node> value(std::size_t depth) {
        Position start = here();
        auto node = TRY(bare_value(depth));
        node.start = start;
        return node;
    }

    Result<Node> bare_value(std::size_t depth) {
        if (at_end())
            return eof("a value");
        char c = peek();
        switch (c) {
        case '{':
        case '[':
            if (depth >= max_depth)
                return fail_here(std::string(json_parse::too_deep_text));
            return c == '{' ? object(depth + 1) : array(depth + 1);
        case '"': {
            Node node;
            node.kind = Node::Kind::String;
            node.string = TRY(string());
            node.end = last_;
            return node;
        }
        case 't': return literal("true", [](Node& n) { n.kind = Node::Kind::Bool; n.boolean = true; });
        case 'f': return literal("false", [](Node& n) { n.kind = Node::Kind::Bool; n.boolean = false; });
        case 'n': return literal("null", [](Node& n) { n.kind = Node::Kind::Null; });
        default:
            if (c == '-' || (c >= '0' && c <= '9'))
                return number();
            return fail_here("expected value");
        }
    }

    template <class F>
    Result<Node> literal(std::string_view word, F fill) {
        for (char expected : word) {
            if (at_end())
                return eof("a value");
            if (peek() != expected)
                return fail_here("expected ident");
            advance();
        }
        Node node;
        fill(node);
        node.end = last_;
        return node;
    }

    Result<Node> number() {
        std::size_t start = pos_;
        bool negative = false;
        bool is_float = false;
        if (peek() == '-') {
            negative = true;
            advance();
        }
        if (at_end())
            return eof("a value");
        if (peek() == '0') {
            advance();
            if (!at_end() && peek() >= '0' && peek() <= '9')
                return fail_here("invalid number");
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        } else {
            return fail_here("invalid number");
        }
        if (!at_end() && peek() == '.') {
            is_float = true;
            advance();
            if (at_end() || peek() < '0' || peek() > '9')
                return at_end() ? eof("a value") : fail_here("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-')) advance();
            if (at_end() || peek() < '0' || peek() > '9')
                return at_end() ? eof("a value") : fail_here("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        std::string digits(text_.substr(start, pos_ - start));
        Node node;
        node.end = last_;
        node.float_value = std::strtod(digits.c_str(), nullptr);
        if (!std::isfinite(node.float_value))
            return fail_at("number out of range", last_);
        node.number = digits;
        if (!is_float) {
            errno = 0;
            if (negative) {
                long long v = std::strtoll(digits.c_str(), nullptr, 10);
                if (errno == 0) {
                    if (v == 0) {
                        node.kind = Node::Kind::Unsigned;  // "-0" is the integer zero
                    } else {
                        node.kind = Node::Kind::Signed;
                        node.signed_value = v;
                    }
                    return node;
                }
            } else {
                unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
                if (errno == 0) {
                    node.kind = Node::Kind::Unsigned;
                    node.unsigned_value = v;
                    return node;
                }
            }
            // Integers beyond 64 bits are read as floating point, as a JSON number still is one.
        }
        node.kind = Node::Kind::Float;
        return node;
    }

    Result<unsigned> hex4() {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end())
                return eof("a string");
            char c = peek();
            unsigned d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return fail_here("invalid escape");
            v = v * 16 + d;
            advance();
        }
        return v;
    }

    static void append_utf8(std::string& out, unsigned cp) { unicode::append_utf8(out, static_cast<char32_t>(cp)); }

    // One UTF-8 sequence copied as it stands, or the error for a malformed one.
    Result<void> utf8_sequence(std::string& out) {
        auto lead = static_cast<unsigned char>(peek());
        int extra;
        unsigned cp;
        if (lead >= 0xC2 && lead <= 0xDF) { extra = 1; cp = lead & 0x1F; }
        else if (lead >= 0xE0 && lead <= 0xEF) { extra = 2; cp = lead & 0x0F; }
        else if (lead >= 0xF0 && lead <= 0xF4) { extra = 3; cp = lead & 0x07; }
        else return fail_here("invalid unicode code point");
        std::size_t start = pos_;
        advance();
        for (int i = 0; i < extra; ++i) {
            if (at_end())
                return eof("a string");
            auto b = static_cast<unsigned char>(peek());
            if ((b & 0xC0) != 0x80)
                return fail_here("invalid unicode code point");
            cp = (cp << 6) | (b & 0x3F);
            advance();
        }
        bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return fail_at("invalid unicode code point", last_);
        out.append(text_.substr(start, pos_ - start));
        return ok();
    }

    Result<std::string> string() {
        advance();  // the opening quote
        std::string out;
        while (true) {
            if (at_end())
                return eof("a string");
            auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                advance();
                return out;
            }
            if (c < 0x20)
                return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (c == '\\') {
                advance();
                if (at_end())
                    return eof("a string");
                char e = peek();
                advance();
                switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = TRY(hex4());
                    if (cp >= 0xDC00 && cp <= 0xDFFF)
                        return fail_at("lone trailing surrogate in hex escape", last_);
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (at_end() || peek() != '\\')
                            return fail_at("lone leading surrogate in hex escape", last_);
                        advance();
                        if (at_end() || peek() != 'u')
                            return fail_at("lone leading surrogate in hex escape", last_);
                        advance();
                        unsigned low = TRY(hex4());
                        if (low < 0xDC00 || low > 0xDFFF)
                            return fail_at("lone leading surrogate in hex escape", last_);
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: return fail_at("invalid escape", last_);
                }
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                advance();
                continue;
            }
            TRY(utf8_sequence(out));
        }
    }

    Result<Node> array(std::size_t depth) {
        advance();  // [
        Node node;
        node.kind = Node::Kind::Array;
        skip_space();
        if (at_end())
            return eof("a list");
        if (peek() == ']') {
            advance();
            node.end = last_;
            return node;
        }
        while (true) {
            node.items.push_back(TRY(value(depth)));
            skip_space();
            if (at_end())
                return eof("a list");
            if (peek() == ',') {
                advance();
                skip_space();
                if (!at_end() && peek() == ']')
                    return fail_here("trailing comma");
                continue;
            }
            if (peek() == ']') {
                advance();
                node.end = last_;
                return node;
            }
            return fail_here("expected `,` or `]`");
        }
    }

    Result<Node> object(std::size_t depth) {
        advance();  // {
        Node node;
        node.kind = Node::Kind::Object;
        skip_space();
        if (at_end())
            return eof("an object");
        if (peek() == '}') {
            advance();
            node.end = last_;
            return node;
        }
        while (true) {
            if (at_end())
                return eof("an object");
            if (peek() != '"')
                return fail_here("key must be a string");
            Position key_start = here();
            auto key = TRY(string());
            Position key_end = last_;
            skip_space();
            if (at_end())
                return eof("an object");
            if (peek() != ':')
                return fail_here("expected `:`");
            advance();
            skip_space();
            auto member = TRY(value(depth));
            node.members.emplace_back(std::move(key), std::move(member));
            node.key_starts.push_back(key_start);
            node.key_ends.push_back(key_end);
            skip_space();
            if (at_end())
                return eof("an object");
            if (peek() == ',') {
                advance();
                skip_space();
                if (!at_end() && peek() == '}')
                    return fail_here("trailing comma");
                continue;
            }
            if (peek() == '}') {
                advance();
                node.end = last_;
                return node;
            }
            return fail_here("expected `,` or `}`");
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 0;
    Position last_{0, 0};
};

}  // namespace

Node const* Node::find(std::string_view key) const {
    for (auto const& member : members)
        if (member.first == key) return &member.second;
    return nullptr;
}

Result<Node> parse(std::string_view text) { return Parser(text).document(); }

Node from_json(nlohmann::json const& value) {
    using nlohmann::json;
    Node node;
    switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
    case json::value_t::binary: node.kind = Node::Kind::Null; break;
    case json::value_t::boolean:
        node.kind = Node::Kind::Bool;
        node.boolean = value.get<bool>();
        break;
    case json::value_t::number_unsigned:
        node.kind = Node::Kind::Unsigned;
        node.unsigned_value = value.get<std::uint64_t>();
        node.float_value = static_cast<double>(node.unsigned_value);
        node.number = std::to_string(node.unsigned_value);
        break;
    case json::value_t::number_integer: {
        auto v = value.get<std::int64_t>();
        if (v >= 0) {
            node.kind = Node::Kind::Unsigned;
            node.unsigned_value = static_cast<std::uint64_t>(v);
        } else {
            node.kind = Node::Kind::Signed;
            node.signed_value = v;
        }
        node.float_value = static_cast<double>(v);
        node.number = std::to_string(v);
        break;
    }
    case json::value_t::number_float:
        node.kind = Node::Kind::Float;
        node.float_value = value.get<double>();
        node.number = value.dump();
        break;
    case json::value_t::string:
        node.kind = Node::Kind::String;
        node.string = value.get<std::string>();
        break;
    case json::value_t::array:
        node.kind = Node::Kind::Array;
        for (auto const& item : value) node.items.push_back(from_json(item));
        break;
    case json::value_t::object:
        node.kind = Node::Kind::Object;
        for (auto const& [key, member] : value.items()) {
            node.members.emplace_back(key, from_json(member));
            node.key_starts.push_back({});
            node.key_ends.push_back({});
        }
        break;
    }
    return node;
}

nlohmann::json to_json(Node const& node) {
    switch (node.kind) {
    case Node::Kind::Null: return nullptr;
    case Node::Kind::Bool: return node.boolean;
    case Node::Kind::Unsigned: return node.unsigned_value;
    case Node::Kind::Signed: return node.signed_value;
    case Node::Kind::Float: return node.float_value;
    case Node::Kind::String: return node.string;
    case Node::Kind::Array: {
        auto out = nlohmann::json::array();
        for (auto const& item : node.items) out.push_back(to_json(item));
        return out;
    }
    case Node::Kind::Object: {
        auto out = nlohmann::json::object();
        for (auto const& [key, item] : node.members) out[key] = to_json(item);
        return out;
    }
    }
    return nullptr;
}

std::optional<Repeat> first_repeated_key(Node const& node) {
    // Members in order, each key before the value it names: the order the text gives them.
    for (std::size_t m = 0; m < node.members.size(); ++m) {
        for (std::size_t earlier = 0; earlier < m; ++earlier)
            if (node.members[earlier].first == node.members[m].first) return Repeat{&node, m};
        if (auto inner = first_repeated_key(node.members[m].second)) return inner;
    }
    for (auto const& item : node.items)
        if (auto inner = first_repeated_key(item)) return inner;
    return std::nullopt;
}

std::string_view type_name(Node const& node) {
    switch (node.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return "boolean";
    case Node::Kind::Unsigned:
    case Node::Kind::Signed: return "integer";
    case Node::Kind::Float: return "floating point";
    case Node::Kind::String: return "string";
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
    }
    return "value";
}

AppError error_at(Position at, std::string text) { return AppError::json(std::move(text), at.line, at.column); }

AppError error_at(Node const& node, std::string text) { return error_at(node.start, std::move(text)); }

}  // namespace orvo::json_doc
