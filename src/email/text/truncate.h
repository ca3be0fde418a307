// Shortening a text for display: surrounding blanks dropped, a cut marked with an ellipsis.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::email {

// The trimmed text when it has at most `limit` characters, else its first `limit` characters and "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

}  // namespace orvo::email
