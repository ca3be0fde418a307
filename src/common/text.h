// Small text helpers shared across the core.
#pragma once

#include <string>
#include <string_view>

namespace orvo::text {

bool is_valid_utf8(std::string_view bytes);
// Replaces every ill-formed UTF-8 sequence by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);
// Appends the UTF-8 form of one code point (a scalar value below 0x110000).
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view text);

}  // namespace orvo::text
