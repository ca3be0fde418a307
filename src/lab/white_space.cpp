/*
 * Finds Unicode white space in UTF-8 text by decoding one character at a time from the front.
 * Trimming and splitting share one decoder, which also tells them how many bytes to step. Both
 * return views into the caller's buffer, so that buffer must outlive the results.
 */
#include "lab/white_space.h"

namespace orvo::lab {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Decodes the character at `i`; an ill-formed byte counts as one non-space character.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
    auto b = static_cast<unsigned char>(s[i]);
    length = 1;
    if (b < 0x80) return b;
    std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    // A stray continuation byte or a sequence cut off by the end of the text leaves length at 1,
    // so callers still move forward.
    if (need == 0 || i + need > s.size()) return 0xFFFD;
    // Keeps the lead byte's payload bits: E3 80 80 gives 0x3, then 0xC0, then 0x3000, which counts
    // as white space.
    char32_t c = b & (0x7F >> need);
    for (std::size_t k = 1; k < need; ++k) {
        auto n = static_cast<unsigned char>(s[i + k]);
        if ((n & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (n & 0x3F);
    }
    length = need;
    return c;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0, length = 0;
    while (start < text.size() && is_white_space(decode_at(text, start, length))) start += length;
    std::size_t end = start;
    // Decoding only runs forward, so the end of the last non-space is remembered: " a b " gives
    // start 1 and end 4, hence "a b". Text of white space alone gives an empty view.
    std::size_t last_non_space_end = start;
    while (end < text.size()) {
        char32_t c = decode_at(text, end, length);
        end += length;
        if (!is_white_space(c)) last_non_space_end = end;
    }
    return text.substr(start, last_non_space_end - start);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    // npos means that no piece is open; a piece still open when the text ends is added after the
    // loop.
    std::size_t i = 0, length = 0, piece = std::string_view::npos;
    while (i < text.size()) {
        bool space = is_white_space(decode_at(text, i, length));
        if (space && piece != std::string_view::npos) {
            pieces.push_back(text.substr(piece, i - piece));
            piece = std::string_view::npos;
        } else if (!space && piece == std::string_view::npos) {
            piece = i;
        }
        i += length;
    }
    if (piece != std::string_view::npos) pieces.push_back(text.substr(piece));
    return pieces;
}

}  // namespace orvo::lab
