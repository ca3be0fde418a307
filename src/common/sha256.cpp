/*
 * Computes SHA-256 through OpenSSL's EVP interface, in one call for bytes at hand or over a
 * context for a stream. For a stream, update() adds pieces in order and hex() comes last, since it
 * finalises the context and nothing here starts it again.
 */
#include "common/sha256.h"

#include <openssl/evp.h>

#include "common/verify.h"

namespace orvo {

namespace {

std::string hex_of(unsigned char const* digest, unsigned int size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (unsigned int i = 0; i < size; ++i) {
        // High half first, so 0x5A gives "5a".
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 0x0F];
    }
    return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    ORVO_VERIFY(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) == 1 && size == 32);
    return hex_of(digest, size);
}

// Owns the OpenSSL context. It may hold null until the Sha256 constructor has checked it;
// EVP_MD_CTX_free accepts null.
struct Sha256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    ORVO_VERIFY(context_->md && EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) == 1);
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    ORVO_VERIFY(EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) == 1);
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    ORVO_VERIFY(EVP_DigestFinal_ex(context_->md, digest, &size) == 1 && size == 32);
    return hex_of(digest, size);
}

}  // namespace orvo
