#include "remote/transport/spake2.h"

#include <openssl/evp.h>
#include <sodium.h>

#include "common/verify.h"

namespace orvo::remote::transport {
namespace {

// Fixed values of the protocol, the same on every installation.
constexpr std::string_view identity_a = "orvo.controller.";
constexpr std::string_view identity_b = "orvo.agent.";
constexpr std::string_view password_label = "orvo remote pairing password";
constexpr std::string_view secret_label = "orvo remote pairing secret";
constexpr std::string_view keys_salt = "orvo-remote-pairing-v1";
constexpr std::string_view long_term_info = "orvo-remote long-term key 1";
constexpr std::string_view controller_proof_info = "orvo-remote controller proof key";
constexpr std::string_view agent_proof_info = "orvo-remote agent proof key";
static_assert(identity_a.size() == 16 && identity_b.size() == 11);
static_assert(keys_salt.size() == 22 && long_term_info.size() == 27 && controller_proof_info.size() == 32 &&
              agent_proof_info.size() == 27);


void ensure_sodium() { ORVO_VERIFY(sodium_init() >= 0); }

}  // namespace

Point const spake_m = {
    0xc1, 0xc9, 0x06, 0x9b, 0xb7, 0x75, 0x9b, 0x59, 0x0d, 0x53, 0x6d, 0xc6, 0x13, 0x21, 0x03, 0xf7,
    0x12, 0xbd, 0x73, 0xae, 0xa7, 0xb2, 0xe6, 0x43, 0xc2, 0x62, 0xb5, 0x0c, 0x7b, 0x7b, 0x03, 0xcc,
};
Point const spake_n = {
    0xb5, 0x99, 0x2f, 0x9b, 0x45, 0x91, 0x50, 0x4f, 0xcd, 0xd3, 0x2b, 0xc3, 0x4e, 0x9a, 0xcf, 0x32,
    0x14, 0x79, 0xb2, 0x44, 0xaa, 0xc2, 0xd4, 0x94, 0xa3, 0xb7, 0xa6, 0x7f, 0xc2, 0x4a, 0x9a, 0x14,
};

Point derive_generator(std::string_view seed) {
    ensure_sodium();
    std::array<unsigned char, crypto_hash_sha256_BYTES> uniform{};
    crypto_hash_sha256(uniform.data(), reinterpret_cast<unsigned char const*>(seed.data()), seed.size());
    Point out{};
    ORVO_VERIFY(crypto_core_ed25519_from_uniform(out.data(), uniform.data()) == 0);
    return out;
}

SpakeState::~SpakeState() {
    wipe_key_material(scalar_.data(), scalar_.size());
    wipe_key_material(password_.data(), password_.size());
}

SpakeState spake_start(Role role, std::string_view code) {
    ensure_sodium();
    SpakeState state;
    state.role_ = role;

    // The password scalar: SHA-512 of a fixed label and the code, reduced modulo the group order.
    std::array<unsigned char, crypto_hash_sha512_BYTES> wide{};
    crypto_hash_sha512_state hash;
    crypto_hash_sha512_init(&hash);
    crypto_hash_sha512_update(&hash, reinterpret_cast<unsigned char const*>(password_label.data()), password_label.size());
    crypto_hash_sha512_update(&hash, reinterpret_cast<unsigned char const*>(code.data()), code.size());
    crypto_hash_sha512_final(&hash, wide.data());
    crypto_core_ed25519_scalar_reduce(state.password_.data(), wide.data());
    wipe_key_material(wide.data(), wide.size());
    wipe_key_material(&hash, sizeof hash);

    // Share = x·B + w·M for the controller, y·B + w·N for the agent.
    Point share{}, blind{};
    for (;;) {
        crypto_core_ed25519_scalar_random(state.scalar_.data());
        if (crypto_scalarmult_ed25519_base_noclamp(share.data(), state.scalar_.data()) == 0) break;
    }
    Point const& generator = role == Role::Controller ? spake_m : spake_n;
    ORVO_VERIFY(crypto_scalarmult_ed25519_noclamp(blind.data(), state.password_.data(), generator.data()) == 0);
    ORVO_VERIFY(crypto_core_ed25519_add(share.data(), share.data(), blind.data()) == 0);
    wipe_key_material(blind.data(), blind.size());
    state.message_[0] = role == Role::Controller ? 'A' : 'B';
    std::copy(share.begin(), share.end(), state.message_.begin() + 1);
    return state;
}

TransportResult<PairingKeys> spake_finish(SpakeState const& state, std::string_view peer) {
    auto malformed = TransportError::channel(ChannelFault::MalformedPairing);
    char const expected_side = state.role_ == Role::Controller ? 'B' : 'A';
    if (peer.size() != spake_message_bytes || peer[0] != expected_side) return malformed;
    Point peer_point{};
    std::copy(peer.begin() + 1, peer.end(), peer_point.begin());
    // Refuses non-canonical encodings, points of small order and points outside the prime-order group.
    if (!crypto_core_ed25519_is_valid_point(peer_point.data())) return malformed;

    // K = own scalar · (peer share − w · peer's generator).
    Point const& peer_generator = state.role_ == Role::Controller ? spake_n : spake_m;
    Point unblind{}, base{}, shared{};
    ORVO_VERIFY(crypto_scalarmult_ed25519_noclamp(unblind.data(), state.password_.data(), peer_generator.data()) == 0);
    // Everything derived from the password or the secret scalar is wiped on every way out.
    auto wipe_all = [&] {
        wipe_key_material(unblind.data(), unblind.size());
        wipe_key_material(base.data(), base.size());
        wipe_key_material(shared.data(), shared.size());
    };
    if (crypto_core_ed25519_sub(base.data(), peer_point.data(), unblind.data()) != 0) {
        wipe_all();
        return malformed;
    }
    // Fails when the result is the identity, which would make the secret independent of the code.
    if (crypto_scalarmult_ed25519_noclamp(shared.data(), state.scalar_.data(), base.data()) != 0) {
        wipe_all();
        return malformed;
    }

    auto const& message_a = state.role_ == Role::Controller ? bytes(state.message_) : peer;
    auto const& message_b = state.role_ == Role::Controller ? peer : bytes(state.message_);
    auto secret = transcript(secret_label, {identity_a, identity_b, message_a, message_b, bytes(shared),
                                            bytes(state.password_)});
    wipe_all();

    PairingKeys keys;
    hkdf_sha256(keys_salt, bytes(secret), long_term_info, keys.long_term.data(), key_bytes);
    hkdf_sha256(keys_salt, bytes(secret), controller_proof_info, keys.controller_proof.data(), key_bytes);
    hkdf_sha256(keys_salt, bytes(secret), agent_proof_info, keys.agent_proof.data(), key_bytes);
    wipe_key_material(secret.data(), secret.size());
    return keys;
}

}  // namespace orvo::remote::transport
