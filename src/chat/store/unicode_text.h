// Text rules shared by conversations and projects: characters are Unicode scalar values, white space is
// the White_Space property, and names compare in a folded form (no accents, full lower case).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::chat::ustr {

// Ill-formed UTF-8 sequences are read as U+FFFD.
std::u32string decode(std::string_view utf8);
std::string encode(std::u32string_view text);
std::string encode(char32_t c);

bool is_space(char32_t c);
bool is_alphanumeric(char32_t c);

std::string trim(std::string_view text);
bool is_blank(std::string_view text);
// Split at white space, drop empty pieces, join with one space.
std::string collapse_whitespace(std::string_view text);
std::size_t length(std::string_view text);
// The first `count` characters.
std::string take(std::string_view text, std::size_t count);

// Canonical decomposition, marks dropped, full lower-case mapping per character, white space collapsed.
std::string fold(std::string_view text);
// The full upper-case mapping of one character ("ß" gives "SS").
std::string upper_full(char32_t c);

}  // namespace orvo::chat::ustr
