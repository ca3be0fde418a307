/*
 * Reads minisign keys and signatures from text and checks a block of data against them. Both
 * parsers first pass their input through file_text, which undoes an optional outer base64 layer,
 * then decode the fixed-size binary fields and copy them into arrays. verify takes the two parsed
 * values and makes two Ed25519 checks, one over the data and one over the trusted comment, and
 * hands the comment back only when both pass. Callers should therefore take the comment from
 * verify, not from the parsed Signature.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "common/base64.h"
#include "common/lines.h"

namespace orvo::updates::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

AppError refused(std::string text) { return AppError::message(std::move(text)); }

// Trailing empty lines are dropped so that a final newline does not change the line counts the
// parsers insist on. The views point into the given text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
    auto lines = split_lines(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A file's text as given, or the text its base64 stands for.
std::string file_text(std::string_view text) {
    text = trimmed(text);
    // One result object on every path, so that it is returned in place rather than copied.
    std::string out;
    // A bare key line is valid base64 too, but it decodes to binary that starts with "Ed", not
    // with the comment prefix, so it falls through and is returned as text.
    if (!text.starts_with(untrusted_prefix) && base64::decode_strict(text, out) &&
        std::string_view(out).starts_with(untrusted_prefix))
        return out;
    out.assign(text);
    return out;
}

// The exact size is part of the test because the parsers copy from fixed offsets in the decoded
// bytes without checking the length again.
bool decode_exact(std::string_view text, std::size_t size, std::string& out) {
    return base64::decode_strict(trimmed(text), out) && out.size() == size;
}

void sodium_ready() {
    // A function-local static is initialised once per process, even when several threads arrive
    // together.
    static bool const ready = sodium_init() >= 0;
    (void)ready;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
    auto whole = file_text(text);
    std::string_view line = whole;
    if (line.starts_with(untrusted_prefix)) {
        auto lines = lines_of(whole);
        if (lines.size() != 2) return refused("the update key is not a minisign public key");
        line = lines[1];
    }
    std::string bytes;
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets
    // 2 and 10 below.
    if (!decode_exact(line, 42, bytes) || bytes.compare(0, 2, "Ed") != 0)
        return refused("the update key is not a minisign public key");
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes.data() + 2, 8);
    std::memcpy(key.key.data(), bytes.data() + 10, 32);
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    auto whole = file_text(text);
    auto lines = lines_of(whole);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. The wording of the first is not covered by either check in verify.
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return refused("the signature is not a minisign signature");
    std::string bytes;
    // Here the layout is 2 + 8 + 64 = 74 bytes: algorithm, key id, signature.
    if (!decode_exact(lines[1], 74, bytes)) return refused("the signature is not a minisign signature");
    Signature signature;
    if (bytes.compare(0, 2, "ED") == 0)
        signature.prehashed = true;
    else if (bytes.compare(0, 2, "Ed") != 0)
        return refused("the signature uses an unknown algorithm");
    std::memcpy(signature.key_id.data(), bytes.data() + 2, 8);
    std::memcpy(signature.signature.data(), bytes.data() + 10, 64);
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    std::string global;
    if (!decode_exact(lines[3], 64, global)) return refused("the signature is not a minisign signature");
    std::memcpy(signature.global_signature.data(), global.data(), 64);
    return signature;
}

Result<std::string> verify(PublicKey const& key, Signature const& signature, std::string_view data) {
    sodium_ready();
    // The key id only tells which key was used; comparing it first gives a clearer error than a
    // failed signature would. The proof is in the checks that follow.
    if (signature.key_id != key.key_id) return refused("the package was signed with another key");
    auto const* bytes = reinterpret_cast<unsigned char const*>(data.data());
    int checked = -1;
    if (signature.prehashed) {
        // The hash length is part of the format: crypto_generichash_BYTES_MAX is 64 bytes, the 512
        // bits of BLAKE2b-512, and no key is used.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        checked = crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(), key.key.data());
    }
    if (checked != 0) return refused("the package's signature does not match");
    // The global signature covers the 64 raw signature bytes followed directly by the comment
    // text, which ties the comment to this one signature: a comment moved over from another
    // package fails here.
    std::string global(reinterpret_cast<char const*>(signature.signature.data()), signature.signature.size());
    global += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<unsigned char const*>(global.data()), global.size(),
                                    key.key.data()) != 0)
        return refused("the signature's trusted comment does not match");
    return signature.trusted_comment;
}

}  // namespace orvo::updates::minisign
