#include "system/unicode.h"

#include "common/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace orvo::system::unicode {

std::u32string decode(std::string_view s) {
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool good = len > 0 && i + len <= s.size();
        for (int k = 1; good && k < len; ++k) {
            auto n = static_cast<unsigned char>(s[i + k]);
            good = (n & 0xC0) == 0x80;
            c = (c << 6) | (n & 0x3F);
        }
        if (good) {
            static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            good = c >= least[len] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        }
        if (!good) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += c;
        i += len;
    }
    return out;
}

std::string encode(std::u32string_view text) { return orvo::text::encode_utf8(text); }

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim(std::string_view utf8) {
    auto text = decode(utf8);
    std::size_t a = 0, b = text.size();
    while (a < b && is_white_space(text[a]))
        ++a;
    while (b > a && is_white_space(text[b - 1]))
        --b;
    return encode(std::u32string_view(text).substr(a, b - a));
}

std::string lower_full(std::string_view utf8) {
    auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

}  // namespace orvo::system::unicode
