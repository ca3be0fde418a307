/*
 * Trims, collapses, cuts and lower-cases UTF-8 text for the vault. Most functions step through it
 * with decode, which moves the index past one scalar, so positions fall between characters and not
 * inside them. The input is expected to be valid UTF-8; nothing here checks it.
 */
#include "vault/detail/text_util.h"

#include "common/text.h"

#include <locale.h>
#include <wctype.h>

#include <vector>

namespace orvo::vault::detail {
namespace {

// Decodes one scalar at `i` (valid UTF-8 assumed; a stray byte counts as itself).
char32_t decode(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The leading bits give the number of bytes that follow. For C3 A9, extra is 1 and the result
    // is (0x03 << 6) | 0x29 = 0xE9.
    int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : 0;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    ++i;
    // The size check keeps a sequence cut off at the end of the text from being read past it.
    for (int k = 0; k < extra && i < s.size(); ++k, ++i)
        c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

void encode(char32_t c, std::string& out) { orvo::text::append_utf8(out, c); }

locale_t utf8_locale() {
    // Created once and kept for the life of the process. It makes towlower_l independent of the
    // locale the process runs in, and falls back to "C" where "C.UTF-8" is not installed.
    static locale_t const loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

}  // namespace

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim(std::string_view text) {
    // begin equal to the size means that no visible character has been found yet. For " a b " it
    // becomes 1 and end becomes 4, which keeps the inner space.
    std::size_t begin = text.size(), end = 0, i = 0;
    while (i < text.size()) {
        std::size_t at = i;
        char32_t c = decode(text, i);
        if (!is_unicode_space(c)) {
            if (begin == text.size())
                begin = at;
            end = i;
        }
    }
    if (begin == text.size())
        return {};
    return std::string(text.substr(begin, end - begin));
}

std::string collapse_spaces(std::string_view text) {
    std::string out;
    bool pending = false;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t at = i;
        char32_t c = decode(text, i);
        if (is_unicode_space(c)) {
            // A space is only noted here and written once a visible character follows, so spaces
            // at both ends vanish and "  a   b " becomes "a b".
            pending = !out.empty();
            continue;
        }
        if (pending)
            out += ' ';
        pending = false;
        out.append(text.substr(at, i - at));
    }
    return out;
}

// The limit counts scalars, not bytes: "né!" cut to 2 keeps three bytes.
std::string cut_scalars(std::string_view text, std::size_t limit) {
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < limit) {
        decode(text, i);
        ++count;
    }
    return std::string(text.substr(0, i));
}

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = decode(text, i);
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        } else if (c == 0x130) {
            // Full lower-casing of the dotted capital I keeps its dot as a combining mark.
            out += 'i';
            // The result can be longer than the input: these two scalars take 3 bytes where the
            // original took 2.
            encode(0x307, out);
        } else {
            encode(static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8_locale())), out);
        }
    }
    return out;
}

bool has_non_space(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size())
        if (!is_unicode_space(decode(text, i)))
            return true;
    return false;
}

// Only A to Z are folded; other bytes, including those of accented letters, must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace orvo::vault::detail
