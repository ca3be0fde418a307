// The primitives under pairing and sessions: wiping, random bytes, SHA-256 transcripts, HMAC-SHA-256,
// HKDF-SHA-256 and the proofs each side sends to show it holds a key.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvo::remote::transport {

inline constexpr std::size_t key_bytes = 32;

// Zeros that the compiler may not drop.
void wipe_key_material(void* data, std::size_t size) noexcept;
void wipe_key_material(std::string& bytes) noexcept;

// A 32-byte secret, wiped when released.
class Key32 {
public:
    Key32() = default;
    Key32(Key32 const& other) = default;
    Key32& operator=(Key32 const& other) = default;
    ~Key32() { wipe_key_material(bytes_.data(), bytes_.size()); }
    // Exactly 32 bytes, checked by the caller.
    static Key32 from(std::string_view bytes);

    unsigned char* data() { return bytes_.data(); }
    unsigned char const* data() const { return bytes_.data(); }
    std::string_view view() const { return {reinterpret_cast<char const*>(bytes_.data()), bytes_.size()}; }
    // Constant-time comparison.
    friend bool operator==(Key32 const& a, Key32 const& b);

private:
    std::array<unsigned char, key_bytes> bytes_{};
};

using Digest = std::array<unsigned char, 32>;

// The bytes of an array of bytes, as text.
inline std::string_view bytes(auto const& array) {
    return {reinterpret_cast<char const*>(array.data()), array.size()};
}

// A failing random source ends the process: no key or nonce may come from anything weaker.
void random_bytes(void* out, std::size_t size);

// SHA-256 over the label and each value, each preceded by its length as 4 bytes big-endian.
Digest transcript(std::string_view label, std::initializer_list<std::string_view> values);

Key32 hmac_sha256(std::string_view key, std::string_view data);
// HKDF (extract, then expand to out.size() bytes, at most 255 blocks).
void hkdf_sha256(std::string_view salt, std::string_view ikm, std::string_view info, unsigned char* out,
                 std::size_t size);

// The role labels that keep the two sides' proofs apart; pairing and sessions share them.
inline constexpr std::string_view controller_role_label = "controller";
inline constexpr std::string_view agent_role_label = "agent";

// HMAC-SHA-256 keyed with `key` over the role label followed by the transcript digest.
Key32 proof(Key32 const& key, std::string_view role_label, Digest const& th);
// True only for exactly 32 received bytes equal to the expected proof, compared in constant time.
bool check_proof(Key32 const& key, std::string_view role_label, Digest const& th, std::string_view received);

}  // namespace orvo::remote::transport
