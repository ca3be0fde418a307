#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "remote/transport/channel.h"
#include "remote_fixture.h"

namespace orvo::remote::transport {
namespace {

Key32 key_of(char fill) { return Key32::from(std::string(32, fill)); }

std::uint32_t length_of(std::string const& frame) {
    return (std::uint32_t(std::uint8_t(frame[0])) << 24) | (std::uint32_t(std::uint8_t(frame[1])) << 16) |
           (std::uint32_t(std::uint8_t(frame[2])) << 8) | std::uint32_t(std::uint8_t(frame[3]));
}

// Opens a whole frame as the receiver would after reading its header.
TransportResult<platform::SecretText> open_whole(ChannelHalf& receive, std::string const& frame) {
    return open_frame(receive, length_of(frame), std::string_view(frame).substr(4));
}

TEST(RemoteChannel, EmptyPlaintextSealsTo28BytesAndOpens) {
    auto controller = open_channel(key_of('k'), Role::Controller);
    auto agent = open_channel(key_of('k'), Role::Agent);
    auto frame = seal(controller.send, "");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), 28u);
    EXPECT_EQ(length_of(*frame), 24u);
    auto opened = open_whole(agent.receive, *frame);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->str(), "");
    EXPECT_EQ(agent.receive.counter(), 1u);
}

// The two libraries that can run the cipher write the same frames and open each other's, tampered ones
// included; a frame of the agent's direction (2) carries its counter in the nonce as the controller's does.
TEST(RemoteChannel, BothCipherLibrariesWriteAndOpenTheSameFrames) {
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 1000u, 70'000u}) {
        std::string plaintext(size, '\0');
        for (std::size_t i = 0; i < size; ++i) plaintext[i] = static_cast<char>(i * 7 + 3);
        ChannelHalf fast_send(key_of('k'), 2), plain_send(key_of('k'), 2, CipherEngine::OpenSsl);
        ChannelHalf fast_receive(key_of('k'), 2), plain_receive(key_of('k'), 2, CipherEngine::OpenSsl);
        for (int message = 0; message < 2; ++message) {
            auto fast = seal(fast_send, plaintext);
            auto plain = seal(plain_send, plaintext);
            ASSERT_TRUE(fast && plain);
            EXPECT_EQ(*fast, *plain) << size;
            auto tampered = *fast;
            tampered[tampered.size() / 2] ^= 1;
            EXPECT_FALSE(open_whole(plain_receive, tampered)) << size;
            EXPECT_FALSE(open_whole(fast_receive, tampered)) << size;
            auto by_plain = open_whole(plain_receive, *fast);
            auto by_fast = open_whole(fast_receive, *plain);
            ASSERT_TRUE(by_plain && by_fast) << size;
            EXPECT_EQ(by_plain->str(), plaintext);
            EXPECT_EQ(by_fast->str(), plaintext);
        }
    }
}

TEST(RemoteChannel, DirectionsKeepEqualCountersApart) {
    auto controller = open_channel(key_of('k'), Role::Controller);
    auto agent = open_channel(key_of('k'), Role::Agent);
    auto up = seal(controller.send, "same");
    auto down = seal(agent.send, "same");
    ASSERT_TRUE(up && down);
    // Both carry counter 0, but the nonces differ, so the ciphertexts do too.
    EXPECT_EQ(up->substr(0, 12), down->substr(0, 12));
    EXPECT_NE(*up, *down);
    EXPECT_TRUE(open_whole(agent.receive, *up));
    EXPECT_TRUE(open_whole(controller.receive, *down));
    // A frame reflected back to its sender does not open.
    auto reflected = seal(controller.send, "mine");
    ASSERT_TRUE(reflected);
    EXPECT_FALSE(open_whole(controller.receive, *reflected));
}

TEST(RemoteChannel, RefusesTamperedReplayedAndOversizedFrames) {
    auto fault_of = [](TransportResult<platform::SecretText> const& r) {
        EXPECT_FALSE(r);
        return r ? std::string("opened") : r.error().text();
    };
    std::string const auth = "a message failed authentication";
    std::string const replay = "a message was replayed or arrived out of order";

    struct Case {
        char const* name;
        std::function<std::string(std::string)> alter;  // the second frame, as the receiver gets it
        std::string fault;
    };
    auto flip = [](std::size_t at) {
        return [at](std::string f) {
            f[at] ^= 0x01;
            return f;
        };
    };
    Case const cases[] = {
        {"length one less", [](std::string f) { f[3] = static_cast<char>(f[3] - 1); return f; }, auth},
        {"counter changed", flip(11), replay},
        {"ciphertext changed", flip(14), auth},
        {"tag changed", [](std::string f) { f.back() ^= 0x01; return f; }, auth},
        {"the first frame again", {}, replay},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto sender = open_channel(key_of('k'), Role::Controller);
        auto receiver = open_channel(key_of('k'), Role::Agent);
        auto first = *seal(sender.send, R"({"id":1})");
        auto second = *seal(sender.send, R"({"id":2})");
        ASSERT_TRUE(open_whole(receiver.receive, first));
        auto got = c.alter ? c.alter(second) : first;
        // The receiver reads as many bytes as the length announces.
        auto length = length_of(got);
        auto result = open_frame(receiver.receive, length, std::string_view(got).substr(4, length));
        EXPECT_EQ(fault_of(result), c.fault);
        EXPECT_EQ(receiver.receive.counter(), 1u);
    }

    auto sender = open_channel(key_of('k'), Role::Controller);
    auto receiver = open_channel(key_of('k'), Role::Agent);
    auto ahead = seal(sender.send, "x");
    ahead = seal(sender.send, "y");
    EXPECT_EQ(fault_of(open_whole(receiver.receive, *ahead)), replay) << "a frame one ahead";
    EXPECT_EQ(fault_of(open_frame(receiver.receive, 23, std::string(23, '\0'))), auth) << "L = 23";
    EXPECT_EQ(fault_of(open_frame(receiver.receive, 16'777'217, "")), "a message is too large");
    auto other_key = open_channel(key_of('j'), Role::Agent);
    auto fresh = open_channel(key_of('k'), Role::Controller);
    EXPECT_EQ(fault_of(open_whole(other_key.receive, *seal(fresh.send, "z"))), auth) << "another key";
}

TEST(RemoteChannel, SealingRefusesOversizedPlaintextsAndTheLastCounter) {
    auto channel = open_channel(key_of('k'), Role::Controller);
    auto too_large = seal(channel.send, std::string(16'777'193, 'x'));
    ASSERT_FALSE(too_large);
    EXPECT_TRUE(too_large.error().is_channel(ChannelFault::TooLarge));
    EXPECT_EQ(channel.send.counter(), 0u);
    EXPECT_TRUE(seal(channel.send, std::string(16'777'192, 'x')));

    channel.send.set_counter_for_tests(~std::uint64_t(0));
    auto exhausted = seal(channel.send, "x");
    ASSERT_FALSE(exhausted);
    EXPECT_TRUE(exhausted.error().is_channel(ChannelFault::TooManyMessages));
}

TEST(RemoteChannel, OversizedHeaderIsRefusedBeforeItsBodyIsRead) {
    using namespace remote::test;
    asio::io_context io;
    auto link = connect_pair(io);
    auto receiver = open_channel(key_of('k'), Role::Agent);
    // Only the header is sent, and the connection stays open: reading a body would wait forever.
    std::string header = {'\x01', '\x00', '\x00', '\x01'};
    asio::write(link.controller, asio::buffer(header));
    std::optional<TransportResult<platform::SecretText>> out;
    spawn_into(io, open(receiver.receive, link.agent), out);
    run_all(io);
    ASSERT_TRUE(out && !*out);
    EXPECT_TRUE(out->error().is_channel(ChannelFault::TooLarge));

    // A reader with a lower bound, as the agent reads requests, refuses the first length above it.
    auto bound = limits::max_request_frame_length + 1;
    std::string small_header = {char(bound >> 24), char(bound >> 16), char(bound >> 8), char(bound)};
    asio::write(link.controller, asio::buffer(small_header));
    out.reset();
    spawn_into(io, open(receiver.receive, link.agent, limits::max_request_frame_length), out);
    io.restart();
    run_all(io);
    ASSERT_TRUE(out && !*out);
    EXPECT_TRUE(out->error().is_channel(ChannelFault::TooLarge));
}

// A frame far larger than the socket takes at once is written in part straight away and the rest as the
// reader drains it; small frames after it follow in order, each whole.
TEST(RemoteChannel, FramesLargerThanTheSocketTakesArriveWholeAndInOrder) {
    using namespace remote::test;
    asio::io_context io;
    auto link = connect_pair(io);
    auto sender = open_channel(key_of('k'), Role::Controller);
    auto receiver = open_channel(key_of('k'), Role::Agent);
    std::string large(6'000'000, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 251);
    std::vector<std::string> const sent = {large, "after", "", std::string(3000, 'y')};
    std::optional<bool> wrote;
    auto writing = [&]() -> asio::awaitable<bool> {
        for (auto const& text : sent)
            if (!co_await send_sealed(sender.send, link.controller, text)) co_return false;
        co_return true;
    };
    std::optional<std::vector<std::string>> read;
    auto reading = [&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> got;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            auto frame = co_await open(receiver.receive, link.agent);
            if (!frame) break;
            got.push_back(frame->str());
        }
        co_return got;
    };
    spawn_into(io, writing(), wrote);
    spawn_into(io, reading(), read);
    run_all(io);
    ASSERT_TRUE(wrote && read);
    EXPECT_TRUE(*wrote);
    ASSERT_EQ(read->size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE((*read)[i] == sent[i]) << i;
}

TEST(RemoteChannel, SessionsWithOneLongTermKeyGetDifferentChannelKeys) {
    auto long_term = key_of('L');
    auto first = session_keys(long_term, std::string(32, '\1'), std::string(32, '\2'));
    auto second = session_keys(long_term, std::string(32, '\3'), std::string(32, '\2'));
    EXPECT_FALSE(first.channel == second.channel);
    EXPECT_FALSE(first.channel == first.proof);
}

}  // namespace
}  // namespace orvo::remote::transport
