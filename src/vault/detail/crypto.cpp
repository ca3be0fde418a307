/*
 * Wraps OpenSSL for the vault: random keys, authenticated encryption and Base64. seal appends the
 * tag to the ciphertext, and open splits it off again and releases the plaintext only if the tag
 * matches. Both need the same key, nonce and additional data, so a change to any of these makes
 * open fail. Cipher errors come back as nullopt, without saying which step failed.
 */
#include "vault/detail/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "common/base64.h"
#include "common/verify.h"

namespace orvo::vault::detail {
namespace {

// Frees the context on every early return of seal and open.
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

auto const* u8(std::string_view s) { return reinterpret_cast<unsigned char const*>(s.data()); }

}  // namespace

void random_bytes(unsigned char* out, std::size_t count) {
    ORVO_VERIFY(RAND_bytes(out, static_cast<int>(count)) == 1);
}

// OPENSSL_cleanse is used because a plain memset just before the object dies may be optimised
// away.
MasterKey::~MasterKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

MasterKey MasterKey::random() {
    MasterKey key;
    random_bytes(key.bytes_.data(), key.bytes_.size());
    return key;
}

// CRYPTO_memcmp takes the same time wherever the keys differ, unlike memcmp.
bool operator==(MasterKey const& a, MasterKey const& b) { return CRYPTO_memcmp(a.data(), b.data(), key_bytes) == 0; }

std::optional<std::string> seal(MasterKey const& key, std::string_view nonce, std::string_view aad,
                                std::string_view plaintext) {
    // A nonce of the wrong length is a mistake by the caller here, while open gets it as input and
    // answers nullopt. With GCM a nonce must not be used twice under the same key.
    ORVO_VERIFY(nonce.size() == nonce_bytes);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The order is fixed: choose the cipher, set the nonce length, then give key and nonce. The
    // update with a null output feeds in the additional data, which is authenticated but not
    // encrypted.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_bytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), u8(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) != 1)
        return std::nullopt;
    // GCM does not pad, so 5 bytes of plaintext give 5 of ciphertext and 16 of tag, 21 in all.
    std::string out(plaintext.size() + tag_bytes, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptUpdate(ctx.get(), dst, &len, u8(plaintext), static_cast<int>(plaintext.size())) != 1)
        return std::nullopt;
    int total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), dst + total, &len) != 1)
        return std::nullopt;
    total += len;
    if (static_cast<std::size_t>(total) != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_bytes, dst + total) != 1)
        return std::nullopt;
    return out;
}

std::optional<platform::SecretText> open(MasterKey const& key, std::string_view nonce, std::string_view aad,
                                         std::string_view sealed) {
    if (nonce.size() != nonce_bytes || sealed.size() < tag_bytes)
        return std::nullopt;
    // The reverse of seal: 21 sealed bytes are 5 of ciphertext and 16 of tag. Exactly 16 bytes is
    // valid and means an empty plaintext.
    auto body = sealed.substr(0, sealed.size() - tag_bytes);
    std::string tag(sealed.substr(body.size()));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_bytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), u8(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())) != 1)
        return std::nullopt;
    platform::SecretText plain{std::string(body.size(), '\0')};
    auto* dst = reinterpret_cast<unsigned char*>(plain.str().data());
    if (EVP_DecryptUpdate(ctx.get(), dst, &len, u8(body), static_cast<int>(body.size())) != 1)
        return std::nullopt;
    int total = len;
    // The tag must be set before the final call, which checks it. Until that succeeds, the
    // decrypted bytes are unverified and must not be returned.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_bytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), dst + total, &len) != 1)
        return std::nullopt;
    return plain;
}

std::string base64_encode(std::string_view bytes) { return base64::encode(bytes); }

std::optional<platform::SecretText> base64_decode(std::string_view text) {
    // Decoded straight into the SecretText, so no ordinary string holds the result in between.
    platform::SecretText out;
    if (!base64::decode_strict(text, out.str()))
        return std::nullopt;
    return out;
}

}  // namespace orvo::vault::detail

