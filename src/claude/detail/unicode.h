// Case mapping and cutting of UTF-8 texts for the connection's messages (full Unicode mappings, through ICU).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::claude::detail {

std::string lower(std::string_view text);
// The first character upper-cased (possibly into several), the rest lower-cased: "FREE" gives "Free".
std::string capitalise(std::string_view text);
// The first word: the text up to the first White_Space character after any leading ones.
std::string first_word(std::string_view text);
// Whether any character is White_Space or a control character (U+0000 to U+001F, U+007F to U+009F); an
// ill-formed sequence counts as one.
bool has_space_or_control(std::string_view text);
// The first `count` Unicode scalar values, without any mark that text was cut.
std::string take_chars(std::string_view text, std::size_t count);

}  // namespace orvo::claude::detail
