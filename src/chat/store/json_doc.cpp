/*
 * Parses JSON text into a tree of `Node`s that remember where they started, and reads typed fields
 * back out of it. `Parser` walks the text once by recursive descent, keeping line and column in
 * step with its cursor, and stops at the first error. `Fields`, `read_text` and `read_unsigned`
 * then check the node types and report mismatches at the node's recorded position. `from_json` and
 * `to_json` convert between this tree and nlohmann's values, so that the same readers can work on
 * either source.
 */
#include "chat/store/json_doc.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/core.h>

#include "lib/text.h"

namespace orvo::chat::jdoc {
namespace {

// A cursor over text it doesn't own: the view must stay valid while parsing runs. The cursor only
// moves forward, so one instance serves one document.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Accepts exactly one value with optional white space around it. Empty or blank text fails in
    // `parse_value` as an end of input, and `1 2` fails at the 2 as trailing characters.
    Result<Node> document() {
        skip_space();
        auto value = TRY(parse_value(0));
        skip_space();
        if (at_ < text_.size())
            return fail("trailing characters");
        return value;
    }

private:
    // Reports the cursor's current position, so where an error points depends on whether it is
    // raised before or after `advance`.
    AppError fail(std::string message) const { return AppError::json(std::move(message), line_, column_); }

    bool done() const { return at_ >= text_.size(); }
    // Does no bounds check; callers test `done()` first.
    char peek() const { return text_[at_]; }
    // Moves one byte and is the only place that changes the position, which keeps line and column
    // right. Columns count bytes from 1, so a two-byte UTF-8 character takes two columns.
    void advance() {
        if (text_[at_] == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++at_;
    }
    // Only the four white space characters of JSON are skipped; any other, such as a form feed, is
    // left for the caller to refuse.
    void skip_space() {
        while (!done() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            advance();
    }

    // Expects the cursor on the first character of the value, with white space already skipped,
    // and leaves it just past the value. Nested values recurse with `depth + 1`.
    Result<Node> parse_value(std::size_t depth) {
        if (done())
            return fail("EOF while parsing a value");
        // Bounds the recursion so deeply nested input gives an error instead of exhausting the
        // stack. Scalars count as well: in `[1]` the array is at depth 0 and the 1 at depth 1, so
        // it needs a limit of at least 2.
        if (depth >= max_depth)
            return fail("recursion limit exceeded");
        Node node;
        // Taken before anything is consumed, so later type errors point at the value's first
        // character and not past its end.
        node.line = line_;
        node.column = column_;
        char c = peek();
        if (c == '{') {
            node.type = Node::Type::Object;
            advance();
            skip_space();
            // The empty object is handled ahead of the loop, because each round of the loop
            // demands a key.
            if (!done() && peek() == '}') {
                advance();
                return node;
            }
            while (true) {
                skip_space();
                if (done())
                    return fail("EOF while parsing an object");
                if (peek() != '"')
                    return fail("key must be a string");
                // Saved before `parse_string` moves the cursor, so a duplicate is reported at the
                // opening quote of the second key.
                std::size_t key_line = line_, key_column = column_;
                auto key = TRY(parse_string());
                for (auto const& member : node.members)
                    if (member.first == key)
                        return AppError::json(fmt::format("duplicate field `{}`", key), key_line, key_column);
                skip_space();
                if (done() || peek() != ':')
                    return fail("expected `:`");
                advance();
                skip_space();
                auto value = TRY(parse_value(depth + 1));
                node.members.emplace_back(std::move(key), std::move(value));
                skip_space();
                if (done())
                    return fail("EOF while parsing an object");
                if (peek() == ',') {
                    advance();
                    skip_space();
                    // Without this test the next round would also refuse `{"a":1,}`, but with the
                    // less helpful message that a key must be a string.
                    if (!done() && peek() == '}')
                        return fail("trailing comma");
                    continue;
                }
                if (peek() == '}') {
                    advance();
                    return node;
                }
                return fail("expected `,` or `}`");
            }
        }
        if (c == '[') {
            node.type = Node::Type::Array;
            advance();
            skip_space();
            // As with objects, `[]` is taken care of first, since the loop always parses an item.
            if (!done() && peek() == ']') {
                advance();
                return node;
            }
            while (true) {
                skip_space();
                // Text that ends after a comma, as in `[1,`, is caught by the end check at the top
                // of `parse_value`.
                node.items.push_back(TRY(parse_value(depth + 1)));
                skip_space();
                if (done())
                    return fail("EOF while parsing a list");
                if (peek() == ',') {
                    advance();
                    skip_space();
                    if (!done() && peek() == ']')
                        return fail("trailing comma");
                    continue;
                }
                if (peek() == ']') {
                    advance();
                    return node;
                }
                return fail("expected `,` or `]`");
            }
        }
        if (c == '"') {
            node.type = Node::Type::String;
            node.text = TRY(parse_string());
            return node;
        }
        // The node is handed over with its start position already set.
        if (c == '-' || (c >= '0' && c <= '9'))
            return parse_number(std::move(node));
        for (auto [word, type, flag] : {std::tuple{std::string_view("true"), Node::Type::Boolean, true},
                                        std::tuple{std::string_view("false"), Node::Type::Boolean, false},
                                        std::tuple{std::string_view("null"), Node::Type::Null, false}}) {
            // Only the prefix is compared. In `nullx` the null is accepted here and the left-over
            // `x` is refused by the caller, which expects a separator, a closing bracket or the
            // end of the text.
            if (text_.substr(at_, word.size()) == word) {
                for (std::size_t i = 0; i < word.size(); ++i) advance();
                node.type = type;
                node.boolean = flag;
                return node;
            }
        }
        return fail("expected value");
    }

    // Checks the JSON grammar by hand first and converts afterwards, because the C conversion
    // functions accept more than JSON does, such as hexadecimal or a leading plus sign.
    Result<Node> parse_number(Node node) {
        std::size_t start = at_;
        bool fractional = false;
        if (peek() == '-') advance();
        if (done() || !(peek() >= '0' && peek() <= '9'))
            return fail("invalid number");
        // A leading zero ends the integer part. `01` therefore reads as 0, and the 1 that remains
        // is refused by the caller.
        if (peek() == '0') {
            advance();
        } else {
            while (!done() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!done() && peek() == '.') {
            fractional = true;
            advance();
            if (done() || !(peek() >= '0' && peek() <= '9'))
                return fail("invalid number");
            while (!done() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!done() && (peek() == 'e' || peek() == 'E')) {
            fractional = true;
            advance();
            if (!done() && (peek() == '+' || peek() == '-')) advance();
            if (done() || !(peek() >= '0' && peek() <= '9'))
                return fail("invalid number");
            while (!done() && peek() >= '0' && peek() <= '9') advance();
        }
        // The exact spelling is kept for error messages; the copy also gives the C functions the
        // terminated string they need.
        node.text = std::string(text_.substr(start, at_ - start));
        // Set for integers as well, since `optional_number` reads this field whatever the number's
        // type is.
        node.float_value = std::strtod(node.text.c_str(), nullptr);
        if (!fractional) {
            // The conversion functions set `errno` on overflow but don't clear it on success, so
            // an old value would look like a failure.
            errno = 0;
            if (node.text[0] == '-') {
                long long v = std::strtoll(node.text.c_str(), nullptr, 10);
                if (errno == 0) {
                    // `-0` is typed as Unsigned, so `read_unsigned` doesn't refuse it as negative.
                    node.type = v == 0 ? Node::Type::Unsigned : Node::Type::Negative;
                    node.negative_value = v;
                    return node;
                }
            } else {
                unsigned long long v = std::strtoull(node.text.c_str(), nullptr, 10);
                // 18446744073709551615 still fits and stays an integer. One more overflows, skips
                // this return and falls through to the floating point case, where precision may be
                // lost.
                if (errno == 0) {
                    node.type = Node::Type::Unsigned;
                    node.unsigned_value = v;
                    return node;
                }
            }
        }
        // Fractions, exponents and integers beyond 64 bits are floating point numbers.
        node.type = Node::Type::Float;
        // A literal too large for a double, such as `1e400`, converts to infinity, which JSON
        // can't express. The cursor is already past the number, so the error points there.
        if (!std::isfinite(node.float_value))
            return fail("number out of range");
        return node;
    }

    // Reads exactly four hex digits in either case, starting just after the `u`.
    Result<unsigned> hex4() {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            if (done())
                return fail("EOF while parsing a string");
            char c = peek();
            unsigned digit;
            if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
            else return fail("invalid escape");
            // Each digit shifts the earlier ones up by four bits: `00e9` goes 0, 0, 14, then 14 *
            // 16 + 9 = 233.
            value = value * 16 + digit;
            advance();
        }
        return value;
    }

    // Encodes one code point in one to four bytes; U+20AC, for example, becomes E2 82 AC. It
    // doesn't check for surrogates, which `parse_string` has combined or refused before calling.
    static void append_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Must be called with the cursor on the opening quote, and leaves it past the closing one.
    // Returns the unescaped content, used for both keys and string values.
    Result<std::string> parse_string() {
        advance();  // the opening quote
        std::string out;
        while (true) {
            if (done())
                return fail("EOF while parsing a string");
            char c = peek();
            if (c == '"') {
                advance();
                break;
            }
            // The cast matters where `char` is signed: bytes of 0x80 and above would otherwise be
            // negative and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            // Bytes outside escapes are copied unchecked here; their encoding is tested once the
            // string is complete.
            if (c != '\\') {
                out.push_back(c);
                advance();
                continue;
            }
            advance();
            if (done())
                return fail("EOF while parsing a string");
            char e = peek();
            // The escape letter is consumed before the switch so that `hex4` starts on the first
            // digit. Errors raised in the switch therefore point past the letter.
            advance();
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                unsigned cp = TRY(hex4());
                // Code points above U+FFFF are written as two escapes, a leading and a trailing
                // surrogate; either half alone has no valid UTF-8 form and is refused.
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // `substr` shortens itself near the end of the text, so a cut-off pair fails
                    // the comparison instead of reading out of bounds.
                    if (text_.substr(at_, 2) != "\\u")
                        return fail("lone leading surrogate in hex escape");
                    advance();
                    advance();
                    unsigned low = TRY(hex4());
                    if (low < 0xDC00 || low > 0xDFFF)
                        return fail("invalid surrogate pair in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return fail("lone trailing surrogate in hex escape");
                }
                append_utf8(out, cp);
                break;
            }
            default: return fail("invalid escape");
            }
        }
        // Covers the raw bytes copied above. The cursor is past the closing quote by now, so that
        // is where the error points.
        if (!text::is_valid_utf8(out))
            return fail("invalid unicode in string");
        return out;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 1;
};

}  // namespace

// A linear search giving null when the key is absent. The pointer leads into `members`, so it is
// valid only while this node lives and its members aren't changed.
Node const* Node::find(std::string_view key) const {
    for (auto const& member : members)
        if (member.first == key) return &member.second;
    return nullptr;
}

Result<Node> parse(std::string_view text) { return Parser(text).document(); }

// Builds the same tree from an already parsed value. Line and column aren't set, so errors on
// these nodes don't refer to a place in any text.
Node from_json(nlohmann::json const& value) {
    Node node;
    switch (value.type()) {
    case nlohmann::json::value_t::null: node.type = Node::Type::Null; break;
    case nlohmann::json::value_t::boolean:
        node.type = Node::Type::Boolean;
        node.boolean = value.get<bool>();
        break;
    case nlohmann::json::value_t::number_unsigned:
        node.type = Node::Type::Unsigned;
        node.unsigned_value = value.get<std::uint64_t>();
        node.text = std::to_string(node.unsigned_value);
        node.float_value = static_cast<double>(node.unsigned_value);
        break;
    case nlohmann::json::value_t::number_integer: {
        auto v = value.get<std::int64_t>();
        // nlohmann may store a non-negative number as signed, as it does for a plain `int` 5.
        // Typing it as Unsigned matches what the parser gives for the same digits, so
        // `read_unsigned` accepts both.
        node.type = v < 0 ? Node::Type::Negative : Node::Type::Unsigned;
        node.negative_value = v;
        node.unsigned_value = v < 0 ? 0 : static_cast<std::uint64_t>(v);
        node.text = std::to_string(v);
        node.float_value = static_cast<double>(v);
        break;
    }
    case nlohmann::json::value_t::number_float:
        node.type = Node::Type::Float;
        node.float_value = value.get<double>();
        node.text = value.dump();
        break;
    case nlohmann::json::value_t::string:
        node.type = Node::Type::String;
        node.text = value.get<std::string>();
        break;
    case nlohmann::json::value_t::array:
        node.type = Node::Type::Array;
        for (auto const& item : value) node.items.push_back(from_json(item));
        break;
    case nlohmann::json::value_t::object:
        node.type = Node::Type::Object;
        for (auto const& [key, item] : value.items()) node.members.emplace_back(key, from_json(item));
        break;
    // Kinds with no JSON text form, such as binary, leave the node as it was constructed.
    default: break;
    }
    return node;
}

// Carries over values only: positions and the original spelling of numbers are lost, and since
// nlohmann's default object sorts its keys, so is the member order.
nlohmann::json to_json(Node const& node) {
    switch (node.type) {
    case Node::Type::Null: return nullptr;
    case Node::Type::Boolean: return node.boolean;
    case Node::Type::Unsigned: return node.unsigned_value;
    case Node::Type::Negative: return node.negative_value;
    case Node::Type::Float: return node.float_value;
    case Node::Type::String: return node.text;
    case Node::Type::Array: {
        auto out = nlohmann::json::array();
        for (auto const& item : node.items) out.push_back(to_json(item));
        return out;
    }
    case Node::Type::Object: {
        auto out = nlohmann::json::object();
        for (auto const& [key, item] : node.members) out[key] = to_json(item);
        return out;
    }
    }
    return nullptr;
}

// These names go into error messages. Both integer types share one name, as the sign is no
// difference of type to the reader of the message.
std::string_view type_name(Node const& node) {
    switch (node.type) {
    case Node::Type::Null: return "null";
    case Node::Type::Boolean: return "boolean";
    case Node::Type::Unsigned:
    case Node::Type::Negative: return "integer";
    case Node::Type::Float: return "floating point";
    case Node::Type::String: return "string";
    case Node::Type::Array: return "sequence";
    case Node::Type::Object: return "map";
    }
    return "value";
}

// Points at the start of the node, unlike `Parser::fail`, which points at the cursor.
AppError error_at(Node const& node, std::string text) { return AppError::json(std::move(text), node.line, node.column); }

// Quotes the offending boolean or number, but gives just the type name for the rest, which keeps
// long or private strings out of the message.
AppError invalid_type(Node const& node, std::string_view expected) {
    switch (node.type) {
    case Node::Type::Boolean:
        return error_at(node, fmt::format("invalid type: boolean `{}`, expected {}", node.boolean, expected));
    case Node::Type::Unsigned:
    case Node::Type::Negative:
    case Node::Type::Float:
        return error_at(node, fmt::format("invalid type: {} `{}`, expected {}", type_name(node), node.text, expected));
    default: return error_at(node, fmt::format("invalid type: {}, expected {}", type_name(node), expected));
    }
}

// The order of the checks picks the wording. With `u64` expected, -3 gives "invalid value: integer
// `-3`", while `1.0` gives "invalid type: floating point `1.0`", because a fraction or exponent
// makes a number Float even when its value is whole.
Result<std::uint64_t> read_unsigned(Node const& node, std::uint64_t max, std::string_view expected) {
    if (node.type == Node::Type::Negative)
        return error_at(node, fmt::format("invalid value: integer `{}`, expected {}", node.text, expected));
    if (node.type != Node::Type::Unsigned)
        return invalid_type(node, expected);
    if (node.unsigned_value > max)
        return error_at(node, fmt::format("invalid value: integer `{}`, expected {}", node.text, expected));
    return node.unsigned_value;
}

Result<std::string> read_text(Node const& node) {
    // The type check can't be skipped: `text` also holds the spelling of numbers, so the number 12
    // would otherwise pass as the string "12".
    if (node.type != Node::Type::String) return invalid_type(node, "a string");
    return node.text;
}

// The one check that the node is an object; the getters then go straight to looking up their key.
Result<Fields> Fields::open(Node const& node, std::string_view expected) {
    if (node.type != Node::Type::Object) return invalid_type(node, expected);
    return Fields(node);
}

// An absent key has no position of its own, so the error points at the start of the object that
// lacks it.
AppError Fields::missing(std::string_view key) const { return error_at(*node_, fmt::format("missing field `{}`", key)); }

Result<std::string> Fields::text(std::string_view key) const {
    auto const* node = node_->find(key);
    if (!node) return missing(key);
    return read_text(*node);
}

Result<std::optional<std::string>> Fields::optional_text(std::string_view key) const {
    auto const* node = node_->find(key);
    // Absent and null are treated alike as none, while a number or other wrong type is refused,
    // not ignored.
    if (!node || node->is_null()) return std::optional<std::string>{};
    return std::optional<std::string>(TRY(read_text(*node)));
}

Result<std::string> Fields::text_or(std::string_view key, std::string fallback) const {
    auto const* node = node_->find(key);
    // The fallback stands in for an absent key only; null reaches `read_text` and is an error.
    if (!node) return fallback;
    return read_text(*node);
}

Result<bool> Fields::boolean(std::string_view key) const {
    auto const* node = node_->find(key);
    if (!node) return missing(key);
    if (node->type != Node::Type::Boolean) return invalid_type(*node, "a boolean");
    return node->boolean;
}

// Delegates once the key is known to exist, so a present value of the wrong type, null included,
// is refused and not replaced by the fallback.
Result<bool> Fields::boolean_or(std::string_view key, bool fallback) const {
    if (!node_->find(key)) return fallback;
    return boolean(key);
}

Result<std::uint64_t> Fields::unsigned_int(std::string_view key, std::uint64_t max, std::string_view expected) const {
    auto const* node = node_->find(key);
    if (!node) return missing(key);
    return read_unsigned(*node, max, expected);
}

Result<std::optional<std::uint64_t>> Fields::optional_unsigned(std::string_view key) const {
    auto const* node = node_->find(key);
    if (!node || node->is_null()) return std::optional<std::uint64_t>{};
    // The limit is the type's own maximum, so the range check never refuses here; an integer too
    // large for 64 bits arrives as Float and fails the type check.
    return std::optional<std::uint64_t>(TRY(read_unsigned(*node, UINT64_MAX, "u64")));
}

Result<std::optional<double>> Fields::optional_number(std::string_view key) const {
    auto const* node = node_->find(key);
    if (!node || node->is_null()) return std::optional<double>{};
    // Integers are accepted too, so 3 reads as 3.0. Those beyond 2^53 may be rounded, as a double
    // can't hold each of them exactly.
    if (node->type != Node::Type::Unsigned && node->type != Node::Type::Negative && node->type != Node::Type::Float)
        return invalid_type(*node, "f64");
    return std::optional<double>(node->float_value);
}

}  // namespace orvo::chat::jdoc
