#include <sodium.h>

#include <gtest/gtest.h>

#include "remote/transport/crypto.h"
#include "remote/transport/spake2.h"

namespace orvo::remote::transport {
namespace {

std::string hex(unsigned char const* data, std::size_t size) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) out += {digits[data[i] >> 4], digits[data[i] & 15]};
    return out;
}

std::string unhex(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    return out;
}

std::string message_text(SpakeMessage const& m) { return {reinterpret_cast<char const*>(m.data()), m.size()}; }

TEST(RemoteCrypto, HkdfMatchesRfc5869FirstTestCase) {
    auto ikm = unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
    auto salt = unhex("000102030405060708090a0b0c");
    auto info = unhex("f0f1f2f3f4f5f6f7f8f9");
    unsigned char okm[42];
    hkdf_sha256(salt, ikm, info, okm, sizeof okm);
    EXPECT_EQ(hex(okm, sizeof okm),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(RemoteCrypto, TranscriptFramesEveryValueWithItsLength) {
    // Moving a byte from one value to the next must change the digest.
    EXPECT_NE(transcript("label", {"ab", "c"}), transcript("label", {"a", "bc"}));
    EXPECT_NE(transcript("label", {"abc"}), transcript("labe", {"labc"}));
}

TEST(RemoteCrypto, ProofsAreCheckedExactly) {
    auto key = hmac_sha256("k", "seed");
    auto th = transcript("t", {"x"});
    auto good = proof(key, controller_role_label, th);
    EXPECT_TRUE(check_proof(key, controller_role_label, th, good.view()));
    EXPECT_FALSE(check_proof(key, agent_role_label, th, good.view()));
    EXPECT_FALSE(check_proof(key, controller_role_label, th, good.view().substr(0, 31)));
    std::string altered(good.view());
    altered[5] ^= 1;
    EXPECT_FALSE(check_proof(key, controller_role_label, th, altered));
}

TEST(RemoteSpake, GeneratorsAreTheCommittedValidDistinctPoints) {
    auto m = derive_generator(spake_m_seed);
    auto n = derive_generator(spake_n_seed);
    EXPECT_EQ(m, spake_m);
    EXPECT_EQ(n, spake_n);
    EXPECT_NE(m, n);
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(m.data()), 1);
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(n.data()), 1);
}

TEST(RemoteSpake, SameCodeGivesBothSidesTheSameKeys) {
    auto controller = spake_start(Role::Controller, "042917");
    auto agent = spake_start(Role::Agent, "042917");
    EXPECT_EQ(controller.message()[0], 'A');
    EXPECT_EQ(agent.message()[0], 'B');
    auto at_controller = spake_finish(controller, message_text(agent.message()));
    auto at_agent = spake_finish(agent, message_text(controller.message()));
    ASSERT_TRUE(at_controller);
    ASSERT_TRUE(at_agent);
    EXPECT_TRUE(at_controller->long_term == at_agent->long_term);
    EXPECT_TRUE(at_controller->controller_proof == at_agent->controller_proof);
    EXPECT_TRUE(at_controller->agent_proof == at_agent->agent_proof);
    EXPECT_FALSE(at_controller->long_term == at_controller->agent_proof);

    // A second exchange with the same code draws new secrets.
    auto again = spake_finish(spake_start(Role::Controller, "042917"), message_text(agent.message()));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->long_term == at_agent->long_term);
}

TEST(RemoteSpake, AnotherCodeFailsTheProof) {
    auto controller = spake_start(Role::Controller, "042917");
    auto agent = spake_start(Role::Agent, "042918");
    auto at_controller = spake_finish(controller, message_text(agent.message()));
    auto at_agent = spake_finish(agent, message_text(controller.message()));
    ASSERT_TRUE(at_controller);
    ASSERT_TRUE(at_agent);
    auto th = transcript("t", {"same transcript"});
    auto sent = proof(at_agent->agent_proof, agent_role_label, th);
    EXPECT_FALSE(check_proof(at_controller->agent_proof, agent_role_label, th, sent.view()));
}

TEST(RemoteSpake, MalformedPeerMessagesAreRefused) {
    auto agent = spake_start(Role::Agent, "123456");
    auto good = message_text(spake_start(Role::Controller, "123456").message());
    std::string identity = "A" + std::string(1, '\x01') + std::string(31, '\0');
    // y = 2^255 - 1 is no canonical field element.
    std::string non_canonical = "A" + std::string(31, '\xff') + "\x7f";
    // A point of order 2: (0, -1).
    std::string small_order = "A" + unhex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    struct Case {
        char const* name;
        std::string message;
    };
    Case const cases[] = {
        {"32 bytes", good.substr(0, 32)},
        {"34 bytes", good + "x"},
        {"the agent's own side byte", "B" + good.substr(1)},
        {"the identity", identity},
        {"a small-order point", small_order},
        {"a non-canonical encoding", non_canonical},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = spake_finish(agent, c.message);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is_channel(ChannelFault::MalformedPairing));
        EXPECT_EQ(refused.error().text(), "the pairing message was malformed");
    }
}

TEST(RemoteSpake, ShareThatUnblindsToTheIdentityIsRefused) {
    // A controller share of exactly w·M leaves the identity after unblinding, so the shared secret
    // would not depend on either side's random part. w is rebuilt here as the exchange derives it.
    auto agent = spake_start(Role::Agent, "123456");
    unsigned char wide[crypto_hash_sha512_BYTES];
    crypto_hash_sha512_state hash;
    crypto_hash_sha512_init(&hash);
    std::string_view label = "orvo remote pairing password";
    crypto_hash_sha512_update(&hash, reinterpret_cast<unsigned char const*>(label.data()), label.size());
    crypto_hash_sha512_update(&hash, reinterpret_cast<unsigned char const*>("123456"), 6);
    crypto_hash_sha512_final(&hash, wide);
    unsigned char w[32], blind[32];
    crypto_core_ed25519_scalar_reduce(w, wide);
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(blind, w, spake_m.data()), 0);
    auto refused = spake_finish(agent, "A" + std::string(reinterpret_cast<char const*>(blind), 32));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_channel(ChannelFault::MalformedPairing));
}

}  // namespace
}  // namespace orvo::remote::transport
