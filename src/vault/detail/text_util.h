// Unicode helpers for tidying vault inputs: white space, trimming, lower-casing, cutting by scalars.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::vault::detail {

bool is_unicode_space(char32_t c);
// Trims Unicode white space at both ends (input must be valid UTF-8).
std::string trim(std::string_view text);
// Splits on Unicode white space and joins the pieces with one space.
std::string collapse_spaces(std::string_view text);
// The first `limit` Unicode scalar values.
std::string cut_scalars(std::string_view text, std::size_t limit);
std::string to_lower(std::string_view text);
bool has_non_space(std::string_view text);
// Same length and equal after mapping A–Z onto a–z.
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace orvo::vault::detail
