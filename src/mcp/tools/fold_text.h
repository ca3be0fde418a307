// Folding names for loose comparison: canonical decomposition, combining marks dropped, full lower case.
#pragma once

#include <string>
#include <string_view>

namespace orvo::mcp::tools {

// Never fails; invalid UTF-8 sequences become U+FFFD. Nothing is trimmed.
std::string fold_text(std::string_view text);

}  // namespace orvo::mcp::tools
