// The strict Base64 decoder of keys and proofs: only the canonical spelling passes, so what it accepts
// encodes back to the very text, and every byte string's encoding decodes back to it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base64.h"

namespace base64 = orvo::base64;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    std::string out = "left over";
    if (base64::decode_strict(text, out)) {
        if (base64::encode(out) != text) __builtin_trap();
    } else if (!out.empty()) {
        __builtin_trap();
    }
    std::string back;
    if (!base64::decode_strict(base64::encode(text), back) || back != text) __builtin_trap();
    return 0;
}
