// SHA-256 digests as lower-case hex text.
#pragma once

#include <string>
#include <string_view>

namespace orvo {

// 64 hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace orvo
