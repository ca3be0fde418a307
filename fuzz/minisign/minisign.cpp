// Minisign public keys and signatures as a manifest and a key setting carry them, and the check of a
// signature read: a key that matches its key id, so the check reaches the signature itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updates/minisign.h"

namespace minisign = orvo::updates::minisign;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    (void)minisign::parse_public_key(text);
    auto signature = minisign::parse_signature(text);
    if (!signature) return 0;
    minisign::PublicKey key;
    key.key_id = signature->key_id;
    key.key.fill(0x5a);
    if (minisign::verify(key, *signature, text)) __builtin_trap();
    return 0;
}
