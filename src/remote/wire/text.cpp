#include "remote/wire/text.h"

#include "common/unicode.h"
#include "remote/limits.h"

namespace orvo::remote::wire {
namespace {

std::string trimmed(std::u32string_view chars) {
    std::size_t begin = 0, end = chars.size();
    while (begin < end && unicode::is_white_space(chars[begin])) ++begin;
    while (end > begin && unicode::is_white_space(chars[end - 1])) --end;
    return unicode::encode(chars.substr(begin, end - begin));
}

}  // namespace

bool is_visible_char(char32_t c) {
    return !(c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
             (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
             (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB));
}

std::string clean_name(std::string_view name) {
    std::u32string kept;
    for (char32_t c : unicode::decode(name)) {
        if (!is_visible_char(c)) continue;
        kept.push_back(c);
        if (kept.size() == limits::max_name_chars) break;
    }
    auto out = trimmed(kept);
    return out.empty() ? "PC" : out;
}

std::string clean_text(std::string_view text, std::size_t max) {
    std::u32string kept;
    for (char32_t c : unicode::decode(text)) {
        if (unicode::is_white_space(c)) c = U' ';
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
