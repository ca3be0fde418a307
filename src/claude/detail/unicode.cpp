/*
 * Text helpers that work on code points instead of bytes, using ICU. The case functions convert to
 * UTF-16 and back, while the scanning functions walk the UTF-8 in place with U8_NEXT, which moves
 * the position past one code point and yields a negative value for malformed bytes. They share no
 * state.
 */
#include "claude/detail/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace orvo::claude::detail {
namespace {

icu::UnicodeString from_utf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(icu::UnicodeString const& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

// The root locale keeps the result the same for every user: "I" becomes "i" even under a Turkish
// locale.
std::string lower(std::string_view text) {
    auto u = from_utf8(text);
    u.toLower(icu::Locale::getRoot());
    return to_utf8(u);
}

std::string capitalise(std::string_view text) {
    auto u = from_utf8(text);
    if (u.isEmpty()) return {};
    // A character outside the basic plane takes two UTF-16 units, and cutting between them would
    // break it.
    auto first_len = U16_IS_LEAD(u.charAt(0)) && u.length() > 1 ? 2 : 1;
    icu::UnicodeString head(u, 0, first_len);
    icu::UnicodeString rest(u, first_len);
    // Upper-casing may lengthen the head, so it is converted apart from the rest: "ßA" gives
    // "SSa".
    head.toUpper(icu::Locale::getRoot());
    rest.toLower(icu::Locale::getRoot());
    return to_utf8(head) + to_utf8(rest);
}

std::string first_word(std::string_view text) {
    auto const* bytes = reinterpret_cast<uint8_t const*>(text.data());
    auto const length = static_cast<int32_t>(text.size());
    int32_t at = 0, start = -1;
    while (at < length) {
        int32_t here = at;
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        // Malformed bytes count as part of a word. In "  ab cd", start becomes 2 and the space at
        // 4 ends the word, giving "ab".
        bool space = c >= 0 && u_isUWhiteSpace(c);
        if (start < 0 && !space) start = here;
        if (start >= 0 && space) return std::string(text.substr(start, here - start));
    }
    return start < 0 ? std::string() : std::string(text.substr(start));
}

bool has_space_or_control(std::string_view text) {
    auto const* bytes = reinterpret_cast<uint8_t const*>(text.data());
    auto const length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        // Malformed bytes are rejected here, unlike in first_word. The ranges cover the control
        // characters and DEL; the last test adds Unicode spaces such as U+00A0.
        if (c < 0 || c <= 0x1F || (c >= 0x7F && c <= 0x9F) || u_isUWhiteSpace(c)) return true;
    }
    return false;
}

// count is in code points, so one character of "éa" returns two bytes. The cut falls after a whole
// U8_NEXT step, and a shorter text comes back complete.
std::string take_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    auto const* bytes = reinterpret_cast<uint8_t const*>(text.data());
    auto const length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    for (; i < count && at < length; ++i) {
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        (void)c;
    }
    return std::string(text.substr(0, static_cast<std::size_t>(at)));
}

}  // namespace orvo::claude::detail
