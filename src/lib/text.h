// Small text helpers shared across the core.
#pragma once

#include <string>
#include <string_view>

namespace orvo::text {

bool is_valid_utf8(std::string_view bytes);
// Replaces every ill-formed UTF-8 sequence by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace orvo::text
