// Unicode helpers for tidying settings texts: White_Space trimming, code-point counting and simple
// case mapping (through the C library's UTF-8 character tables).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvo::settings::detail {

std::u32string decode(std::string_view utf8);  // ill-formed sequences become U+FFFD
std::string encode(std::u32string_view text);

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
bool is_upper(char32_t c);
char32_t to_upper(char32_t c);
char32_t to_lower(char32_t c);

std::string trim(std::string_view text);
std::string trim_end(std::string_view text);
std::string lower(std::string_view text);

}  // namespace orvo::settings::detail
