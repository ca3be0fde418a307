#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>

#include <boost/asio/ip/udp.hpp>

#include "remote/agent/service.h"
#include "core/async/event.h"
#include "core/async/sleep.h"
#include "remote/discovery/responder.h"
#include "remote/discovery/scan.h"
#include "remote_fixture.h"
#include "support/temp_dir.h"

namespace orvo::remote {
namespace {

using namespace test;
using asio::ip::udp;
using discovery::parse_probe;

TEST(Probe, ReadsTheObjectAndArrayFormsAndNothingElse) {
    struct Case {
        char const* text;
        bool read;
    } const cases[] = {
        {R"({"mivor":"probe","v":1,"from":"abc"})", true},
        {R"(  {"from":"abc","v":7,"mivor":"probe"} )", true},
        {R"({"mivor":"probe","v":4294967295,"from":"abc","extra":[1,2],"extra":null})", true},
        {R"(["probe",1,"abc"])", true},
        {R"({"mivor":"probe","v":-1,"from":"abc"})", false},
        {R"({"mivor":"probe","v":1.5,"from":"abc"})", false},
        {R"({"mivor":"probe","v":"1","from":"abc"})", false},
        {R"({"mivor":"probe","v":4294967296,"from":"abc"})", false},
        {R"({"mivor":"probe","v":1})", false},
        {R"({"mivor":"probe","v":1,"from":"a","from":"b"})", false},
        {R"(["probe",1])", false},
        {R"(["probe",1,"abc","x"])", false},
        {R"({"mivor":"probe","v":1,"from":"abc"} x)", false},
        {"", false},
    };
    for (auto const& c : cases) EXPECT_EQ(parse_probe(c.text).has_value(), c.read) << c.text;
    auto probe = parse_probe(R"(["probe",3,"abc"])");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->mivor, "probe");
    EXPECT_EQ(probe->v, 3u);
    EXPECT_EQ(probe->from, "abc");
}

TEST(ReplyLimiter, EightToOneAddressAndSixtyFourInAllPerSecond) {
    auto start = std::chrono::steady_clock::now();
    discovery::ReplyLimiter one(start);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(one.allow("192.168.1.7", start));
    EXPECT_FALSE(one.allow("192.168.1.7", start + std::chrono::milliseconds(999)));
    EXPECT_TRUE(one.allow("192.168.1.7", start + std::chrono::seconds(1))) << "a new window";

    discovery::ReplyLimiter all(start);
    int granted = 0;
    for (int i = 0; i < 65; ++i) granted += all.allow("10.0.0." + std::to_string(i), start);
    EXPECT_EQ(granted, 64);
}

TEST(LanAddress, PrivateLoopbackAndLinkLocalOnly) {
    struct Case {
        char const* address;
        bool lan;
    } const cases[] = {{"10.1.2.3", true},        {"127.0.0.3", true},    {"169.254.9.9", true},
                       {"172.16.0.1", true},      {"172.31.255.1", true}, {"172.32.0.1", false},
                       {"192.168.1.7", true},     {"100.64.0.5", false},  {"8.8.8.8", false},
                       {"::1", true},             {"fd00::1", true},      {"fe80::1", true},
                       {"::ffff:192.168.1.2", true}, {"::ffff:8.8.8.8", false}, {"2001:db8::1", false}};
    for (auto const& c : cases) EXPECT_EQ(is_lan_address(asio::ip::make_address(c.address)), c.lan) << c.address;
}

// 0.0.0.0 as a broadcast address would send the probe to this PC alone: it is no broadcast address, and
// an interface that reports it falls back to its prefix.
TEST(LanBroadcast, ZeroIsNoBroadcastAddress) {
    auto v4 = [](char const* text) { return asio::ip::make_address_v4(text); };
    struct Case {
        char const* name;
        std::optional<asio::ip::address_v4> reported, netmask;
        std::optional<std::string> broadcast;
    } const cases[] = {
        {"reported", v4("192.168.1.255"), v4("255.255.255.0"), "192.168.1.255"},
        {"reported as zero, from the prefix", v4("0.0.0.0"), v4("255.255.255.0"), "192.168.1.255"},
        {"reported as zero, /31", v4("0.0.0.0"), v4("255.255.255.254"), std::nullopt},
        {"none reported, /16", std::nullopt, v4("255.255.0.0"), "192.168.255.255"},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = discovery::interface_broadcast(v4("192.168.1.20"), c.reported, c.netmask);
        EXPECT_EQ(got ? std::optional(got->to_string()) : std::nullopt, c.broadcast);
    }

    orvo::test::TempDir dir;
    Host host;
    auto state = load_state(dir.path(), host);
    state->interfaces_ = [] {
        return std::vector<LanInterface>{{"192.168.1.20", "0.0.0.0"}, {"10.0.0.5", "10.0.0.255"}};
    };
    std::vector<std::string> sent_to;
    for (auto const& d : discovery::probe_destinations(*state, {})) sent_to.push_back(d.address().to_string());
    EXPECT_EQ(sent_to, (std::vector<std::string>{"255.255.255.255", "10.0.0.255"}));
}

// A responder on 127.0.0.2 and a prober on 127.0.0.3; every datagram stays on loopback.
struct Responder : ::testing::Test {
    orvo::test::TempDir dir;
    Host host;
    std::shared_ptr<RemoteState> state = load_state(dir.path(), host, "Agent PC");
    asio::io_context io;
    udp::socket agent{io, udp::endpoint(asio::ip::make_address("127.0.0.2"), 0)};
    udp::socket prober{io, udp::endpoint(asio::ip::make_address("127.0.0.3"), 0)};
    std::shared_ptr<core::async::Event> stop = std::make_shared<core::async::Event>();

    // Sends each datagram and collects what comes back within a short wait after the last.
    std::vector<std::string> exchange(std::vector<std::string> const& datagrams) {
        auto target = agent.local_endpoint();
        auto responder = discovery::run_responder(std::move(agent), stop, {state, 47821});
        asio::co_spawn(io, std::move(responder), asio::detached);
        std::vector<std::string> answers;
        auto body = [&]() -> asio::awaitable<void> {
            for (auto const& d : datagrams)
                co_await prober.async_send_to(asio::buffer(d), target, asio::use_awaitable);
            for (;;) {
                std::array<char, 2048> buffer{};
                udp::endpoint from;
                asio::steady_timer timer(io, std::chrono::milliseconds(300));
                using namespace asio::experimental::awaitable_operators;
                auto got = co_await (prober.async_receive_from(asio::buffer(buffer), from,
                                                               asio::as_tuple(asio::use_awaitable)) ||
                                     timer.async_wait(asio::as_tuple(asio::use_awaitable)));
                if (got.index() == 1) break;
                auto [ec, n] = std::get<0>(got);
                EXPECT_FALSE(ec);
                EXPECT_TRUE(is_lan_address(from.address()) && from.address().is_loopback());
                answers.emplace_back(buffer.data(), n);
            }
            stop->set();
        };
        asio::co_spawn(io, body(), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
        run_all(io);
        return answers;
    }
};

TEST_F(Responder, AnswersAProbeWithTheCompactAnnounce) {
    open_window(*state, "123456");
    auto answers = exchange({R"({"mivor":"probe","v":1,"from":"other-pc-id"})"});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], R"({"mivor":"agent","v":1,"id":")" + state->identity_id_ +
                              R"(","name":"Agent PC","port":47821,"pairingOpen":true})");
}

TEST_F(Responder, DropsOwnOversizedAndForeignKindProbesAndKeepsServing) {
    auto own = R"({"mivor":"probe","v":1,"from":")" + state->identity_id_ + R"("})";
    auto answers = exchange({own, std::string(2000, ' ') + "{}", R"({"mivor":"agent","v":1,"from":"x"})",
                             R"(["probe",1,"other-pc-id"])"});
    ASSERT_EQ(answers.size(), 1u) << "only the last probe is answered";
    auto announce = discovery::parse_announce(answers[0]);
    ASSERT_TRUE(announce);
    EXPECT_FALSE(announce->pairing_open);
}

TEST_F(Responder, AnnounceFollowsTheWindowAndTheName) {
    discovery::AnnounceBuilder builder{state, 5000};
    open_window(*state, "123456");
    EXPECT_TRUE(discovery::announce_for(builder).pairing_open);
    state->call_blocking([](AgentBook& book) { book.pairing->attempts = 5; });
    EXPECT_FALSE(discovery::announce_for(builder).pairing_open) << "five attempts close it before removal";
    agent::update_config(*state, {}, "Renamed PC");
    EXPECT_EQ(discovery::announce_for(builder).name, "Renamed PC");
    builder.state.reset();
    auto gone = discovery::announce_for(builder);
    EXPECT_EQ(gone.id, "");
    EXPECT_EQ(gone.port, 5000);
}

}  // namespace
}  // namespace orvo::remote
