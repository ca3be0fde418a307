// Checking minisign signatures (Ed25519 over the bytes, "Ed", or over their BLAKE2b-512 hash, "ED", plus the
// global signature over the trusted comment) with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvo::updates::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 hash of the bytes
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The key from its base64 line ("RW…"), a whole public-key file, or the base64 of such a file.
Result<PublicKey> parse_public_key(std::string_view text);
// The signature from a whole .minisig file, or the base64 of one.
Result<Signature> parse_signature(std::string_view text);

// Checks the signature of `data` and of its trusted comment under `key`; answers the trusted comment.
Result<std::string> verify(PublicKey const& key, Signature const& signature, std::string_view data);

}  // namespace orvo::updates::minisign
