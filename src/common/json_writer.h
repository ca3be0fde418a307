// Writes JSON text straight into a string, byte for byte as the JSON library's `dump` writes it (UTF-8 kept
// as it is, keys in the order given), without building a tree first. Strings are escaped in one pass that
// copies runs of plain bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::json_out {

// What invalid UTF-8 in a string becomes: U+FFFD for each bad sequence (as `error_handler_t::replace`), or a
// failure of the whole write (as the default handler, which throws).
enum class BadUtf8 { Replace, Fail };

// Appends `text` as a quoted JSON string; false (with `out` partly written) when `text` is not UTF-8 and
// `bad` is `Fail`, and then `failure` (when given) receives the library's own exception text for it.
bool append_string(std::string& out, std::string_view text, BadUtf8 bad, std::string* failure = nullptr);

// Appends the shortest decimal that reads back as the same double, always with a fraction or an exponent
// (12.0, 0.25, 1e-7, 1e16); the caller writes a value that is not finite as null.
void append_real(std::string& out, double value);

// Appends `value` as `value.dump(indent)` writes it (-1: compact); false as for `append_string`.
bool append_value(std::string& out, nlohmann::json const& value, int indent, BadUtf8 bad,
                  std::string* failure = nullptr);

// Writes objects and arrays member by member, compact or pretty (two-space indentation, ": " after keys,
// as `dump(2)`). The caller gives keys in the order wanted; for the library's own order that is byte order.
class Writer {
public:
    enum class Style { Compact, Pretty };
    Writer(std::string& out, Style style, BadUtf8 bad);

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    // The member's key; its value is the next thing written.
    Writer& key(std::string_view name);

    Writer& string(std::string_view text);
    Writer& number(std::int64_t value);
    Writer& boolean(bool value);
    Writer& null();
    // Any value, as `dump` would write it at this depth.
    Writer& value(nlohmann::json const& value);

    // False once a string was refused (`BadUtf8::Fail`); then `failure` holds the first refusal's text.
    bool ok() const { return failure_.empty(); }
    std::string const& failure() const { return failure_; }

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void newline(std::size_t depth);
    void write_string(std::string_view text);

    std::string& out_;
    Style style_;
    BadUtf8 bad_;
    std::string failure_;
    bool after_key_ = false;
    // One per open container, '1' once it has an item; as characters, so the usual depths need no allocation.
    std::string has_items_;
};

}  // namespace orvo::json_out
