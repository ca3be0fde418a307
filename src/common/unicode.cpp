/*
 * Reads, cuts and changes the case of UTF-8 text by code point. Walks rest on sequence_length,
 * mostly by way of next(), which reads each ill-formed byte as one U+FFFD and always moves on, so
 * counting, cutting and repairing agree on positions. Full case mapping, normalisation and
 * character properties come from ICU with the root locale, whereas the c_ functions use the C
 * library's tables and map one code point to one. Functions that return string_view point into
 * their argument, which must outlive the result.
 */
#include "common/unicode.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "common/verify.h"

namespace orvo::unicode {
namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t n;
    // The second byte carries the extra limits: E0 80 is refused as overlong, ED A0 as a
    // surrogate, F4 90 as past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) { n = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) n = 3;
    else if (c == 0xED) { n = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) n = 3;
    else if (c == 0xF0) { n = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else if (c == 0xF4) { n = 4; hi = 0x8F; }
    else return 0;
    if (i + n > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

constexpr char32_t replacement = 0xFFFD;

icu::UnicodeString to_icu(std::string_view text) {
    // Repaired first so that ICU sees one U+FFFD per bad byte, as the rest of the code here counts
    // them.
    auto valid = to_utf8_lossy(text);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
}

std::string from_icu(icu::UnicodeString const& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool is_mark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

// Steps by whole code points, since one outside the BMP takes two UTF-16 units and must not be
// split.
icu::UnicodeString without_marks(icu::UnicodeString const& text) {
    icu::UnicodeString kept;
    for (int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (!is_mark(c)) kept.append(c);
    }
    return kept;
}

// Decomposition parts a letter from its accent, so "é" becomes "e" plus U+0301 and the mark can be
// dropped. Nothing is composed again: a Hangul syllable comes out as its separate jamo.
icu::UnicodeString decomposed_without_marks(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    auto const* nfd = icu::Normalizer2::getNFDInstance(status);
    ORVO_VERIFY(U_SUCCESS(status));
    auto decomposed = nfd->normalize(to_icu(text), status);
    ORVO_VERIFY(U_SUCCESS(status));
    return without_marks(decomposed);
}

// Lowers each code point as a string of its own, so neighbours have no influence. The result can
// be longer than the input, because one code point may lower to several.
icu::UnicodeString lowered_each(icu::UnicodeString const& text) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        icu::UnicodeString one(c);
        one.toLower(icu::Locale::getRoot());
        out.append(one);
    }
    return out;
}

// The C.UTF-8 character tables, independent of the process locale.
locale_t utf8_ctype() {
    static locale_t const loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        // With the plain "C" tables as fallback, classification and case mapping still run but
        // know only ASCII letters.
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Runs of ASCII, eight bytes at a time.
        std::uint64_t word;
        while (i + sizeof word <= bytes.size()) {
            // memcpy, because the position need not be aligned for a 64-bit read.
            std::memcpy(&word, bytes.data() + i, sizeof word);
            // A set top bit in any of the eight bytes means a non-ASCII one; the byte order does
            // not matter for this test. The sequence check below then takes over for one character
            // before words are tried again.
            if (word & 0x8080808080808080ull) break;
            i += sizeof word;
        }
        if (i == bytes.size()) break;
        auto n = sequence_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        auto n = sequence_length(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

// Needs i < text.size(). It always moves `i` forward, by the whole sequence or by one bad byte,
// which is what ends the loops built on it.
char32_t next(std::string_view text, std::size_t& i) {
    auto n = sequence_length(text, i);
    auto b = static_cast<unsigned char>(text[i]);
    if (n == 0) {
        ++i;
        return replacement;
    }
    // Keeps the payload bits of the lead byte; each later byte adds six. E2 82 AC gives 0x2, then
    // 0x82, then 0x20AC.
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    return c;
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
        out.push_back(next(text, i));
    return out;
}

// Expects a scalar value. U+1F600 takes the last branch and gives F0 9F 98 80.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string encode(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        append_utf8(out, c);
    return out;
}

// Counts code points, not bytes or visible characters: "e" followed by U+0301 counts as two.
std::size_t length(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n)
        next(text, i);
    return n;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// The numeric type covers more than decimal digits, so "½" counts as well.
bool is_alphanumeric(char32_t c) {
    auto cp = static_cast<UChar32>(c);
    return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool has_space_or_control(std::string_view text) {
    // Ill-formed text answers true, so false also tells the caller that the text is valid UTF-8.
    if (!is_valid_utf8(text)) return true;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = next(text, i);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || is_white_space(c)) return true;
    }
    return false;
}

// An ill-formed byte reads as U+FFFD, which is not white space, so it stops the trimming and is
// kept.
std::string_view trim_view(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t i = begin;
        if (!is_white_space(next(text, i))) break;
        begin = i;
    }
    // All white space or empty. The end search below relies on a character that is not white space
    // standing at `begin`.
    if (begin == text.size()) return text.substr(0, 0);
    // A byte below 0x80 is a character of its own wherever it stands, so the end is found from the back
    // while the text ends in ASCII; only a text ending in another character is walked from its start.
    auto ascii = [&](std::size_t at) { return static_cast<unsigned char>(text[at]) < 0x80; };
    std::size_t end = text.size();
    while (end > begin && ascii(end - 1) && is_white_space(static_cast<char32_t>(text[end - 1]))) --end;
    if (!ascii(end - 1)) {
        // Holds the position just after the last character that is not white space. For "a",
        // U+3000 and a space, the loop above drops the space and this walk sets the end to 1.
        std::size_t last = begin;
        for (std::size_t i = begin; i < end;)
            if (!is_white_space(next(text, i))) last = i;
        end = last;
    }
    return text.substr(begin, end - begin);
}

std::string trim(std::string_view text) {
    // Valid text is trimmed without a repaired copy. In the other case the copy lives until the
    // end of the return expression, long enough for the string to be made from the view.
    if (is_valid_utf8(text)) return std::string(trim_view(text));
    return std::string(trim_view(to_utf8_lossy(text)));
}

std::string trim_end(std::string_view text) {
    auto valid = to_utf8_lossy(text);
    std::size_t end = 0;
    for (std::size_t i = 0; i < valid.size();)
        if (!is_white_space(next(valid, i))) end = i;
    valid.resize(end);
    return valid;
}

bool is_blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (!is_white_space(next(text, i))) return false;
    return true;
}

// Runs of white space become one space, and those at either end vanish. Each piece is repaired by
// itself.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    for (auto piece : split_white_space(text)) {
        if (!out.empty()) out += ' ';
        out += to_utf8_lossy(piece);
    }
    return out;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    // Start of the open piece, or npos between pieces; this is why leading, trailing and repeated
    // white space yields no empty pieces.
    std::size_t piece = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t at = i;
        bool space = is_white_space(next(text, i));
        if (space && piece != std::string_view::npos) {
            pieces.push_back(text.substr(piece, at - piece));
            piece = std::string_view::npos;
        } else if (!space && piece == std::string_view::npos) {
            piece = at;
        }
    }
    if (piece != std::string_view::npos) pieces.push_back(text.substr(piece));
    return pieces;
}

std::string first_word(std::string_view text) {
    auto pieces = split_white_space(text);
    return pieces.empty() ? std::string() : std::string(pieces.front());
}

// Cuts after `count` code points, never inside a sequence, and returns the whole repaired text
// when it is shorter.
std::string take(std::string_view text, std::size_t count) {
    auto valid = to_utf8_lossy(text);
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < valid.size(); ++n)
        next(valid, i);
    valid.resize(i);
    return valid;
}

// The ellipsis comes on top of the limit: clip("abcdef", 3) gives "abc…", four characters. Text
// within the limit is returned as it is, without repair.
std::string clip(std::string_view text, std::size_t limit) {
    if (length(text) <= limit) return std::string(text);
    return take(text, limit) + "\u2026";
}

// Lowers with context, so a capital sigma ending a word becomes "ς"; lower_each gives "σ" there.
std::string lower(std::string_view text) {
    auto u = to_icu(text);
    u.toLower(icu::Locale::getRoot());
    return from_icu(u);
}

std::string lower_each(std::string_view text) { return from_icu(lowered_each(to_icu(text))); }

// Returns a string because one character can become several: "ß" gives "SS".
std::string upper_full(char32_t c) {
    icu::UnicodeString one(static_cast<UChar32>(c));
    one.toUpper(icu::Locale::getRoot());
    return from_icu(one);
}

// Splits at the first code point, raises it and lowers everything after it, so "hELLO" gives
// "Hello".
std::string capitalise(std::string_view text) {
    auto u = to_icu(text);
    if (u.isEmpty()) return {};
    auto first_len = U16_LENGTH(u.char32At(0));
    icu::UnicodeString head(u, 0, first_len);
    icu::UnicodeString rest(u, first_len);
    head.toUpper(icu::Locale::getRoot());
    rest.toLower(icu::Locale::getRoot());
    return from_icu(head) + from_icu(rest);
}

// Changes only the bytes A to Z. Bytes of longer UTF-8 sequences are outside that range and pass
// through.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) { return a.size() == b.size() && lower_ascii(a) == lower_ascii(b); }

bool c_is_alphabetic(char32_t c) { return iswalpha_l(static_cast<wint_t>(c), utf8_ctype()) != 0; }
bool c_is_upper(char32_t c) { return iswupper_l(static_cast<wint_t>(c), utf8_ctype()) != 0; }
// One code point in, one out, so "ß" cannot expand here as it does in upper_full.
char32_t c_to_upper(char32_t c) { return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8_ctype())); }
char32_t c_to_lower(char32_t c) { return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8_ctype())); }

std::string c_lower(std::string_view text) {
    auto chars = decode(text);
    for (auto& c : chars) c = c_to_lower(c);
    return encode(chars);
}

std::string strip_marks(std::string_view text) { return from_icu(decomposed_without_marks(text)); }

// Makes a form for comparing without accents or case: "Éa" gives "ea". Marks go before lowering,
// and the context decides whether a capital sigma at a word's end turns into "ς" or "σ".
std::string fold(std::string_view text, CaseContext context) {
    auto kept = decomposed_without_marks(text);
    if (context == CaseContext::applied) kept.toLower(icu::Locale::getRoot());
    else kept = lowered_each(kept);
    // A second pass, so that the result holds no marks even where lowering yields one.
    return from_icu(without_marks(kept));
}

}  // namespace orvo::unicode
