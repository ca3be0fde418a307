/*
 * Converts UTF-8 text to one `char32_t` per character and back, so that trimming, counting and
 * cutting work on characters instead of bytes. The text functions start with `decode`, which also
 * repairs ill-formed input, and those that answer text end with `encode`. ICU supplies the
 * character properties, the decomposition and the case mappings, and since its strings are UTF-16,
 * `to_icu` and `from_icu` stand between the two forms. Nothing is kept between calls.
 */
#include "chat/store/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "common/text.h"
#include "common/verify.h"

namespace orvo::chat::ustr {
namespace {

// A character above U+FFFF takes two UTF-16 units; `char32At` joins them and the step of
// `U16_LENGTH` skips both, so a pair gives one element.
std::u32string from_icu(icu::UnicodeString const& s) {
    std::u32string out;
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

icu::UnicodeString to_icu(std::u32string_view text) {
    icu::UnicodeString s;
    for (char32_t c : text)
        s.append(static_cast<UChar32>(c));
    return s;
}

}  // namespace

// The lossy pass comes first, so the lead byte alone can tell the length of a sequence. E2 82 AC
// has n = 3: c starts as 0x2, becomes 0x82 with the second byte and 0x20AC with the third.
std::u32string decode(std::string_view utf8) {
    std::string valid = text::to_utf8_lossy(utf8);
    std::u32string out;
    // A character takes at least one byte, so the byte count is an upper bound.
    out.reserve(valid.size());
    std::size_t i = 0;
    while (i < valid.size()) {
        auto b = static_cast<unsigned char>(valid[i]);
        char32_t c;
        std::size_t n;
        if (b < 0x80) { c = b; n = 1; }
        else if ((b >> 5) == 0x6) { c = b & 0x1F; n = 2; }
        else if ((b >> 4) == 0xE) { c = b & 0x0F; n = 3; }
        else { c = b & 0x07; n = 4; }
        for (std::size_t k = 1; k < n && i + k < valid.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

std::string encode(char32_t c) {
    std::string out;
    orvo::text::append_utf8(out, c);
    return out;
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        out += encode(c);
    return out;
}

bool is_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// The numeric type takes in more than decimal digits, for example fractions such as ½.
bool is_alphanumeric(char32_t c) {
    auto cp = static_cast<UChar32>(c);
    return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The second loop stops at `begin`, so text of white space alone leaves an empty range and gives
// an empty string.
std::string trim(std::string_view text) {
    auto chars = decode(text);
    std::size_t begin = 0, end = chars.size();
    while (begin < end && is_space(chars[begin])) ++begin;
    while (end > begin && is_space(chars[end - 1])) --end;
    return encode(std::u32string_view(chars).substr(begin, end - begin));
}

bool is_blank(std::string_view text) {
    for (char32_t c : decode(text))
        if (!is_space(c)) return false;
    return true;
}

std::string collapse_whitespace(std::string_view text) {
    std::u32string out;
    bool pending_space = false;
    for (char32_t c : decode(text)) {
        if (is_space(c)) {
            // A space is only noted here and written before the next visible character, so none
            // appears at either end: "  a  b " gives "a b".
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(U' ');
        pending_space = false;
        out.push_back(c);
    }
    return encode(out);
}

std::size_t length(std::string_view text) { return decode(text).size(); }

std::string take(std::string_view text, std::size_t count) {
    auto chars = decode(text);
    // Short text is encoded again rather than returned as it came, so ill-formed bytes are
    // replaced here too.
    if (chars.size() <= count) return encode(chars);
    return encode(std::u32string_view(chars).substr(0, count));
}

// Decomposing first turns an accented letter into a base letter and a mark that can be dropped:
// "É" becomes E and U+0301, the mark is skipped, and "e" remains.
std::string fold(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    auto const* nfd = icu::Normalizer2::getNFDInstance(status);
    ORVO_VERIFY(U_SUCCESS(status));
    auto decomposed = nfd->normalize(to_icu(decode(text)), status);
    ORVO_VERIFY(U_SUCCESS(status));
    std::u32string lowered;
    for (char32_t c : from_icu(decomposed)) {
        auto category = u_charType(static_cast<UChar32>(c));
        if (category == U_NON_SPACING_MARK || category == U_COMBINING_SPACING_MARK || category == U_ENCLOSING_MARK)
            continue;
        // One character at a time, so no context rule (final sigma) applies.
        icu::UnicodeString one(static_cast<UChar32>(c));
        // The root locale keeps the result the same whatever language the computer is set to;
        // Turkish rules, for one, would lower "I" differently.
        one.toLower(icu::Locale::getRoot());
        lowered += from_icu(one);
    }
    return collapse_whitespace(encode(lowered));
}

std::string upper_full(char32_t c) {
    icu::UnicodeString one(static_cast<UChar32>(c));
    one.toUpper(icu::Locale::getRoot());
    return encode(from_icu(one));
}

}  // namespace orvo::chat::ustr
