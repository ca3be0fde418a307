// The lexical half of reading JSON text: white space, strings, numbers and the three words, with the
// line and column of every place a reader stops. Tree builders and streaming record readers both stand
// on it, so every reader words a syntax error the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvo::json_scan {

struct Position {
    std::size_t line = 0;  // 0: unknown (a value that did not come from text)
    std::size_t column = 0;
};

struct Number {
    enum class Kind { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t unsigned_value = 0;  // Unsigned
    std::int64_t signed_value = 0;     // Signed (always negative)
    double float_value = 0;            // every number, as near as a double gets
    bool fraction_or_exponent = false; // written with a `.`, `e` or `E`
    std::string_view text;             // as written
};

// Reads one text front to back. Columns count bytes within a line, from 1; a line feed can only stand
// in white space (a string may not hold one), so `skip_space` is the only place lines are counted.
class Scanner {
public:
    // Without `positions` the errors name no line and column: for text written from a value already parsed,
    // whose places would point into that writing rather than anything a person saw.
    explicit Scanner(std::string_view text, bool positions = true) : text_(text), positions_(positions) {}

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    // Moves past one byte that is not a line feed.
    void bump() { ++pos_; }
    std::size_t offset() const { return pos_; }
    std::string_view text() const { return text_; }

    void skip_space() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                line_start_ = pos_ + 1;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return;
            }
            ++pos_;
        }
    }

    // The byte about to be read (at the end: the last byte read).
    Position here() const;
    // The last byte read.
    Position last() const;

    AppError fail_at(Position at, std::string text) const;
    AppError fail_here(std::string text) const { return fail_at(here(), std::move(text)); }
    AppError fail_last(std::string text) const { return fail_at(last(), std::move(text)); }
    // "EOF while parsing {what}" ("a value", "a list", "an object", "a string").
    AppError eof(std::string_view what) const;

    // At the opening quote: the string's text with its escapes decoded.
    Result<void> string(std::string& out);
    // At the first byte of a number.
    Result<Number> number();
    // At the first letter of `true`, `false` or `null`.
    Result<void> word(std::string_view word);

    // At an opening bracket: calls `each()` in front of every element, up to the closing bracket.
    template <class Each>
    Result<void> elements(Each&& each) {
        ++pos_;
        skip_space();
        if (at_end())
            return eof("a list");
        if (peek() == ']') {
            ++pos_;
            return {};
        }
        while (true) {
            TRY(each());
            skip_space();
            if (at_end())
                return eof("a list");
            if (peek() == ',') {
                ++pos_;
                skip_space();
                if (!at_end() && peek() == ']')
                    return fail_here("trailing comma");
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return {};
            }
            return fail_here("expected `,` or `]`");
        }
    }

    // At an opening brace: reads each key into `key`, calls `on_key(key, where the key starts)` right after
    // it and `on_value(key)` in front of its value, up to the closing brace.
    template <class OnKey, class OnValue>
    Result<void> members(std::string& key, OnKey&& on_key, OnValue&& on_value) {
        ++pos_;
        skip_space();
        if (at_end())
            return eof("an object");
        if (peek() == '}') {
            ++pos_;
            return {};
        }
        while (true) {
            if (at_end())
                return eof("an object");
            if (peek() != '"')
                return fail_here("key must be a string");
            Position key_start = here();
            TRY(string(key));
            TRY(on_key(key, key_start));
            skip_space();
            if (at_end())
                return eof("an object");
            if (peek() != ':')
                return fail_here("expected `:`");
            ++pos_;
            skip_space();
            TRY(on_value(key));
            skip_space();
            if (at_end())
                return eof("an object");
            if (peek() == ',') {
                ++pos_;
                skip_space();
                if (!at_end() && peek() == '}')
                    return fail_here("trailing comma");
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return {};
            }
            return fail_here("expected `,` or `}`");
        }
    }

private:
    Result<unsigned> hex4();
    Result<void> utf8_sequence(std::string& out);

    std::string_view text_;
    bool positions_ = true;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
};

}  // namespace orvo::json_scan
