// Whether a key combination switches windows or opens the system's own interface.
#pragma once

#include <string_view>

namespace orvo::system::ops {

// True for a combination naming the Windows key, or made only of alt, tab and shift with alt and tab.
bool parse_key_combo(std::string_view combo);

}  // namespace orvo::system::ops
