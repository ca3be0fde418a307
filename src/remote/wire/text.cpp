#include "remote/wire/text.h"

#include <vector>

#include "common/text.h"
#include "remote/limits.h"

namespace orvo::remote::wire {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Code points of valid UTF-8 (ill-formed input was replaced by U+FFFD before).
std::vector<char32_t> decode(std::string_view bytes) {
    std::string text = orvo::text::to_utf8_lossy(bytes);
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k <= extra; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(c);
        i += 1 + extra;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) { orvo::text::append_utf8(out, c); }

std::string trimmed(std::vector<char32_t> const& chars) {
    std::size_t begin = 0, end = chars.size();
    while (begin < end && is_white_space(chars[begin])) ++begin;
    while (end > begin && is_white_space(chars[end - 1])) --end;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) append_utf8(out, chars[i]);
    return out;
}

}  // namespace

bool is_visible_char(char32_t c) {
    return !(c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
             (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
             (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB));
}

std::string clean_name(std::string_view name) {
    std::vector<char32_t> kept;
    for (char32_t c : decode(name)) {
        if (!is_visible_char(c)) continue;
        kept.push_back(c);
        if (kept.size() == limits::max_name_chars) break;
    }
    auto out = trimmed(kept);
    return out.empty() ? "PC" : out;
}

std::string clean_text(std::string_view text, std::size_t max) {
    std::vector<char32_t> kept;
    for (char32_t c : decode(text)) {
        if (is_white_space(c)) c = U' ';
        if (!is_visible_char(c)) continue;
        if (kept.size() == max) {
            kept.push_back(U'\u2026');
            break;
        }
        kept.push_back(c);
    }
    auto out = trimmed(kept);
    return out.empty() ? "Something went wrong." : out;
}

CleanError clean_wire_error(std::string_view code, std::string_view message) {
    CleanError out;
    for (char c : code) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (keep && out.code.size() < limits::max_refusal_code_chars) out.code += c;
    }
    out.message = clean_text(message, limits::max_refusal_chars);
    return out;
}

}  // namespace orvo::remote::wire
