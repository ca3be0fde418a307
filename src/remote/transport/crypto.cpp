/*
 * Wraps OpenSSL and libsodium in the few operations that pairing and sessions build on.
 * `transcript` condenses what both sides saw into a digest, `proof` authenticates that digest with
 * `hmac_sha256`, and `check_proof` recomputes the proof and compares it with the received one.
 * `hkdf_sha256` derives keys from a longer-lived secret. Library failures go to `ORVO_VERIFY` and
 * are not returned to the caller; only a wrong proof is an ordinary result.
 */
#include "remote/transport/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <memory>

#include "common/verify.h"

namespace orvo::remote::transport {
namespace {

auto const* u8(std::string_view s) { return reinterpret_cast<unsigned char const*>(s.data()); }

// The length goes in as 4 big-endian bytes, so 258 is hashed as 00 00 01 02. Only the low 32 bits
// of the size count.
void append_length(EVP_MD_CTX* ctx, std::size_t size) {
    unsigned char len[4] = {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
                            static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
    ORVO_VERIFY(EVP_DigestUpdate(ctx, len, 4) == 1);
}

struct MdFree {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const noexcept { EVP_PKEY_CTX_free(ctx); }
};

}  // namespace

void wipe_key_material(void* data, std::size_t size) noexcept {
    if (size) sodium_memzero(data, size);
}

void wipe_key_material(std::string& bytes) noexcept {
    // The wipe must come first: `clear` sets the size to 0 but leaves the old bytes in the
    // string's storage.
    wipe_key_material(bytes.data(), bytes.size());
    bytes.clear();
}

Key32 Key32::from(std::string_view bytes) {
    ORVO_VERIFY(bytes.size() == key_bytes);
    Key32 key;
    std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
    return key;
}

// `CRYPTO_memcmp` does not stop at the first difference, so its running time does not tell how
// many leading bytes agree.
bool operator==(Key32 const& a, Key32 const& b) { return CRYPTO_memcmp(a.data(), b.data(), key_bytes) == 0; }

void random_bytes(void* out, std::size_t size) {
    ORVO_VERIFY(RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) == 1);
}

// The lengths keep neighbouring values apart: without them "ab", "c" and "a", "bc" would hash the
// same bytes. Label "a" with the value "bc" feeds 00 00 00 01 61 00 00 00 02 62 63. An empty value
// still adds its four zero bytes, and the order of the values counts.
Digest transcript(std::string_view label, std::initializer_list<std::string_view> values) {
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    ORVO_VERIFY(ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1);
    append_length(ctx.get(), label.size());
    ORVO_VERIFY(EVP_DigestUpdate(ctx.get(), label.data(), label.size()) == 1);
    for (auto value : values) {
        append_length(ctx.get(), value.size());
        ORVO_VERIFY(EVP_DigestUpdate(ctx.get(), value.data(), value.size()) == 1);
    }
    Digest out{};
    unsigned int size = 0;
    ORVO_VERIFY(EVP_DigestFinal_ex(ctx.get(), out.data(), &size) == 1 && size == out.size());
    return out;
}

Key32 hmac_sha256(std::string_view key, std::string_view data) {
    Key32 out;
    unsigned int size = 0;
    ORVO_VERIFY(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), u8(data), data.size(), out.data(),
                     &size) != nullptr &&
                size == key_bytes);
    return out;
}

void hkdf_sha256(std::string_view salt, std::string_view ikm, std::string_view info, unsigned char* out,
                 std::size_t size) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    // Goes in as the room in `out` and comes back as the number of bytes written, which must be
    // the full size asked for.
    std::size_t got = size;
    ORVO_VERIFY(ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
                EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) == 1 &&
                EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), u8(salt), static_cast<int>(salt.size())) == 1 &&
                EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), u8(ikm), static_cast<int>(ikm.size())) == 1 &&
                EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), u8(info), static_cast<int>(info.size())) == 1 &&
                EVP_PKEY_derive(ctx.get(), out, &got) == 1 && got == size);
}

Key32 proof(Key32 const& key, std::string_view role_label, Digest const& th) {
    // The label is joined without a length; as the digest is always 32 bytes, the place where the
    // label ends is still unambiguous.
    std::string data(role_label);
    data.append(reinterpret_cast<char const*>(th.data()), th.size());
    return hmac_sha256(key.view(), data);
}

bool check_proof(Key32 const& key, std::string_view role_label, Digest const& th, std::string_view received) {
    // The comparison below reads 32 bytes from `received`, so a shorter text, an empty one
    // included, must be turned away first.
    if (received.size() != key_bytes) return false;
    auto expected = proof(key, role_label, th);
    return CRYPTO_memcmp(expected.data(), received.data(), key_bytes) == 0;
}

}  // namespace orvo::remote::transport
