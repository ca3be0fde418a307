// The vault's cryptography: system random bytes, AES-256-GCM, strict standard Base64 and wiping.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/key_store.h"

namespace orvo::vault::detail {

inline constexpr std::size_t key_bytes = 32;
inline constexpr std::size_t nonce_bytes = 12;
inline constexpr std::size_t tag_bytes = 16;

// A failing random source ends the process: no key or nonce may be made from anything weaker.
void random_bytes(unsigned char* out, std::size_t count);

// The 32-byte master key; wiped when released.
class MasterKey {
public:
    MasterKey() = default;
    explicit MasterKey(std::array<unsigned char, key_bytes> bytes) : bytes_(bytes) {}
    MasterKey(MasterKey const& other) = default;
    MasterKey& operator=(MasterKey const& other) = default;
    ~MasterKey();
    static MasterKey random();

    unsigned char const* data() const { return bytes_.data(); }
    friend bool operator==(MasterKey const& a, MasterKey const& b);

private:
    std::array<unsigned char, key_bytes> bytes_{};
};

// Ciphertext followed by the tag; nothing when the cipher fails.
std::optional<std::string> seal(MasterKey const& key, std::string_view nonce, std::string_view aad,
                                std::string_view plaintext);
// The plaintext, or nothing when the tag does not verify.
std::optional<platform::SecretText> open(MasterKey const& key, std::string_view nonce, std::string_view aad,
                                         std::string_view sealed);

std::string base64_encode(std::string_view bytes);
// RFC 4648 standard alphabet with canonical padding; anything else is refused.
std::optional<platform::SecretText> base64_decode(std::string_view text);

}  // namespace orvo::vault::detail
