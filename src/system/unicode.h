// The few Unicode helpers desktop control needs: UTF-8 ↔ scalar values, White_Space, lower case.
#pragma once

#include <string>
#include <string_view>

namespace orvo::system::unicode {

// Ill-formed sequences become U+FFFD.
std::u32string decode(std::string_view utf8);
std::string encode(std::u32string_view text);
bool is_white_space(char32_t c);
std::string trim(std::string_view utf8);
std::string lower_full(std::string_view utf8);
std::string lower_ascii(std::string_view text);

}  // namespace orvo::system::unicode
