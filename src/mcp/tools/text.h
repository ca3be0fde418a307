// Text helpers of the desktop tools beyond the shared Unicode rules (chat/store/unicode_text.h): trailing
// trimming, clipping with an ellipsis and plain lower-casing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::mcp::tools {

// Removes trailing Unicode white space only.
std::string trim_end(std::string_view text);

// The text unchanged when it has at most `limit` characters, else its first `limit` characters and "…".
std::string clip_chars(std::string_view text, std::size_t limit);

// Full Unicode lower-casing, nothing else (no folding of marks or spaces).
std::string lower_unicode(std::string_view text);

}  // namespace orvo::mcp::tools
