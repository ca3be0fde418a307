#include "settings/detail/unicode.h"

#include <clocale>
#include <cwctype>

#include <locale.h>

#include "common/text.h"

namespace orvo::settings::detail {
namespace {

// The C.UTF-8 character tables, independent of the process locale.
locale_t utf8_ctype() {
    static locale_t const loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

}  // namespace

std::u32string decode(std::string_view bytes) {
    std::string valid = text::is_valid_utf8(bytes) ? std::string(bytes) : text::to_utf8_lossy(bytes);
    std::u32string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        auto b = static_cast<unsigned char>(valid[i]);
        char32_t cp;
        int extra;
        if (b < 0x80) { cp = b; extra = 0; }
        else if (b < 0xE0) { cp = b & 0x1F; extra = 1; }
        else if (b < 0xF0) { cp = b & 0x0F; extra = 2; }
        else { cp = b & 0x07; extra = 3; }
        ++i;
        for (int k = 0; k < extra && i < valid.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(valid[i]) & 0x3F);
        out.push_back(cp);
    }
    return out;
}

std::string encode(std::u32string_view text) { return orvo::text::encode_utf8(text); }

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_alphabetic(char32_t c) { return iswalpha_l(static_cast<wint_t>(c), utf8_ctype()) != 0; }
bool is_upper(char32_t c) { return iswupper_l(static_cast<wint_t>(c), utf8_ctype()) != 0; }
char32_t to_upper(char32_t c) { return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8_ctype())); }
char32_t to_lower(char32_t c) { return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8_ctype())); }

std::string trim(std::string_view text) {
    auto cps = decode(text);
    std::size_t begin = 0, end = cps.size();
    while (begin < end && is_white_space(cps[begin])) ++begin;
    while (end > begin && is_white_space(cps[end - 1])) --end;
    if (begin == 0 && end == cps.size() && text::is_valid_utf8(text))
        return std::string(text);
    return encode(std::u32string_view(cps).substr(begin, end - begin));
}

std::string trim_end(std::string_view text) {
    auto cps = decode(text);
    std::size_t end = cps.size();
    while (end > 0 && is_white_space(cps[end - 1])) --end;
    return encode(std::u32string_view(cps).substr(0, end));
}

std::string lower(std::string_view text) {
    auto cps = decode(text);
    for (auto& c : cps) c = to_lower(c);
    return encode(cps);
}

}  // namespace orvo::settings::detail
