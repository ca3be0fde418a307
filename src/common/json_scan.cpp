/*
 * Reads single JSON tokens (fixed words, numbers, strings) at a cursor and places errors by line
 * and column. The methods share `pos_`, `line_` and `line_start_`, and each moves `pos_` past what
 * it accepts. The caller looks at the current byte first and picks the method: `number` and
 * `string` take it for granted that there is one. No token holds a raw line feed, so only `pos_`
 * changes here.
 */
#include "common/json_scan.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "common/unicode.h"

namespace orvo::json_scan {

// The place of the next byte, or of the last one read when none is left. Columns count bytes from
// 1: with two bytes of the line read, the next is column 3.
Position Scanner::here() const {
    if (at_end())
        return last();
    return {line_, pos_ - line_start_ + 1};
}

Position Scanner::last() const {
    if (pos_ == 0)
        return {1, 0};
    // A line feed just read ends its line: the place is column 0 of the next.
    return {line_, pos_ - line_start_};
}

AppError Scanner::fail_at(Position at, std::string text) const {
    if (!positions_) return AppError::json(std::move(text));
    return AppError::json(std::move(text), at.line, at.column);
}

AppError Scanner::eof(std::string_view what) const {
    return fail_at(here(), std::string("EOF while parsing ") + std::string(what));
}

// A byte that differs is left unread. What follows the word is the caller's matter: `nullx` passes
// here with the cursor on `x`.
Result<void> Scanner::word(std::string_view word) {
    for (char expected : word) {
        if (at_end())
            return eof("a value");
        if (peek() != expected)
            return fail_here("expected ident");
        ++pos_;
    }
    return {};
}

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Walks the JSON grammar by hand first and converts the slice afterwards, because `from_chars`
// alone would take forms JSON forbids, such as `01` or `1.`.
Result<Number> Scanner::number() {
    std::size_t start = pos_;
    bool negative = false;
    Number out;
    if (peek() == '-') {
        negative = true;
        ++pos_;
    }
    if (at_end())
        return eof("a value");
    if (peek() == '0') {
        ++pos_;
        // A leading zero stands alone, so `01` is refused here instead of being read as 0 with a 1
        // left over.
        if (!at_end() && is_digit(peek()))
            return fail_here("invalid number");
    } else if (peek() >= '1' && peek() <= '9') {
        while (!at_end() && is_digit(peek())) ++pos_;
    } else {
        return fail_here("invalid number");
    }
    if (!at_end() && peek() == '.') {
        out.fraction_or_exponent = true;
        ++pos_;
        if (at_end() || !is_digit(peek()))
            return at_end() ? eof("a value") : fail_here("invalid number");
        while (!at_end() && is_digit(peek())) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        out.fraction_or_exponent = true;
        ++pos_;
        if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
        if (at_end() || !is_digit(peek()))
            return at_end() ? eof("a value") : fail_here("invalid number");
        while (!at_end() && is_digit(peek())) ++pos_;
    }
    char const* first = text_.data() + start;
    char const* end = text_.data() + pos_;
    // A view into the scanned text, valid only as long as that text is.
    out.text = std::string_view(first, end - first);
    auto [ptr, ec] = std::from_chars(first, end, out.float_value);
    // `from_chars` leaves its output untouched for both overflow and underflow, so `strtod` tells
    // them apart: 1e400 becomes infinity and is refused below, 1e-400 becomes zero.
    if (ec == std::errc::result_out_of_range) {
        // An underflow reads as zero, as it does everywhere else; only an overflow is refused.
        out.float_value = std::strtod(std::string(out.text).c_str(), nullptr);
    }
    if (!std::isfinite(out.float_value))
        return fail_last("number out of range");
    // Spelling decides the kind: `1.0` and `1e2` stay floating point though their values are
    // whole.
    if (!out.fraction_or_exponent) {
        if (negative) {
            std::int64_t v = 0;
            auto r = std::from_chars(first, end, v);
            if (r.ec == std::errc()) {
                if (v == 0) {
                    out.kind = Number::Kind::Unsigned;  // "-0" is the integer zero
                } else {
                    out.kind = Number::Kind::Signed;
                    out.signed_value = v;
                }
                return out;
            }
        } else {
            std::uint64_t v = 0;
            // 18446744073709551615 still fits; one more fails the conversion and falls through to
            // `Float`, with `float_value` already set above.
            auto r = std::from_chars(first, end, v);
            if (r.ec == std::errc()) {
                out.kind = Number::Kind::Unsigned;
                out.unsigned_value = v;
                return out;
            }
        }
        // Integers beyond 64 bits are read as floating point, as a JSON number still is one.
    }
    out.kind = Number::Kind::Float;
    return out;
}

Result<unsigned> Scanner::hex4() {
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
        ++pos_;
    }
    return v;
}

// One UTF-8 sequence copied as it stands, or the error for a malformed one.
Result<void> Scanner::utf8_sequence(std::string& out) {
    auto lead = static_cast<unsigned char>(peek());
    int extra;
    unsigned cp;
    // C0 and C1 could only begin overlong forms, and F5 upwards would pass 0x10FFFF, so neither is
    // a valid lead. A stray continuation byte is refused here too.
    if (lead >= 0xC2 && lead <= 0xDF) { extra = 1; cp = lead & 0x1F; }
    else if (lead >= 0xE0 && lead <= 0xEF) { extra = 2; cp = lead & 0x0F; }
    else if (lead >= 0xF0 && lead <= 0xF4) { extra = 3; cp = lead & 0x07; }
    else return fail_here("invalid unicode code point");
    std::size_t start = pos_;
    ++pos_;
    for (int i = 0; i < extra; ++i) {
        if (at_end())
            return eof("a string");
        auto b = static_cast<unsigned char>(peek());
        if ((b & 0xC0) != 0x80)
            return fail_here("invalid unicode code point");
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
        ++pos_;
    }
    // Two-byte forms need no check, as a lead of C2 or more already means at least 0x80.
    bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return fail_last("invalid unicode code point");
    // Appended only after all checks, so `out` never receives part of a malformed sequence.
    out.append(text_.substr(start, pos_ - start));
    return {};
}

namespace {

// The bytes a string copies as they stand: printable ASCII other than the quote and the backslash.
constexpr auto plain_bytes = [] {
    std::array<bool, 256> plain{};
    // The range takes in 0x7F, which JSON allows unescaped. Bytes from 0x80 stay false, which
    // sends them to `utf8_sequence`.
    for (unsigned c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

std::size_t plain_run_end(std::string_view text, std::size_t from) {
    // Read as unsigned, since a plain `char` may be negative from 0x80 up and would index outside
    // the table.
    auto const* bytes = reinterpret_cast<unsigned char const*>(text.data());
    while (from < text.size() && plain_bytes[bytes[from]]) ++from;
    return from;
}

}  // namespace

// The cursor must stand on the opening quote. The old contents of `out` are replaced, and after a
// failure it may hold the part read so far.
Result<void> Scanner::string(std::string& out) {
    ++pos_;  // the opening quote
    // Most strings are plain ASCII up to their closing quote: one copy, no append.
    if (auto run = plain_run_end(text_, pos_); run < text_.size() && text_[run] == '"') {
        out.assign(text_.data() + pos_, run - pos_);
        pos_ = run + 1;
        return {};
    }
    out.clear();
    // Each pass copies a plain run, possibly empty, and then handles the one byte that ended it:
    // closing quote, control character, UTF-8 lead or backslash.
    while (true) {
        // Plain ASCII runs are copied in one piece.
        std::size_t run = plain_run_end(text_, pos_);
        out.append(text_.data() + pos_, run - pos_);
        pos_ = run;
        if (at_end())
            return eof("a string");
        auto c = static_cast<unsigned char>(peek());
        if (c == '"') {
            ++pos_;
            return {};
        }
        if (c < 0x20)
            return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        if (c >= 0x80) {
            TRY(utf8_sequence(out));
            continue;
        }
        ++pos_;  // the backslash
        if (at_end())
            return eof("a string");
        char e = peek();
        ++pos_;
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
            // A trailing surrogate cannot come first; one that belongs to a pair is consumed below
            // together with its leading half.
            if (cp >= 0xDC00 && cp <= 0xDFFF)
                return fail_last("lone trailing surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (at_end() || peek() != '\\')
                    return fail_last("lone leading surrogate in hex escape");
                ++pos_;
                if (at_end() || peek() != 'u')
                    return fail_last("lone leading surrogate in hex escape");
                ++pos_;
                unsigned low = TRY(hex4());
                if (low < 0xDC00 || low > 0xDFFF)
                    return fail_last("lone leading surrogate in hex escape");
                // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            unicode::append_utf8(out, static_cast<char32_t>(cp));
            break;
        }
        default: return fail_last("invalid escape");
        }
    }
}

}  // namespace orvo::json_scan
