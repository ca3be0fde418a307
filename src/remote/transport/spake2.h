// Pairing's password-authenticated key exchange: SPAKE2 over Edwards25519 with the six code digits as
// password, turned into the long-term key and the two proof keys. The code itself never travels.
#pragma once

#include <array>
#include <string_view>

#include "remote/transport/crypto.h"
#include "remote/wire/transport_error.h"

namespace orvo::remote::transport {

// The controller is side A, the agent side B.
enum class Role { Controller, Agent };

inline constexpr std::size_t spake_message_bytes = 33;
using SpakeMessage = std::array<unsigned char, spake_message_bytes>;
using Point = std::array<unsigned char, 32>;

// The two fixed group elements that blind each side's share, and the seeds they come from: each is
// the Edwards25519 point that `crypto_core_ed25519_from_uniform` maps SHA-256 of its seed to.
inline constexpr std::string_view spake_m_seed = "orvo remote pairing SPAKE2 M";
inline constexpr std::string_view spake_n_seed = "orvo remote pairing SPAKE2 N";
extern Point const spake_m;
extern Point const spake_n;
Point derive_generator(std::string_view seed);

struct PairingKeys {
    Key32 long_term;
    Key32 controller_proof;
    Key32 agent_proof;
};

// One side's half-finished exchange; its secrets are wiped when it is released.
class SpakeState {
public:
    SpakeState(SpakeState const&) = delete;
    SpakeState& operator=(SpakeState const&) = delete;
    SpakeState(SpakeState&&) = default;
    ~SpakeState();

    Role role() const { return role_; }
    SpakeMessage const& message() const { return message_; }

private:
    friend SpakeState spake_start(Role role, std::string_view code);
    friend TransportResult<PairingKeys> spake_finish(SpakeState const& state, std::string_view peer);
    SpakeState() = default;

    Role role_ = Role::Controller;
    std::array<unsigned char, 32> scalar_{};    // this side's secret exponent
    std::array<unsigned char, 32> password_{};  // the code as a scalar
    SpakeMessage message_{};
};

// This side's state and its 33-byte message (the side byte "A" or "B", then the point).
SpakeState spake_start(Role role, std::string_view code);
// The keys, or `MalformedPairing` for a message of another length, from the wrong side, that is not a
// valid point of the prime-order group, or that leads to the identity.
TransportResult<PairingKeys> spake_finish(SpakeState const& state, std::string_view peer);

}  // namespace orvo::remote::transport
