#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "remote/agent/commands.h"
#include "remote/agent/pairing.h"
#include "remote/agent/service.h"
#include "remote/agent/standing.h"
#include "core/async/event.h"
#include "remote/client/client.h"
#include "remote/client/commands.h"
#include "system/ops/stop_token.h"
#include "remote/transport/handshake.h"
#include "fakes/fake_desktop.h"
#include "lib/setup.h"
#include "support/harness.h"
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include "two_states.h"
#include "remote/codes.h"
#include "support/await.h"
#include "support/churning_strangers.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "storage/write_atomic.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVO_UNDER_ASAN 1
#endif
#endif
#if !defined(ORVO_UNDER_ASAN) && defined(__SANITIZE_ADDRESS__)
#define ORVO_UNDER_ASAN 1
#endif
#if ORVO_UNDER_ASAN
// The sanitizer runtime's count of live heap bytes (its header is not installed with GCC).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace orvo::remote {
namespace {

using namespace test;
using asio::ip::tcp;
using system::ops::Op;
using system::ops::SystemOp;

TEST(AgentAddresses, LocalNetworkOnlyWith192First) {
    orvo::test::TempDir dir;
    Host host;
    auto state = load_state(dir.path(), host);
    state->interfaces_ = [] {
        return std::vector<LanInterface>{{"10.0.0.5", "10.0.0.255"},
                                         {"100.64.1.2", std::nullopt},
                                         {"172.20.1.1", std::nullopt},
                                         {"192.168.1.20", "192.168.1.255"}};
    };
    EXPECT_EQ(agent::agent_addresses(*state, 47821),
              (std::vector<std::string>{"192.168.1.20:47821", "10.0.0.5:47821", "172.20.1.1:47821"}));
}

TEST_F(Agent, StartsOnTheChosenPortAndShowsItsAddresses) {
    enable();
    run([&]() -> asio::awaitable<void> {
        auto status = agent::status(*agent);
        EXPECT_TRUE(status.running);
        EXPECT_NE(status.port, 0);
        EXPECT_EQ(status.addresses, std::vector<std::string>{"192.168.1.20:" + std::to_string(status.port)});
        EXPECT_EQ(status.message, std::nullopt);
        co_return;
    });
    ASSERT_FALSE(agent_host.hooks->statuses.empty());
    EXPECT_TRUE(agent_host.hooks->statuses.front().running);
    auto stopped = agent::status(*agent);
    EXPECT_FALSE(stopped.running);
    EXPECT_TRUE(stopped.addresses.empty());
    EXPECT_EQ(stopped.port, 0) << "the configured port while stopped";
}

TEST_F(Agent, APortChangeRestartsAndASwitchChangeDoesNot) {
    enable();
    run([&]() -> asio::awaitable<void> {
        auto first = port();
        EXPECT_TRUE(agent::update_config(*agent, {.agent_port = 0, .agent_enabled = true, .allow_control = false},
                                         agent->display_name()));
        auto kept = co_await dial();
        co_await agent::apply(agent);
        EXPECT_EQ(port(), first) << "a switch change keeps the listener";
        EXPECT_FALSE(co_await closed_by_agent(kept, std::chrono::milliseconds(100)));

        auto other = free_udp_port("127.0.0.2");  // a free number; TCP and UDP ports are separate spaces
        enable(other);
        co_await agent::apply(agent);
        EXPECT_EQ(port(), other);
        tcp::socket late(io);
        auto [refused] = co_await late.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.2"), first),
                                                     asio::as_tuple(asio::use_awaitable));
        EXPECT_EQ(refused, asio::error::connection_refused) << "the old listener is closed";
    });
}

TEST_F(Agent, ABusyPortIsReportedAndTheAgentStaysOff) {
    tcp::acceptor holder(io, tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
    enable(holder.local_endpoint().port());
    run([&]() -> asio::awaitable<void> { co_return; });
    auto status = agent_host.hooks->statuses.back();
    EXPECT_FALSE(status.running);
    EXPECT_EQ(status.message, "Port " + std::to_string(holder.local_endpoint().port()) +
                                  " is already used by another app, so other PCs can't connect.");
}

TEST_F(Agent, TurningOffClosesThePairingWindow) {
    enable();
    run([&]() -> asio::awaitable<void> {
        open_window(*agent, "123456");
        EXPECT_TRUE(agent::status(*agent).pairing_code);
        agent::update_config(*agent, {.agent_port = 0, .agent_enabled = false}, agent->display_name());
        co_await agent::apply(agent);
        EXPECT_FALSE(agent::status(*agent).pairing_code);
        EXPECT_FALSE(agent::status(*agent).running);
    });
}

// How long a test waits at most for what it expects to happen: far past what any machine takes, so that
// only a fault runs into it; the event itself ends the wait.
constexpr std::chrono::milliseconds expected_within = std::chrono::seconds(15);

// Only a newcomer ends a handshake from now on, however slow the machine: its limits outlast the test.
void only_newcomers_end_handshakes(RemoteState& agent) {
    agent.timings_.first_hello_limit = std::chrono::minutes(2);
    agent.timings_.handshake_limit = std::chrono::minutes(2);
}

// Polls `condition` on the test's io_context until it holds or `limit` passes; answers whether it held.
asio::awaitable<bool> until(std::function<bool()> condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) co_return false;
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return true;
}

std::size_t handshakes_under_way(RemoteState& state) {
    return state.call_blocking([](AgentBook& book) { return book.pending_handshakes.size(); });
}

// At its address's three, a fourth connection takes the place of that address's connection that has waited
// longest; with every place taken, a ninth from elsewhere takes the oldest silent one's.
TEST_F(Agent, AFourthHandshakeFromOneAddressTakesItsOldestPlaceAndANinthTheOldestSilentPlace) {
    only_newcomers_end_handshakes(*agent);
    enable();
    run([&]() -> asio::awaitable<void> {
        std::vector<tcp::socket> held;
        for (int i = 0; i < 3; ++i) held.push_back(co_await dial("127.0.0.3"));
        auto fourth = co_await dial("127.0.0.3");
        EXPECT_TRUE(co_await closed_by_agent(held.front(), expected_within));
        EXPECT_FALSE(co_await closed_by_agent(fourth, std::chrono::milliseconds(50)));
        held.erase(held.begin());
        held.push_back(std::move(fourth));
        for (int i = 0; i < 3; ++i) held.push_back(co_await dial("127.0.0.4"));
        for (int i = 0; i < 2; ++i) held.push_back(co_await dial("127.0.0.5"));
        // Every place is held by a connection that has said nothing: the ninth takes the oldest one's.
        auto ninth = co_await dial("127.0.0.6");
        EXPECT_TRUE(co_await closed_by_agent(held.front(), expected_within));
        EXPECT_FALSE(co_await closed_by_agent(ninth, std::chrono::milliseconds(50)));
        EXPECT_FALSE(co_await closed_by_agent(held[1], std::chrono::milliseconds(50)));
        EXPECT_EQ(handshakes_under_way(*agent), 8u);
        agent->call_blocking([](AgentBook& book) {
            EXPECT_EQ(book.handshakes_by_address["127.0.0.3"], 2u);
            EXPECT_EQ(book.handshakes_by_address["127.0.0.6"], 1u);
            EXPECT_TRUE(book.penalties.empty()) << "places the agent gave away count against no one";
        });
    });
    EXPECT_TRUE(logs.has_prefix("Orvo agent: closed the silent connection from 127.0.0.3:"));
}

// Sends bytes that are not the protocol from `from` and waits until the agent has counted them against it.
asio::awaitable<bool> break_the_protocol(Agent& t, char const* from, std::uint32_t count = 1) {
    auto socket = co_await t.dial(from);
    write_raw(socket, "GET / HTTP/1.1\r\n\r\n");
    auto counted = orvo::test::await_eventually([&] {
        return t.agent->call_blocking([&](AgentBook& book) {
            auto it = book.penalties.find(from);
            return it != book.penalties.end() && it->second.unproven >= count;
        });
    });
    co_return co_await std::move(counted);
}

// A flood of refused connections writes one line and, when the agent stops, one with the count of the rest;
// each refused for its own address's record is told so.
TEST_F(Agent, AFloodOfRefusedConnectionsIsOneLineAndACount) {
    enable();
    run([&]() -> asio::awaitable<void> {
        EXPECT_TRUE(co_await break_the_protocol(*this, "127.0.0.3"));
        std::vector<tcp::socket> held;
        for (auto [from, count] : {std::pair{"127.0.0.4", 3}, {"127.0.0.5", 3}, {"127.0.0.6", 2}})
            for (int i = 0; i < count; ++i) held.push_back(co_await dial(from));
        EXPECT_TRUE(co_await until([&] { return handshakes_under_way(*agent) == 8; }, expected_within));
        for (int i = 0; i < 7; ++i) {
            auto extra = co_await dial("127.0.0.3");
            auto told = co_await wire::read_hello(extra);
            EXPECT_TRUE(told && told->kind == wire::HelloKind::Error && told->code == codes::address_busy)
                << (told ? told->code : told.error().text());
            EXPECT_TRUE(co_await closed_by_agent(extra, expected_within));
        }
        agent::update_config(*agent, {.agent_port = 0, .agent_enabled = false}, agent->display_name());
        co_await agent::apply(agent);
    });
    EXPECT_EQ(logs.count(agent_log_target, log::Level::Warn, "Orvo agent: too many connections; refused 127.0.0.3:"),
              1u);
    EXPECT_TRUE(orvo::test::eventually([&] {
        return logs.count(agent_log_target, log::Level::Warn, "6 more like this within 60 s; the last: Orvo agent: too "
                                                                "many connections; refused 127.0.0.3:") == 1;
    }));
}

// Strangers hold every handshake place, each opening a new connection shortly after the agent closes
// one, from `addresses` (each three times over when `per_address` is 3); with `replay` each sends a
// Session hello with the controller's id (it travels in clear), reads the agent's reply and stays silent.
// The paired controller still opens every session it asks for.
asio::awaitable<void> controller_gets_in_while_strangers_hold_places(Agent& t, std::vector<std::string> addresses,
                                                                     int per_address, bool replay) {
    auto agent_id = co_await pair_office(t);
    auto key = store::read_key(*t.controller, device_key_name(agent_id));
    EXPECT_TRUE(key && *key);
    if (!key || !*key) co_return;
    bool attacking = true;
    int attackers = 0;
    int replies = 0;
    auto hold = [&](std::string from) -> asio::awaitable<void> {
        ++attackers;
        asio::steady_timer reopen(t.io);
        while (attacking) {
            auto socket = co_await t.dial(from.c_str());
            if (replay) {
                auto session = wire::Hello::session(t.controller->identity_id_, "Controller PC",
                                                    wire::encode_base64(std::string(32, 'n')));
                if (co_await wire::write_hello(socket, session)) {
                    auto reply = co_await wire::read_hello(socket);
                    if (reply && reply->kind == wire::HelloKind::SessionReply) ++replies;
                }
            }
            while (attacking) {
                auto closed = co_await t.closed_by_agent(socket, std::chrono::milliseconds(20));
                if (closed) break;
            }
            // The attacker's own pause before it comes back.
            reopen.expires_after(std::chrono::milliseconds(50));
            co_await reopen.async_wait(asio::use_awaitable);
        }
        --attackers;
    };
    for (auto const& from : addresses)
        for (int i = 0; i < per_address; ++i)
            asio::co_spawn(t.io, hold(from), [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            });
    EXPECT_TRUE(co_await until([&] { return handshakes_under_way(*t.agent) == 8 && (!replay || replies >= 8); },
                               expected_within));
    int opened = 0;
    for (int i = 0; i < 5; ++i) {
        auto socket = co_await t.dial();
        auto session = co_await transport::open_session_as_controller(socket, *t.controller, agent_id, **key);
        EXPECT_TRUE(session) << (session ? "" : session.error().text());
        opened += session ? 1 : 0;
    }
    EXPECT_EQ(opened, 5);
    attacking = false;
    EXPECT_TRUE(co_await until([&] { return attackers == 0; }, expected_within));
}

TEST_F(Agent, APairedControllerGetsInWhileStrangersHoldEveryPlace) {
    enable();
    run([&]() -> asio::awaitable<void> {
        auto scene = controller_gets_in_while_strangers_hold_places(*this, {"127.0.0.4", "127.0.0.5", "127.0.0.6"}, 3,
                                                                    false);
        co_await std::move(scene);
    });
}

// Until a handshake ends nothing is proven, so strangers replaying the controller's id from nine
// addresses keep no place from it.
TEST_F(Agent, StrangersReplayingAControllerIdInSilentHandshakesNeverKeepItOut) {
    std::vector<std::string> nine;
    for (int address = 4; address <= 12; ++address) nine.push_back("127.0.0." + std::to_string(address));
    enable();
    run([&]() -> asio::awaitable<void> {
        auto scene = controller_gets_in_while_strangers_hold_places(*this, nine, 1, true);
        co_await std::move(scene);
    });
}

std::vector<std::string> loopback_addresses(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("127.0.0." + std::to_string(10 + i));
    return out;
}

// The frame of a session hello with `controller`'s id, as a stranger who read the id off the network sends.
std::string session_hello_in_the_name_of(RemoteState& controller) {
    auto hello = wire::Hello::session(controller.identity_id_, "Controller PC", wire::encode_base64(std::string(32, 'n')));
    auto frame = wire::plain_frame(wire::render_hello(hello));
    EXPECT_TRUE(frame);
    return frame ? *frame : std::string();
}

// How long a test that opens twenty sessions with `sessions_opened` may run before it counts as hung: each
// session may take the controller's whole limit on a slow machine.
constexpr auto twenty_sessions_limit = std::chrono::seconds(20 * 8 + 20);

// Opens `count` sessions one after the other, each within the controller's own 8 s limit; answers how many
// opened. With `again`, a connection the agent turned away before the session opened (closed, or refused
// for its address) is made again after the client's own pause, as the controller's client does; without,
// each opens on its first try. Each comes from `from`.
asio::awaitable<int> sessions_opened(Agent& t, std::string const& agent_id, transport::Key32 const& key, int count,
                                     bool again = false, char const* from = "127.0.0.3") {
    int opened = 0;
    asio::steady_timer pause(t.io);
    for (int i = 0; i < count; ++i) {
        auto began = std::chrono::steady_clock::now();
        auto socket = co_await t.dial(from);
        auto session = co_await transport::open_session_as_controller(socket, *t.controller, agent_id, key);
        while (again && !session && client::turned_away(session.error()) &&
               std::chrono::steady_clock::now() - began < std::chrono::seconds(8)) {
            pause.expires_after(client::turned_away_pause);
            co_await pause.async_wait(asio::use_awaitable);
            socket = co_await t.dial(from);
            session = co_await transport::open_session_as_controller(socket, *t.controller, agent_id, key);
        }
        EXPECT_TRUE(session) << i << ": " << (session ? "" : session.error().text());
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8)) << i;
        opened += session ? 1 : 0;
    }
    co_return opened;
}

// The churn keeps every handshake place busy, and would take any place the agent gives away, while the
// agent's keyring takes as long as a real one; a paired controller still opens each of twenty sessions
// on its first try.
TEST_F(Agent, APairedControllerGetsInEveryTimeWhileSilentStrangersReconnectAtOnce) {
    agent_host.keyring->take(std::chrono::milliseconds(5));
    for (int addresses : {3, 9}) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses");
        enable();
        run([&]() -> asio::awaitable<void> {
            auto paired = co_await pair_office_keyed(*this);
            if (!paired) co_return;
            auto const& [agent_id, key] = *paired;
            orvo::test::ChurningStrangers churn;
            churn.start("127.0.0.2", port(), loopback_addresses(addresses));
            auto busy = orvo::test::await_eventually([&] { return handshakes_under_way(*agent) == 8; });
            EXPECT_TRUE(co_await std::move(busy));
            EXPECT_EQ(co_await sessions_opened(*this, agent_id, key, 20), 20);
            EXPECT_GT(churn.connections(), 9) << "the strangers came back";
            churn.stop();
        }, 4);
        io.restart();
    }
}

// The owner's right code pairs on its first try under the same churn, and nothing counts as a wrong code.
TEST_F(Agent, ARightCodePairsOnTheFirstTryWhileSilentStrangersReconnectAtOnce) {
    agent_host.keyring->take(std::chrono::milliseconds(5));
    enable();
    run([&]() -> asio::awaitable<void> {
        orvo::test::ChurningStrangers churn;
        churn.start("127.0.0.2", port(), loopback_addresses(9));
        auto busy = orvo::test::await_eventually([&] { return handshakes_under_way(*agent) == 8; });
        EXPECT_TRUE(co_await std::move(busy));
        open_window(*agent, "042917");
        // A connection pushed out before it spoke (a busy machine slow to write the first message while
        // newcomers take the places) is made again after the client's pause, as the pairing client does: the
        // code is still tried once.
        auto began = std::chrono::steady_clock::now();
        asio::steady_timer pause(io);
        auto socket = co_await dial();
        auto paired = co_await transport::pair_as_controller(socket, *controller, "042917");
        while (!paired && client::turned_away(paired.error()) &&
               std::chrono::steady_clock::now() - began < std::chrono::seconds(8)) {
            pause.expires_after(client::turned_away_pause);
            co_await pause.async_wait(asio::use_awaitable);
            socket = co_await dial();
            paired = co_await transport::pair_as_controller(socket, *controller, "042917");
        }
        EXPECT_TRUE(paired) << (paired ? "" : paired.error().text());
        churn.stop();
    }, 4);
    EXPECT_EQ(controllers(*agent).size(), 1u);
    EXPECT_EQ(agent_host.hooks->notices, std::vector<std::string>{"New controller paired: Controller PC can now control this PC."});
}

// The owner's address has a record (bytes that were not the protocol) while thirty addresses send session hellos in
// its controller's name and stall, reconnecting at once: the key the controller proved when it paired
// from there keeps its place, and it opens each of twenty sessions on its first try.
TEST_F(Agent, AProvenControllerWithARecordOpensEverySessionWhileThirtyAddressesStallInItsName) {
    agent_host.keyring->take(std::chrono::milliseconds(5));
    enable();
    run([&]() -> asio::awaitable<void> {
        auto paired = co_await pair_office_keyed(*this);
        if (!paired) co_return;
        auto const& [agent_id, key] = *paired;
        EXPECT_TRUE(co_await break_the_protocol(*this, "127.0.0.3"));
        orvo::test::ChurningStrangers churn;
        churn.start("127.0.0.2", port(), loopback_addresses(30), session_hello_in_the_name_of(*controller));
        auto busy = orvo::test::await_eventually([&] { return handshakes_under_way(*agent) == 8; });
        EXPECT_TRUE(co_await std::move(busy));
        EXPECT_EQ(co_await sessions_opened(*this, agent_id, key, 20), 20);
        EXPECT_GT(churn.connections(), 90) << "the strangers came back";
        churn.stop();
    }, 4);
}

// A program on the owner's own address, looping through connections it closes at once (lost connections,
// which count against no one) or holding three it never speaks on (which bring that address penalties as
// the first hello's limit passes), does not keep the proven controller out: each of twenty sessions opens
// within the controller's limit.
TEST_F(Agent, AProgramLoopingOnTheControllersOwnAddressDoesNotKeepItOut) {
    using Shape = orvo::test::ChurningStrangers::Shape;
    agent_host.keyring->take(std::chrono::milliseconds(5));
    for (auto shape : {Shape::Loop, Shape::Hold}) {
        SCOPED_TRACE(shape == Shape::Loop ? "closing at once" : "holding silently");
        agent->timings_.first_hello_limit = std::chrono::milliseconds(300);
        enable();
        run([&]() -> asio::awaitable<void> {
            auto paired = co_await pair_office_keyed(*this);
            if (!paired) co_return;
            auto const& [agent_id, key] = *paired;
            orvo::test::ChurningStrangers loop;
            loop.start("127.0.0.2", port(), {"127.0.0.3"}, {}, shape);
            auto going = orvo::test::await_eventually([&] {
                if (shape == Shape::Loop) return loop.connections() >= 50;
                return agent->call_blocking([](AgentBook& book) {
                    auto it = book.penalties.find("127.0.0.3");
                    return it != book.penalties.end() && it->second.unproven >= 2;
                });
            });
            EXPECT_TRUE(co_await std::move(going));
            if (shape == Shape::Loop) {
                EXPECT_FALSE(agent->call_blocking([](AgentBook& book) { return book.penalties.contains("127.0.0.3"); }));
            }
            // The program's connections and the controller's come from one address and look alike until
            // the controller speaks, so one may be closed before that, and is opened again.
            EXPECT_EQ(co_await sessions_opened(*this, agent_id, key, 20, true), 20);
            loop.stop();
        }, 4, twenty_sessions_limit);
        io.restart();
    }
}

// The bytes of the heap in use: the sanitizer's count of live allocations, else the allocator's.
std::size_t heap_in_use() {
#if ORVO_UNDER_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// The controllers' keys are read once into memory: a pairing keeps its key, the agent's start reads every
// paired controller's, and then 100,000 hellos naming a paired controller, each from a connection that
// sends it and leaves, reach no keyring and leave the heap as it was. A forgotten controller's key goes,
// and so do all of them when the agent stops.
TEST_F(Agent, AHundredThousandHellosNamingAPairedControllerReachNoKeyringAndKeepNoMemory) {
    using Shape = orvo::test::ChurningStrangers::Shape;
    enable();
    run([&]() -> asio::awaitable<void> {
        auto paired = co_await pair_office_keyed(*this);
        if (!paired) co_return;
        auto const& [agent_id, key] = *paired;
        auto loads = agent_host.keyring->loads();
        EXPECT_EQ(co_await sessions_opened(*this, agent_id, key, 1), 1);
        EXPECT_EQ(agent_host.keyring->loads(), loads) << "the pairing kept its key";
        auto stopping = agent::stop(*agent);
        co_await std::move(stopping);
        EXPECT_TRUE(agent->controller_keys_.with([](auto& kept, bool& loaded) { return kept.empty() && !loaded; }));
        co_await agent::apply(agent);
        EXPECT_EQ(agent_host.keyring->loads(), loads + 1) << "the start read the one paired controller's key";
        EXPECT_TRUE(agent::controller_key(*agent, controller->identity_id_).key);

        auto before = heap_in_use();
        orvo::test::ChurningStrangers hellos;
        hellos.start("127.0.0.2", port(), loopback_addresses(20), session_hello_in_the_name_of(*controller), Shape::Loop,
                     2);
        auto sent = orvo::test::await_eventually([&] { return hellos.connections() >= 100'000; },
                                                 std::chrono::seconds(150));
        EXPECT_TRUE(co_await std::move(sent));
        hellos.stop();
        auto ended = orvo::test::await_eventually([&] {
            return agent->call_blocking([](AgentBook& book) { return book.open_connections.empty(); });
        });
        EXPECT_TRUE(co_await std::move(ended));
        EXPECT_EQ(agent_host.keyring->loads(), loads + 1) << "no hello reached the keyring";
        auto after = heap_in_use();
        EXPECT_LT(after, before + 2'000'000) << "the heap grew by " << (std::int64_t(after) - std::int64_t(before))
                                             << " bytes";
        EXPECT_EQ(co_await sessions_opened(*this, agent_id, key, 1), 1);

        EXPECT_TRUE(agent::forget_controller(*agent, "Controller PC"));
        EXPECT_TRUE(agent->controller_keys_.with([](auto& kept, bool&) { return kept.empty(); }));
        auto socket = co_await dial();
        auto refused = co_await transport::open_session_as_controller(socket, *controller, agent_id, key);
        EXPECT_TRUE(!refused && refused.error().is_remote(codes::not_paired));
        EXPECT_EQ(agent_host.keyring->loads(), loads + 1);
    }, 4, std::chrono::seconds(180));
}

// Whether the agent answered the hello sent on `socket` with the keyring being locked.
asio::awaitable<bool> told_keyring_locked(tcp::socket& socket) {
    auto told = co_await wire::read_hello(socket);
    co_return told && told->kind == wire::HelloKind::Error && told->code == codes::keyring_locked &&
        told->message == codes::keyring_locked_message;
}

// A keyring whose lookups never answer (a prompt nobody closes) keeps nothing waiting: the agent listens
// after its wait for the keys, twenty hellos naming the paired controller, sent all at once, and the owner
// itself are each told the keyring is locked, while other work on the same threads (an MCP call) goes on;
// none of them reaches the keyring. Once it answers, the keys are read off those threads and the owner's
// session opens.
TEST_F(Agent, AKeyringThatNeverAnswersKeepsNoHelloAndNoOtherWorkWaiting) {
    agent->timings_.keys_first_read = std::chrono::milliseconds(100);
    enable();
    run([&]() -> asio::awaitable<void> {
        auto paired = co_await pair_office_keyed(*this);
        if (!paired) co_return;
        auto const& [agent_id, key] = *paired;
        auto stopping = agent::stop(*agent);
        co_await std::move(stopping);
        agent_host.keyring->hang();
        co_await agent::apply(agent);
        EXPECT_NE(port(), 0) << "the agent listens without the keys";
        auto loads = agent_host.keyring->loads();
        std::vector<tcp::socket> hellos;
        for (auto const& from : loopback_addresses(20)) {
            hellos.push_back(co_await dial(from.c_str()));
            write_raw(hellos.back(), session_hello_in_the_name_of(*controller));
        }
        auto other_work = asio::post(io, asio::use_awaitable);
        co_await std::move(other_work);
        EXPECT_TRUE(agent::status(*agent).running);
        int told = 0;
        for (auto& socket : hellos) told += co_await told_keyring_locked(socket) ? 1 : 0;
        EXPECT_EQ(told, 20);
        auto socket = co_await dial();
        auto owner = co_await transport::open_session_as_controller(socket, *controller, agent_id, key);
        EXPECT_FALSE(owner);
        if (owner) co_return;
        EXPECT_TRUE(owner.error().is_remote(codes::keyring_locked)) << owner.error().text();
        EXPECT_EQ(agent_host.keyring->loads(), loads) << "no hello reached the keyring";

        agent_host.keyring->answer_again();
        auto read = orvo::test::await_eventually([&] { return agent::controller_key(*agent, controller->identity_id_).key.has_value(); });
        EXPECT_TRUE(co_await std::move(read));
        EXPECT_EQ(co_await sessions_opened(*this, agent_id, key, 1), 1);
    }, 4);
}

// A keyring locked when the agent starts: its three paired controllers' keys are read without a prompt and
// the owner is asked once for all of them; a controller is told the PC's keyring is locked (an older one
// shows the agent's own sentence), never to pair again, and its pairing stays. The keyring's unlock reads
// the keys again and the session opens. A keyring that is not there at all is told the same way.
TEST_F(Agent, AControllerWhoseKeyCouldNotBeReadIsToldTheKeyringIsLockedAndGetsInOnceItIsUnlocked) {
    enable();
    Host second_host, third_host;
    auto second = another_controller(second_host, "Second PC");
    auto third = another_controller(third_host, "Third PC");
    run([&]() -> asio::awaitable<void> {
        auto paired = co_await pair_office_keyed(*this);
        if (!paired) co_return;
        auto const& [agent_id, key] = *paired;
        co_await pair_office(*this, second);
        co_await pair_office(*this, third);
        for (bool locked : {true, false}) {
            // No trace scope: the task resumes on any of the threads.
            auto const* keyring = locked ? "locked" : "unavailable";
            auto stopping = agent::stop(*agent);
            co_await std::move(stopping);
            if (locked) agent_host.keyring->lock_keyring();
            else agent_host.keyring->make_unavailable("no D-Bus session bus is running");
            auto asks = agent_host.keyring->asks();
            co_await agent::apply(agent);
            EXPECT_EQ(agent_host.keyring->asks(), asks + (locked ? 1 : 0)) << keyring << ": one prompt for three keys";
            auto socket = co_await dial();
            auto refused = co_await transport::open_session_as_controller(socket, *controller, agent_id, key);
            EXPECT_FALSE(refused);
            if (refused) co_return;
            EXPECT_TRUE(refused.error().is_remote(codes::keyring_locked)) << keyring << ": " << refused.error().text();
            EXPECT_EQ(refused.error().message(), codes::keyring_locked_message) << keyring;
            auto shown = client::device_error("Office PC", refused.error());
            EXPECT_EQ(shown.code(), "device_keyring_locked");
            EXPECT_EQ(shown.text().find("pair again"), std::string::npos) << shown.text();
            EXPECT_EQ(agent->read_controllers([](auto const& list) { return list.size(); }), 3u);

            if (locked) agent_host.keyring->unlock_keyring();
            else {
                agent_host.keyring->make_unavailable(std::nullopt);
                agent::read_controller_keys(agent);
            }
            auto read = orvo::test::await_eventually(
                [&] { return agent::controller_key(*agent, controller->identity_id_).key.has_value(); });
            EXPECT_TRUE(co_await std::move(read)) << keyring;
            EXPECT_EQ(co_await sessions_opened(*this, agent_id, key, 1), 1) << keyring;
        }
    }, 4);
}

// The standing a proof earned is kept with the remote store: the agent started again over the same folder
// knows the owner's address at once, and while three hundred stranger addresses stall in the owner's name,
// the owner opens each of twenty sessions on its first try.
TEST_F(Agent, AnOwnerGetsInAtOnceAfterARestartUnderThreeHundredStrangerAddresses) {
    enable();
    std::optional<std::pair<std::string, transport::Key32>> paired;
    run([&]() -> asio::awaitable<void> {
        paired = co_await pair_office_keyed(*this);
        auto written = orvo::test::await_eventually([&] {
            auto text = storage::read_all(dir / "agent" / store::standing_file);
            return text && text->find("\"127.0.0.3\"") != std::string::npos;
        });
        EXPECT_TRUE(co_await std::move(written));
    });
    ASSERT_TRUE(paired);
    io.restart();
    agent = load_state(dir / "agent", agent_host, "Agent PC", loopback_network("127.0.0.2", "127.0.0.3", discovery_port));
    ASSERT_TRUE(agent);
    agent->timings_ = short_timings();
    agent->interfaces_ = controller->interfaces_;
    EXPECT_TRUE(agent->call_blocking([](AgentBook& book) { return book.proven_sources.contains("127.0.0.3"); }));
    enable();
    run([&]() -> asio::awaitable<void> {
        auto const& [agent_id, key] = *paired;
        std::vector<std::string> strangers;
        for (int i = 0; i < 300; ++i) strangers.push_back(fmt::format("127.0.{}.{}", 1 + i / 200, 10 + i % 200));
        orvo::test::ChurningStrangers churn;
        churn.start("127.0.0.2", port(), strangers, session_hello_in_the_name_of(*controller),
                    orvo::test::ChurningStrangers::Shape::Hold, 1);
        auto busy = orvo::test::await_eventually([&] { return handshakes_under_way(*agent) == 8; });
        EXPECT_TRUE(co_await std::move(busy));
        EXPECT_EQ(co_await sessions_opened(*this, agent_id, key, 20), 20);
        EXPECT_GT(churn.connections(), 300) << "the strangers came back";
        churn.stop();
    }, 4);
}

// Counts the times the file `name` in `folder` was put in place (every write of a data file ends in a rename
// over it, or a close of the file itself), by the kernel's own events, so that no write between two looks is
// missed.
class WritesOf {
public:
    WritesOf(std::filesystem::path const& folder, std::string name)
        : name_(std::move(name)), fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    }
    WritesOf(WritesOf const&) = delete;
    WritesOf& operator=(WritesOf const&) = delete;
    ~WritesOf() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::size_t count() {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            auto got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (char const* at = buffer; at < buffer + got;) {
                auto const* event = reinterpret_cast<inotify_event const*>(at);
                EXPECT_FALSE(event->mask & IN_Q_OVERFLOW);
                if (event->len && name_ == event->name) ++count_;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count_;
    }

private:
    std::string name_;
    int fd_;
    std::size_t count_ = 0;
};

std::set<std::string> proven_in_book(RemoteState& state) {
    return state.call_blocking([](AgentBook& book) {
        std::set<std::string> out;
        for (auto const& [address, _] : book.proven_sources) out.insert(address);
        return out;
    });
}

std::set<std::string> proven_on_disk(std::filesystem::path const& folder) {
    std::set<std::string> out;
    auto text = storage::read_all(folder / store::standing_file);
    if (!text) return out;
    if (auto records = store::parse_standing(*text))
        for (auto const& record : *records) out.insert(record.address);
    return out;
}

// The paired controller (the key holder) opens one session from each address in turn, each once the agent
// has noted the proof before it (a session opens on the controller's side first, and the agent's note of
// one proof may come after the next proof's), so the addresses are proven in their order.
asio::awaitable<void> prove_from(Agent& t, std::string const& agent_id, transport::Key32 const& key,
                                 std::vector<std::string> const& addresses) {
    for (auto const& from : addresses) {
        auto opening = sessions_opened(t, agent_id, key, 1, false, from.c_str());
        EXPECT_EQ(co_await std::move(opening), 1) << from;
        auto noted = orvo::test::await_eventually([&] { return proven_in_book(*t.agent).contains(from); });
        EXPECT_TRUE(co_await std::move(noted)) << from;
    }
}

// A key holder proving from forty addresses keeps only its newest on record, and the other controller's
// proven addresses (its pairing's, which the key holder then paired from too, and a session's) stay; the file is written at most once in the writer's
// span during the burst, and holds the latest table soon after it.
TEST_F(Agent, AKeyHolderProvingFromManyAddressesHoldsItsNewestAndLeavesTheOwnersAddresses) {
    Host second_host;
    auto second = another_controller(second_host, "Second PC");
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) many.push_back(fmt::format("127.0.1.{}", 10 + i));
    enable();
    run([&]() -> asio::awaitable<void> {
        auto second_pairing = pair_office(*this, second);
        co_await std::move(second_pairing);
        auto paired = co_await pair_office_keyed(*this);
        if (!paired) co_return;
        auto const& [agent_id, key] = *paired;
        auto second_key = store::read_key(*second, device_key_name(agent_id));
        EXPECT_TRUE(second_key && *second_key);
        if (!second_key || !*second_key) co_return;
        auto socket = co_await dial("127.0.0.4");
        auto own = co_await transport::open_session_as_controller(socket, *second, agent_id, **second_key);
        EXPECT_TRUE(own) << (own ? "" : own.error().text());

        WritesOf writes(dir / "agent", store::standing_file);
        auto began = std::chrono::steady_clock::now();
        auto proving = prove_from(*this, agent_id, key, many);
        co_await std::move(proving);
        std::set<std::string> expected(many.end() - limits::proven_addresses_per_controller, many.end());
        expected.insert({"127.0.0.3", "127.0.0.4"});
        EXPECT_EQ(proven_in_book(*agent), expected);
        auto written = orvo::test::await_eventually([&] { return proven_on_disk(dir / "agent") == expected; });
        EXPECT_TRUE(co_await std::move(written));
        auto took = std::chrono::steady_clock::now() - began;
        EXPECT_LE(writes.count(), 1 + took / agent->timings_.standing_write_every) << "over " << took.count() << " ns";
    }, 2, std::chrono::seconds(60));
}

// A burst of proofs ended by the agent's stop: the file was written a bounded number of times, and the stop
// wrote the latest table before it returned, without waiting for the writer's span.
TEST_F(Agent, ABurstOfProofsWritesTheFileABoundedNumberOfTimesAndTheStopWritesTheLatest) {
    std::vector<std::string> many;
    for (int i = 0; i < 30; ++i) many.push_back(fmt::format("127.0.2.{}", 10 + i));
    std::optional<WritesOf> writes;
    auto began = std::chrono::steady_clock::now();
    enable();
    run([&]() -> asio::awaitable<void> {
        auto paired = co_await pair_office_keyed(*this);
        if (!paired) co_return;
        writes.emplace(dir / "agent", store::standing_file);
        began = std::chrono::steady_clock::now();
        auto proving = prove_from(*this, paired->first, paired->second, many);
        co_await std::move(proving);
    }, 2, std::chrono::seconds(60));
    ASSERT_TRUE(writes);
    auto took = std::chrono::steady_clock::now() - began;
    auto in_book = proven_in_book(*agent);
    EXPECT_EQ(in_book.size(), limits::proven_addresses_per_controller);
    EXPECT_EQ(proven_on_disk(dir / "agent"), in_book) << "the stop wrote the latest table";
    EXPECT_LE(writes->count(), 2 + took / agent->timings_.standing_write_every) << "over " << took.count() << " ns";
}

// The table's own bounds, at the scale the agent meets: a key holder proving from thousands of addresses
// holds only its newest and never takes another controller's place; a full table of addresses read from a
// file that named no controller gives up the oldest of those first.
TEST(StandingTable, AKeyHolderCannotFillTheTableNorPushAnotherControllerOut) {
    using Clock = std::chrono::steady_clock;
    auto now = Clock::now();
    AgentBook book;
    agent::note_proven_address(book, "192.168.1.30", "owner-laptop-1", now);
    agent::note_proven_address(book, "10.8.0.2", "owner-laptop-1", now + std::chrono::milliseconds(1));
    std::vector<std::string> many;
    for (int i = 0; i < 4200; ++i) many.push_back(fmt::format("10.{}.{}.{}", 1 + i / 62500, i / 250 % 250, i % 250));
    for (std::size_t i = 0; i < many.size(); ++i)
        agent::note_proven_address(book, many[i], "key-holder-1", now + std::chrono::milliseconds(2 + i));
    // A proof from the owner's address stays the owner's: the key holder cannot take it into its own bound.
    agent::note_proven_address(book, "10.8.0.2", "key-holder-1", now + std::chrono::seconds(10));
    agent::note_proven_address(book, "10.9.0.1", "key-holder-1", now + std::chrono::seconds(11));
    std::map<std::string, std::vector<std::string>> held;
    for (auto const& [address, source] : book.proven_sources) held[source.controller].push_back(address);
    EXPECT_EQ(held["owner-laptop-1"], (std::vector<std::string>{"10.8.0.2", "192.168.1.30"}));
    ASSERT_EQ(held["key-holder-1"].size(), limits::proven_addresses_per_controller);
    EXPECT_TRUE(book.proven_sources.contains("10.9.0.1"));
    auto oldest_kept = many.size() - limits::proven_addresses_per_controller + 1;
    EXPECT_TRUE(book.proven_sources.contains(many[oldest_kept]));
    EXPECT_FALSE(book.proven_sources.contains(many[oldest_kept - 1])) << "its oldest went for its newest";
    EXPECT_EQ(book.proven_sources.at("10.8.0.2").at, now + std::chrono::seconds(10));

    AgentBook full;
    for (std::size_t i = 0; i < limits::sources_on_record; ++i)
        agent::note_proven_address(full, fmt::format("10.2.{}.{}", i / 250, i % 250), "",
                                   now - std::chrono::hours(1) + std::chrono::milliseconds(i));
    agent::note_proven_address(full, "192.168.1.40", "owner-laptop-1", now - std::chrono::hours(2));
    for (int i = 0; i < 20; ++i)
        agent::note_proven_address(full, fmt::format("10.3.0.{}", i), "key-holder-1", now + std::chrono::milliseconds(i));
    EXPECT_EQ(full.proven_sources.size(), limits::sources_on_record);
    EXPECT_TRUE(full.proven_sources.contains("192.168.1.40")) << "older than the file's, but a controller's own";
    EXPECT_FALSE(full.proven_sources.contains("10.2.0.0"));
    EXPECT_EQ(std::count_if(full.proven_sources.begin(), full.proven_sources.end(),
                            [](auto const& entry) { return entry.second.controller == "key-holder-1"; }),
              std::ptrdiff_t(limits::proven_addresses_per_controller));
}

// An owner at a new address (no standing yet) whose first connection the agent gave away while it was still
// silent keeps a clean record, so it takes a place from strangers whose addresses broke the protocol while
// they stall in its name from thirty addresses.
TEST_F(Agent, AnOwnerAtANewAddressAfterOneDisplacedConnectionGetsInUnderSeededStrangers) {
    only_newcomers_end_handshakes(*agent);
    enable();
    run([&]() -> asio::awaitable<void> {
        auto paired = co_await pair_office_keyed(*this);
        if (!paired) co_return;
        auto const& [agent_id, key] = *paired;
        auto strangers = loopback_addresses(30);
        for (auto const& from : strangers) EXPECT_TRUE(co_await break_the_protocol(*this, from.c_str()));
        std::vector<tcp::socket> held;
        held.push_back(co_await dial("127.0.0.70"));
        for (auto [from, count] : {std::pair{"127.0.0.4", 3}, {"127.0.0.5", 3}, {"127.0.0.6", 1}})
            for (int i = 0; i < count; ++i) held.push_back(co_await dial(from));
        EXPECT_TRUE(co_await until([&] { return handshakes_under_way(*agent) == 8; }, expected_within));
        held.push_back(co_await dial("127.0.0.7"));
        EXPECT_TRUE(co_await closed_by_agent(held.front(), expected_within)) << "the owner's was the oldest";
        held.clear();
        EXPECT_TRUE(co_await until([&] { return handshakes_under_way(*agent) == 0; }, expected_within));
        EXPECT_FALSE(agent->call_blocking([](AgentBook& book) { return book.penalties.contains("127.0.0.70"); }))
            << "a place the agent gave away counts against no one";
        orvo::test::ChurningStrangers churn;
        churn.start("127.0.0.2", port(), strangers, session_hello_in_the_name_of(*controller));
        auto busy = orvo::test::await_eventually([&] { return handshakes_under_way(*agent) == 8; });
        EXPECT_TRUE(co_await std::move(busy));
        EXPECT_EQ(co_await sessions_opened(*this, agent_id, key, 3, false, "127.0.0.70"), 3);
        churn.stop();
    }, 4);
}

// How many of `sockets` the agent has closed by now, without waiting.
int closed_now(std::vector<tcp::socket>& sockets) {
    int closed = 0;
    for (auto& socket : sockets) {
        char byte = 0;
        auto got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        closed += got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ? 1 : 0;
    }
    return closed;
}

// Three hellos from the owner's own address that stall after the agent's reply (a program behind the same
// NAT, or on the same PC) hold that address's three places, yet the owner's newcomer takes the place of one
// of them (which one, among three that came in the same moment, is the agent's choice) and opens its
// session on the first try; and twenty in a row while the program sends its stalled hellos again the moment
// the agent closes one.
TEST_F(Agent, ThreeStalledHellosFromTheOwnersAddressDoNotKeepTheOwnerOut) {
    only_newcomers_end_handshakes(*agent);
    enable();
    run([&]() -> asio::awaitable<void> {
        auto paired = co_await pair_office_keyed(*this);
        if (!paired) co_return;
        auto const& [agent_id, key] = *paired;
        std::vector<tcp::socket> stalled;
        for (int i = 0; i < 3; ++i) {
            auto socket = co_await dial();
            write_raw(socket, session_hello_in_the_name_of(*controller));
            auto reply = co_await wire::read_hello(socket);
            EXPECT_TRUE(reply && reply->kind == wire::HelloKind::SessionReply);
            stalled.push_back(std::move(socket));
        }
        EXPECT_EQ(co_await sessions_opened(*this, agent_id, key, 1), 1);
        auto one = orvo::test::await_eventually([&] { return closed_now(stalled) > 0; });
        EXPECT_TRUE(co_await std::move(one));
        EXPECT_EQ(closed_now(stalled), 1) << "the owner took one place";
        stalled.clear();
        orvo::test::ChurningStrangers program;
        program.start("127.0.0.2", port(), {"127.0.0.3"}, session_hello_in_the_name_of(*controller));
        auto holding = orvo::test::await_eventually([&] {
            return agent->call_blocking([](AgentBook& book) {
                auto it = book.handshakes_by_address.find("127.0.0.3");
                return it != book.handshakes_by_address.end() && it->second == 3;
            });
        });
        EXPECT_TRUE(co_await std::move(holding));
        EXPECT_EQ(co_await sessions_opened(*this, agent_id, key, 20, true), 20);
        program.stop();
    }, 4, twenty_sessions_limit);
}

// A program on the owner's own address that connects as fast as it can and says nothing (a silent newcomer
// costs its source nothing) never pushes the owner's handshake out once the owner has spoken: each of
// twenty requests of the owner's own client is answered, none of them with the PC being offline.
TEST_F(Agent, ASilentFloodFromTheOwnersOwnAddressNeverPushesTheOwnersHandshakeOut) {
    enable();
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        if (id.empty()) co_return;
        orvo::test::ChurningStrangers flood;
        flood.start("127.0.0.2", port(), {"127.0.0.3"}, {}, orvo::test::ChurningStrangers::Shape::Hold, 6);
        auto churning = orvo::test::await_eventually([&] { return flood.connections() > 50; });
        EXPECT_TRUE(co_await std::move(churning));
        int answered = 0;
        for (int i = 0; i < 20; ++i) {
            // The flood goes on between the requests: it has connected again since the last one.
            auto before = flood.connections();
            auto going = orvo::test::await_eventually([&] { return flood.connections() > before; });
            EXPECT_TRUE(co_await std::move(going)) << i << ": the flood went on";
            // A new session each time: the kept one goes.
            agent->call_blocking([](AgentBook& book) {
                for (auto& [_, entry] : book.sessions)
                    if (entry.cancel) entry.cancel();
            });
            auto asking = client::request(controller, id, SystemOp{.op = Op::Info});
            auto answer = co_await std::move(asking);
            EXPECT_TRUE(answer) << i << ": " << (answer ? "" : std::string(answer.error().code()) + ": " + answer.error().text());
            answered += answer ? 1 : 0;
        }
        EXPECT_EQ(answered, 20);
        flood.stop();
    }, 4);
}

// The same flood at full speed, and each of twenty sessions from the owner's address opens on its first
// connection: the kernel holds a connection back until it speaks, so the owner's takes its place with its
// hello there, and the agent marks its messages before it reads them, so no silent newcomer pushes it out
// while the agent's threads are kept from reading and working on them. The flood's connections still show,
// silent, and give their places up.
TEST_F(Agent, ASilentFloodFromTheOwnersOwnAddressLetsEachOfTheOwnersSessionsOpenOnItsFirstTry) {
    agent->timings_.silent_held = Timings{}.silent_held;
    enable();
    run([&]() -> asio::awaitable<void> {
        auto paired = co_await pair_office_keyed(*this);
        if (!paired) co_return;
        auto const& [agent_id, key] = *paired;
        orvo::test::ChurningStrangers flood;
        flood.start("127.0.0.2", port(), {"127.0.0.3"}, {}, orvo::test::ChurningStrangers::Shape::Hold, 6);
        // Each of the flood's first connections has shown and given its place up to the next.
        auto churning = orvo::test::await_eventually([&] { return flood.connections() > 6; });
        EXPECT_TRUE(co_await std::move(churning));
        EXPECT_EQ(co_await sessions_opened(*this, agent_id, key, 20, false, "127.0.0.3"), 20);
        flood.stop();
    }, 4, twenty_sessions_limit);
}

// While the window is open, a right code from an address that never proved anything pairs on its first
// try as thirty addresses stall in a paired controller's name, and no wrong code is counted.
TEST_F(Agent, ARightCodePairsOnTheFirstTryWhileThirtyAddressesStallInAPairedName) {
    agent_host.keyring->take(std::chrono::milliseconds(5));
    enable();
    run([&]() -> asio::awaitable<void> {
        auto paired = co_await pair_office_keyed(*this);
        if (!paired) co_return;
        orvo::test::ChurningStrangers churn;
        churn.start("127.0.0.2", port(), loopback_addresses(30), session_hello_in_the_name_of(*controller));
        // The churn as it goes on: every place taken, and every stranger's address on record.
        auto busy = orvo::test::await_eventually([&] {
            return handshakes_under_way(*agent) == 8 &&
                   agent->call_blocking([](AgentBook& book) { return book.penalties.size() >= 30; });
        });
        EXPECT_TRUE(co_await std::move(busy));
        open_window(*agent, "318402");
        auto socket = co_await dial("127.0.0.60");
        auto again = co_await transport::pair_as_controller(socket, *controller, "318402");
        EXPECT_TRUE(again) << (again ? "" : again.error().text());
        churn.stop();
    }, 4);
    EXPECT_EQ(controllers(*agent).size(), 1u) << "the same controller, paired again";
    EXPECT_EQ(agent_host.hooks->notices.size(), 2u) << "two pairings and no closed window";
}

// A source whose connections break the protocol is refused at once after the first, for a time that
// doubles with each later one, and is told it is its address that is turned away; a session its own
// controller opens clears its record. Lost connections count against no one.
TEST_F(Agent, ConnectionsThatBreakTheProtocolGetTheirSourceRefusedForAGrowingTimeUntilOneProvesItself) {
    agent->timings_.penalty_first = std::chrono::milliseconds(300);
    enable();
    run([&]() -> asio::awaitable<void> {
        auto paired = co_await pair_office_keyed(*this);
        if (!paired) co_return;
        auto const& [agent_id, key] = *paired;
        auto refused_until = [&](char const* source) {
            return agent->call_blocking([&](AgentBook& book) {
                auto it = book.penalties.find(source);
                return it == book.penalties.end() ? std::optional<std::chrono::steady_clock::time_point>()
                                                  : std::optional(it->second.refused_until);
            });
        };
        // Waits until the agent has counted `count` unproven connections from `from`.
        auto counted = [&](char const* from, std::uint32_t count) -> asio::awaitable<bool> {
            auto waiting = orvo::test::await_eventually([&] {
                return agent->call_blocking([&](AgentBook& book) {
                    auto it = book.penalties.find(from);
                    return it != book.penalties.end() && it->second.unproven == count;
                });
            });
            co_return co_await std::move(waiting);
        };
        // Connects and sends what no controller sends.
        auto unproven = [&](char const* from, std::uint32_t count) -> asio::awaitable<bool> {
            auto socket = co_await dial(from);
            write_raw(socket, "GET / HTTP/1.1\r\n\r\n");
            co_return co_await counted(from, count);
        };
        for (int i = 0; i < 3; ++i) {
            auto lost = co_await dial("127.0.0.5");
            lost.close();
        }
        auto lost_again = co_await dial("127.0.0.5");
        EXPECT_FALSE(co_await closed_by_agent(lost_again, std::chrono::milliseconds(100)));
        lost_again.close();
        EXPECT_TRUE(co_await unproven("127.0.0.4", 1));
        auto admitted = co_await dial("127.0.0.4");
        EXPECT_FALSE(co_await closed_by_agent(admitted, std::chrono::milliseconds(100)))
            << "one broken connection is no reason to refuse a source";
        write_raw(admitted, "GET / HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(co_await counted("127.0.0.4", 2));
        auto first = refused_until("127.0.0.4");
        auto refused = co_await dial("127.0.0.4");
        auto told = co_await wire::read_hello(refused);
        EXPECT_TRUE(told && told->code == codes::address_busy);
        EXPECT_TRUE(co_await closed_by_agent(refused, expected_within));
        auto back = orvo::test::await_eventually([&] { return std::chrono::steady_clock::now() > *first; });
        EXPECT_TRUE(co_await std::move(back));
        EXPECT_TRUE(co_await unproven("127.0.0.4", 3));
        auto second = refused_until("127.0.0.4");
        EXPECT_GE(*second - *first, std::chrono::milliseconds(500)) << "the second refusal lasts twice as long";

        // The controller's own address: a broken connection, a session, and a broken one again.
        EXPECT_TRUE(co_await unproven("127.0.0.3", 1));
        auto socket = co_await dial();
        auto session = co_await transport::open_session_as_controller(socket, *controller, agent_id, key);
        EXPECT_TRUE(session);
        auto cleared = orvo::test::await_eventually([&] { return !refused_until("127.0.0.3"); });
        EXPECT_TRUE(co_await std::move(cleared)) << "a proven connection clears its source";
        EXPECT_TRUE(co_await unproven("127.0.0.3", 1));
        auto again = co_await dial();
        EXPECT_FALSE(co_await closed_by_agent(again, std::chrono::milliseconds(100)));
    });
    EXPECT_TRUE(logs.has_prefix("Orvo agent: refused 127.0.0.4:"));
    EXPECT_FALSE(agent->call_blocking([](AgentBook& book) { return book.penalties.contains("127.0.0.5"); }));
}

// A connection that sends no hello loses its place after the short first limit, long before the
// handshake's own.
TEST_F(Agent, ASilentConnectionIsClosedAfterTheFirstHelloLimit) {
    agent->timings_.first_hello_limit = std::chrono::milliseconds(200);
    enable();
    run([&]() -> asio::awaitable<void> {
        auto silent = co_await dial("127.0.0.4");
        EXPECT_TRUE(co_await closed_by_agent(silent, expected_within));
        EXPECT_TRUE(co_await until([&] { return handshakes_under_way(*agent) == 0; }, expected_within));
    });
    EXPECT_TRUE(logs.has_prefix("Orvo agent: handshake with 127.0.0.4:"));
}

// A controller that sends its pairing hello and then never confirms: the handshake's limit ends the
// connection, and the admitted attempt still ends as failed, with its address, before the connection goes.
TEST_F(Agent, APairingAttemptCutOffByTheHandshakeLimitCountsAsFailed) {
    agent->timings_.handshake_limit = std::chrono::milliseconds(300);
    enable();
    run([&]() -> asio::awaitable<void> {
        open_window(*agent, "042917");
        auto socket = co_await dial();
        auto spake = transport::spake_start(transport::Role::Controller, "042917");
        auto hello = wire::Hello::pair(controller->identity_id_, "Controller PC",
                                       wire::encode_base64(transport::bytes(spake.message())));
        EXPECT_TRUE(co_await wire::write_hello(socket, hello));
        auto reply = co_await wire::read_hello(socket);
        EXPECT_TRUE(reply && reply->kind == wire::HelloKind::PairReply);
        EXPECT_TRUE(co_await closed_by_agent(socket, expected_within));
        auto window = agent->call_blocking([](AgentBook& book) {
            return book.pairing ? std::optional(std::pair(book.pairing->attempts, book.pairing->failed_from))
                                : std::nullopt;
        });
        EXPECT_TRUE(window) << "one failed attempt leaves the window open";
        if (!window) co_return;
        EXPECT_EQ(window->first, 1u);
        EXPECT_EQ(window->second, std::vector<std::string>{"127.0.0.3"});
    });
    EXPECT_TRUE(logs.has_prefix("Orvo agent: handshake with 127.0.0.3:"));
}

struct Answered {
    std::vector<wire::Response> responses;
    bool closed_after = false;
};

// Pairs through the running agent, then opens a session and sends each request in turn.
TEST_F(Agent, PairsThenServesASessionWithItsChecks) {
    enable(0, /*allow_control=*/false);
    Answered answered;
    run([&]() -> asio::awaitable<void> {
        open_window(*agent, "042917");
        auto pairing = co_await dial();
        auto paired = co_await transport::pair_as_controller(pairing, *controller, "042917");
        EXPECT_TRUE(paired) << (paired ? "" : paired.error().text());
        if (!paired) co_return;
        auto socket = co_await dial();
        auto session = co_await transport::open_session_as_controller(socket, *controller, paired->agent_id, paired->key);
        EXPECT_TRUE(session) << (session ? "" : session.error().text());
        if (!session) co_return;
        // The agent registers the session once its side of the handshake has returned.
        EXPECT_TRUE(co_await until([&] { return agent::status(*agent).connected == "Controller PC"; },
                                   expected_within));
        std::vector<wire::Request> requests{
            {.id = 5, .op = SystemOp{.op = Op::TypeText}, .ping = true},
            {.id = 6},
            {.id = 7, .op = SystemOp{.op = Op::Info}},
            {.id = 8, .op = SystemOp{.op = Op::OpenApp, .name = "Notes"}},
            {.id = 9, .op = SystemOp{.op = Op::OpenTarget, .target = "https://example.org"}},
            {.id = 10, .unpair = true},
        };
        for (auto const& r : requests) {
            auto sent = co_await transport::send_sealed(session->channel.send, socket, wire::render_request(r));
            EXPECT_TRUE(sent);
            auto plain = co_await transport::open(session->channel.receive, socket);
            EXPECT_TRUE(plain);
            if (!plain) co_return;
            auto response = wire::parse_response(plain->str());
            EXPECT_TRUE(response) << plain->str();
            if (response) answered.responses.push_back(*response);
        }
        answered.closed_after = co_await closed_by_agent(socket, expected_within);
    });
    ASSERT_EQ(answered.responses.size(), 6u);
    auto const& r = answered.responses;
    EXPECT_EQ(wire::render_response(r[0]), R"({"id":5,"ok":true,"pong":true})");
    EXPECT_EQ(wire::render_response(r[1]),
              R"({"id":6,"ok":false,"error":{"code":"invalid_request","message":"Empty request."}})");
    EXPECT_TRUE(r[2].ok);
    EXPECT_EQ((*r[2].result)["op"], "info");
    for (auto const& refused : {r[3], r[4]}) {
        ASSERT_TRUE(refused.error);
        EXPECT_EQ(refused.error->code, "control_disabled");
        EXPECT_EQ(refused.error->message,
                  "Control is turned off on Agent PC. Turn on “Allow control” in Orvo there.");
    }
    EXPECT_EQ(agent_host.executor->runs, 1) << "neither the ping nor the refused openers ran anything";
    EXPECT_EQ(wire::render_response(r[5]), R"({"id":10,"ok":true,"result":{"unpaired":true}})");
    EXPECT_TRUE(answered.closed_after);
    EXPECT_TRUE(controllers(*agent).empty());
    EXPECT_TRUE(agent_host.keyring->items().empty());
    EXPECT_FALSE(agent::status(*agent).connected);
}

TEST_F(Agent, ForgettingAControllerByItsFoldedNameEndsItsSession) {
    enable();
    bool ended = false;
    run([&]() -> asio::awaitable<void> {
        open_window(*agent, "042917");
        auto pairing = co_await dial();
        auto paired = co_await transport::pair_as_controller(pairing, *controller, "042917");
        EXPECT_TRUE(paired);
        if (!paired) co_return;
        auto socket = co_await dial();
        auto session = co_await transport::open_session_as_controller(socket, *controller, paired->agent_id, paired->key);
        EXPECT_TRUE(session);
        if (!session) co_return;
        EXPECT_TRUE(co_await until([&] { return agent::status(*agent).connected.has_value(); },
                                   expected_within));
        EXPECT_TRUE(agent::forget_controller(*agent, " controller pc "));
        ended = co_await closed_by_agent(socket, expected_within);
    });
    EXPECT_TRUE(ended);
    EXPECT_TRUE(controllers(*agent).empty());
    EXPECT_TRUE(logs.has("Orvo agent: Controller PC disconnected"));
}

TEST_F(Agent, ClientRequestsReuseTheSessionAndReconnectAfterTheAgentClosedIt) {
    enable();
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        auto first_call = client::request(controller, id, SystemOp{.op = Op::Info});
        auto first = co_await std::move(first_call);
        EXPECT_TRUE(first) << (first ? "" : first.error().text());
        if (first) {
            EXPECT_EQ((*first)["op"], "info");
        }
        EXPECT_TRUE(client::find_device(*controller, id)->online);
        EXPECT_EQ(controller_host.hooks->device_events.size(), 1u) << "the online flip saves and notifies";
        auto finding = client::connection_slot(*controller, id);
        auto slot = co_await std::move(finding);
        EXPECT_EQ(slot->connection->next_id, 2u);

        // The agent ends every session (a stop of its sessions without a restart of the listener).
        agent->call_blocking([](AgentBook& book) {
            for (auto& [_, entry] : book.sessions) entry.cancel();
        });
        // Every session has ended, and so closed its connection, before the next request goes.
        auto ended = orvo::test::await_eventually(
            [&] { return agent->call_blocking([](AgentBook& book) { return book.sessions.empty(); }); });
        EXPECT_TRUE(co_await std::move(ended));
        auto second_call = client::request(controller, id, SystemOp{.op = Op::MouseClick});
        auto second = co_await std::move(second_call);
        EXPECT_TRUE(second) << (second ? "" : second.error().text());
        EXPECT_EQ(slot->connection->next_id, 2u) << "the request went as id 1 on a new session";
        EXPECT_TRUE(logs.has("connection to Office PC dropped (the connection was closed); reconnecting"));
    });
    EXPECT_EQ(agent_host.executor->runs, 2);
}

// The agent closes the first session right after the controller's confirmation, or right after its own
// Ready, as a busy or stopping agent may: the request opens the session again at the same address and gets
// its answer, with nothing said about the pairing or the PC being offline.
struct LostSession : Agent, ::testing::WithParamInterface<bool> {};

TEST_P(LostSession, ARequestWhoseSessionWasLostWhileOpeningIsSentOverTheNextOne) {
    bool const after_ready = GetParam();
    enable();
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        auto key = store::read_key(*agent, controller_key_name(controller->identity_id_));
        EXPECT_TRUE(key && *key);
        if (!key || !*key) co_return;
        // Only the stand-in below listens from now on, so the PC is found nowhere else; it answers with the
        // keys read again, as the agent's start reads them.
        co_await agent::stop(*agent);
        agent::read_controller_keys(agent);
        auto read = orvo::test::await_eventually(
            [&] { return agent::controller_key(*agent, controller->identity_id_).key.has_value(); });
        EXPECT_TRUE(co_await std::move(read));
        tcp::acceptor stand_in(io, tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
        controller->change_devices([&](auto& list) {
            list.front().address = "127.0.0.2:" + std::to_string(stand_in.local_endpoint().port());
        });
        auto stop = std::make_shared<core::async::Event>();
        auto serve = [&]() -> asio::awaitable<void> {
            auto first = co_await stand_in.async_accept(asio::use_awaitable);
            auto hello = co_await wire::read_hello(first);
            if (!hello) co_return;
            auto controller_nonce = wire::decode_key32(hello->nonce);
            if (!controller_nonce) co_return;
            std::string agent_nonce(32, 'a');
            auto keys = transport::session_keys(**key, controller_nonce->str(), agent_nonce);
            auto th = transport::session_transcript(hello->controller_id, agent->identity_id_, controller_nonce->str(),
                                                    agent_nonce);
            auto proof = transport::proof(keys.proof, transport::agent_role_label, th);
            auto reply = wire::Hello::session_reply(agent->identity_id_, "Agent PC", wire::encode_base64(agent_nonce),
                                                    wire::encode_base64(proof.view()));
            co_await wire::write_hello(first, reply);
            auto confirm = co_await wire::read_hello(first);
            EXPECT_TRUE(confirm && confirm->kind == wire::HelloKind::SessionConfirm);
            if (after_ready && confirm) {
                auto channel = transport::open_channel(keys.channel, transport::Role::Agent);
                auto ready = wire::render_ready({.ready = true, .name = "Agent PC", .version = "1"});
                EXPECT_TRUE(co_await transport::send_sealed(channel.send, first, ready));
            }
            first.close();
            auto second = co_await stand_in.async_accept(asio::use_awaitable);
            auto outcome = co_await transport::accept(second, *agent);
            EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().text());
            if (!outcome) co_return;
            auto& opened = std::get<transport::SessionOpened>(*outcome);
            co_await agent::serve_session(agent, second, opened.channel, opened.controller_id, "Controller PC", stop);
        };
        asio::co_spawn(io, serve(), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
        auto asking = client::request(controller, id, SystemOp{.op = Op::Info});
        auto answer = co_await std::move(asking);
        EXPECT_TRUE(answer) << after_ready << ": "
                            << (answer ? "" : std::string(answer.error().code()) + ": " + answer.error().text());
        stop->set();
    });
    EXPECT_EQ(agent_host.executor->runs, 1);
    EXPECT_FALSE(logs.has_prefix("Office PC not reachable"));
}

INSTANTIATE_TEST_SUITE_P(Agent, LostSession, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "AfterReady" : "BeforeReady"; });

TEST_F(Agent, ClientErrorsCarryCodesAndSentences) {
    enable();
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        auto missing_call = client::request(controller, "no-such-device", SystemOp{.op = Op::Info});
        auto missing = co_await std::move(missing_call);
        EXPECT_EQ(missing.error().code(), "device_not_found");
        EXPECT_TRUE(store::delete_key(*controller, device_key_name(id)));
        auto keyless_call = client::request(controller, id, SystemOp{.op = Op::Info});
        auto keyless = co_await std::move(keyless_call);
        EXPECT_EQ(keyless.error().code(), "device_key_missing");
        EXPECT_EQ(keyless.error().text(),
                  "The pairing key for Office PC is missing. Remove it in Settings → Devices and pair again.");
    });
}

// The stop ends the request whether it is opening a session or waiting on the one it kept.
TEST_F(Agent, AStopDuringAWaitEndsWithControlStopped) {
    agent_host.executor->gate = std::make_shared<asio::steady_timer>(io, std::chrono::seconds(30));
    enable();
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        // The stop comes once the PC is running the operation, however long the request took to get there.
        auto stopper = [](asio::io_context& io, std::shared_ptr<StubExecutor> executor,
                          int before) -> asio::awaitable<void> {
            while (executor->runs == before) {
                asio::steady_timer t(io, std::chrono::milliseconds(20));
                co_await t.async_wait(asio::use_awaitable);
            }
            system::ops::stop_signal().advance();
        };
        for (bool kept : {false, true}) {
            if (kept) {
                agent_host.executor->mode = StubExecutor::Mode::Canned;
                auto warming = client::request(controller, id, SystemOp{.op = Op::Info});
                EXPECT_TRUE(co_await std::move(warming));
                EXPECT_TRUE(controller->published_slot(id)->connection);
            }
            agent_host.executor->mode = StubExecutor::Mode::Slow;
            asio::co_spawn(io, stopper(io, agent_host.executor, agent_host.executor->runs), asio::detached);
            auto stopped_call = client::request(controller, id, SystemOp{.op = Op::Wait, .ms = 5000});
            auto stopped = co_await std::move(stopped_call);
            EXPECT_FALSE(stopped) << kept;
            if (!stopped) {
                EXPECT_EQ(stopped.error().code(), "control_stopped") << kept;
                EXPECT_EQ(stopped.error().text(), "Stopped — Orvo stopped controlling Office PC.");
            }
            EXPECT_FALSE(controller->published_slot(id)->connection) << "the session is closed";
        }
        agent_host.executor->gate->cancel();
    });
}

// The agent answers "timeout" for an operation past its limit and serves the next request on the same
// session; the operation's own answer, when it comes, is never sent.
TEST_F(Agent, AnOperationPastItsLimitIsAnsweredAndTheSessionGoesOnWithoutItsLateAnswer) {
    agent->timings_.operation_limit = std::chrono::milliseconds(200);
    agent_host.executor->gate = std::make_shared<asio::steady_timer>(io, std::chrono::seconds(30));
    enable();
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        agent_host.executor->mode = StubExecutor::Mode::Slow;
        auto late_call = client::request(controller, id, SystemOp{.op = Op::Info});
        auto late = co_await std::move(late_call);
        EXPECT_FALSE(late);
        if (!late) {
            EXPECT_EQ(late.error().code(), "timeout");
            EXPECT_EQ(late.error().text(), "On Office PC: That took too long and was stopped.");
        }
        EXPECT_EQ(agent_host.executor->finished, 0) << "the operation still runs";
        EXPECT_TRUE(agent_host.executor->latest_told_to_stop()) << "the answer says it was stopped";
        // The operation ends on the agent before the next request goes: its answer would be read first.
        agent_host.executor->mode = StubExecutor::Mode::Canned;
        agent_host.executor->gate->cancel();
        auto ended = orvo::test::await_eventually([&] { return agent_host.executor->finished == 1; });
        EXPECT_TRUE(co_await std::move(ended));
        auto next_call = client::request(controller, id, SystemOp{.op = Op::Info});
        auto next = co_await std::move(next_call);
        EXPECT_TRUE(next) << (next ? "" : next.error().text());
        auto finding = client::connection_slot(*controller, id);
        auto slot = co_await std::move(finding);
        EXPECT_TRUE(slot->connection);
        if (slot->connection) {
            EXPECT_EQ(slot->connection->next_id, 3u) << "both requests went over the one session";
        }
    });
    EXPECT_EQ(agent_host.executor->runs, 2);
}

// A PC that takes each connection and closes it before a session opens is there, busy with others: the
// controller keeps trying for the operation's time and then says so, and its row stays online.
TEST_F(Agent, APcThatTurnsEveryConnectionAwayIsBusyNotOffline) {
    controller->timings_.exchange_limit = std::chrono::milliseconds(400);
    struct Case {
        TurningAway::Refusal refusal;
        char const* told;
    };
    Case const cases[] = {
        {TurningAway::Refusal::Silent, "Office PC is busy turning other connections away; try again in a moment"},
        {TurningAway::Refusal::OwnAddress,
         "Office PC is turning away the connections from this PC's address; try again in a moment"},
    };
    enable();
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        for (auto const& c : cases) {
            SCOPED_TRACE(c.told);
            TurningAway turning_away(io, c.refusal);
            controller->change_devices([&](auto& list) {
                for (auto& d : list) {
                    d.address = turning_away.address();
                    d.online = true;
                }
            });
            auto asking = client::request(controller, id, SystemOp{.op = Op::Info});
            auto answer = co_await std::move(asking);
            turning_away.close();
            EXPECT_FALSE(answer);
            if (answer) continue;
            EXPECT_EQ(answer.error().code(), "device_busy");
            EXPECT_EQ(answer.error().text(), c.told);
            EXPECT_GT(turning_away.turned_away(), 2) << "it kept trying";
            EXPECT_TRUE(controller->read_devices([](auto const& list) { return list.size() == 1 && list[0].online; }));
        }
    });
}

// A stop of the agent ends a session whose operation is still running: the session does not wait for it,
// and the operation ends later on its own.
TEST_F(Agent, StoppingTheAgentEndsASessionAtOnceWhileItsOperationRunsOn) {
    agent_host.executor->gate = std::make_shared<asio::steady_timer>(io, std::chrono::seconds(30));
    enable();
    std::optional<Result<nlohmann::json>> answer;
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        agent_host.executor->mode = StubExecutor::Mode::Slow;
        spawn_into(io, client::request(controller, id, SystemOp{.op = Op::Info}), answer);
        auto running = orvo::test::await_eventually([&] { return agent_host.executor->runs == 1; });
        EXPECT_TRUE(co_await std::move(running));
        auto stopping = agent::stop(*agent);
        co_await std::move(stopping);
        auto ended = orvo::test::await_eventually(
            [&] { return agent->call_blocking([](AgentBook& book) { return book.sessions.empty(); }); });
        EXPECT_TRUE(co_await std::move(ended));
        EXPECT_EQ(agent_host.executor->finished, 0) << "the session ended before its operation";
        agent_host.executor->gate->cancel();
        auto finished = orvo::test::await_eventually([&] { return agent_host.executor->finished == 1; });
        EXPECT_TRUE(co_await std::move(finished));
    });
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    if (!*answer) {
        EXPECT_EQ(answer->error().code(), "device_offline");
    }
    EXPECT_TRUE(logs.has("Orvo agent: Controller PC disconnected"));
}

// Runs operations on a blocking pool of four threads, as the program's smallest is: "wait" holds its thread
// and hears no stop until the test releases it (an operation that cannot be stopped), anything else
// answers at once from the pool.
class PoolExecutor final : public RemoteExecutor {
public:
    asio::thread_pool pool{4};
    std::atomic<bool> released{false};
    std::atomic<int> started{0};
    std::atomic<int> finished{0};

    asio::awaitable<Result<nlohmann::json>> run(SystemOp op, system::ops::OpStopToken) override {
        ++started;
        auto work = [this, holds = op.op == Op::Wait] {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (holds && !released && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        auto initiation = [this, work](auto handler) {
            auto back = asio::get_associated_executor(handler);
            asio::post(pool, [work, handler = std::move(handler), back]() mutable {
                work();
                asio::post(back, std::move(handler));
            });
        };
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiation, asio::use_awaitable);
        ++finished;
        co_return nlohmann::json{{"op", std::string(system::ops::op_name(op.op))}};
    }
};

// One controller sends long operations one after another, each answered "timeout" while it runs on; the
// agent runs no more than two of them at once, so another controller's `info` still finds a thread.
TEST_F(Agent, AFloodOfLongOperationsFromOneControllerLeavesAnothersInfoAnswering) {
    auto executor = std::make_shared<PoolExecutor>();
    use_executor(executor);
    agent->timings_.operation_limit = std::chrono::milliseconds(300);
    Host second_host;
    auto second = another_controller(second_host, "Second PC");
    enable();
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        auto second_pairing = pair_office(*this, second);
        auto second_id = co_await std::move(second_pairing);
        std::vector<std::string> codes;
        for (int i = 0; i < 6; ++i) {
            auto waiting = client::request(controller, id, SystemOp{.op = Op::Wait, .ms = 10000});
            auto answer = co_await std::move(waiting);
            EXPECT_FALSE(answer);
            codes.push_back(answer ? "ok" : std::string(answer.error().code()));
        }
        EXPECT_EQ(codes, (std::vector<std::string>{"timeout", "timeout", "busy", "busy", "busy", "busy"}));
        EXPECT_EQ(executor->started, 2) << "the refused operations never ran";
        auto info_call = client::request(second, second_id, SystemOp{.op = Op::Info});
        auto info = co_await std::move(info_call);
        EXPECT_TRUE(info) << (info ? "" : info.error().text());
        if (info) {
            EXPECT_EQ((*info)["op"], "info");
        }
        executor->released = true;
        auto drained = orvo::test::await_eventually([&] { return executor->finished == executor->started; });
        EXPECT_TRUE(co_await std::move(drained));
        // Once its operations have returned the controller runs them again.
        auto after_call = client::request(controller, id, SystemOp{.op = Op::Info});
        auto after = co_await std::move(after_call);
        EXPECT_TRUE(after) << (after ? "" : after.error().text());
    });
}

// The real desktop-control gate behind the agent, typing into a recording input device: a typeText past
// the agent's limit is answered "timeout" and stops typing at once, not after the whole text.
TEST_F(Agent, ATimedOutTypeTextStopsTypingPartWay) {
    orvo::test::TestApp app{{.subsystems = {lib::Subsystem::Settings}}};
    orvo::test::FakeDesktopDoubles desktop;
    desktop.manage_desktop(app.app().state());
    // Notes when the gate's operation has returned.
    struct Timed final : RemoteExecutor {
        std::shared_ptr<RemoteExecutor> inner;
        std::atomic<bool> returned{false};
        std::atomic<std::int64_t> returned_at{0};
        asio::awaitable<Result<nlohmann::json>> run(SystemOp op, system::ops::OpStopToken token) override {
            auto running = inner->run(std::move(op), std::move(token));
            auto result = co_await std::move(running);
            returned_at = std::chrono::steady_clock::now().time_since_epoch().count();
            returned = true;
            co_return result;
        }
    };
    auto timed = std::make_shared<Timed>();
    timed->inner = host::app_executor(app.app());
    use_executor(timed);
    agent->timings_.operation_limit = std::chrono::milliseconds(300);
    auto typed = [&] {
        std::size_t chars = 0;
        for (auto const& e : desktop.input->events())
            if (e.starts_with("text ")) chars += std::stoul(e.substr(5));
        return chars;
    };
    enable();
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        std::string const text(20'000, 'a');
        auto typing = client::request(controller, id, SystemOp{.op = Op::TypeText, .text = text});
        auto answer = co_await std::move(typing);
        auto answered_at = std::chrono::steady_clock::now();
        EXPECT_FALSE(answer);
        if (!answer) {
            EXPECT_EQ(answer.error().code(), "timeout");
        }
        EXPECT_GT(typed(), 0u) << "typing had begun";
        auto stopped = orvo::test::await_eventually([&] { return timed->returned.load(); });
        EXPECT_TRUE(co_await std::move(stopped));
        // How soon after the answer it stopped is measured, not held to a time: the typing ended part-way.
        auto stopped_at = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(timed->returned_at));
        RecordProperty("stopped_ms_after_answer",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(stopped_at - answered_at).count()));
        EXPECT_LT(typed(), text.size()) << "the whole text was typed";
    });
}

// A controller with a session of its own keeps at most four at once: each new one, proven by its key,
// ends its oldest, so another paired controller still finds a connection place.
TEST_F(Agent, OneControllerKeepsAtMostFourSessionsSoAnotherGetsIn) {
    Host second_host;
    auto second = another_controller(second_host, "Second PC");
    enable();
    run([&]() -> asio::awaitable<void> {
        auto agent_id = co_await pair_office(*this);
        auto second_pairing = pair_office(*this, second);
        auto second_id = co_await std::move(second_pairing);
        auto key = store::read_key(*controller, device_key_name(agent_id));
        EXPECT_TRUE(key && *key);
        if (!key || !*key) co_return;
        std::vector<tcp::socket> sockets;
        int opened = 0;
        for (int i = 0; i < 20; ++i) {
            auto socket = co_await dial();
            auto session = co_await transport::open_session_as_controller(socket, *controller, agent_id, **key);
            opened += session ? 1 : 0;
            sockets.push_back(std::move(socket));
        }
        EXPECT_EQ(opened, 20);
        auto first_id = controller->identity_id_;
        auto mine = [&] {
            return agent->call_blocking([&](AgentBook& book) {
                return std::count_if(book.sessions.begin(), book.sessions.end(),
                                     [&](auto const& entry) { return entry.second.controller_id == first_id; });
            });
        };
        auto bounded = orvo::test::await_eventually([&] { return mine() == 4; });
        EXPECT_TRUE(co_await std::move(bounded)) << mine() << " sessions";
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(co_await closed_by_agent(sockets[i], expected_within)) << i;
        EXPECT_FALSE(co_await closed_by_agent(sockets.back(), std::chrono::milliseconds(20)));
        auto info_call = client::request(second, second_id, SystemOp{.op = Op::Info});
        auto info = co_await std::move(info_call);
        EXPECT_TRUE(info) << (info ? "" : info.error().text());
    });
    EXPECT_TRUE(logs.has("Orvo agent: closed 1 older session(s) of Controller PC for its new one"));
}

// A controller in a reconnect loop: its session lines stop at a few a minute, so the log, one file that is
// begun anew when full, keeps the pairing's own record.
TEST_F(Agent, AControllerInAReconnectLoopWritesAFewSessionLinesAMinute) {
    enable();
    constexpr int sessions = 60;
    run([&]() -> asio::awaitable<void> {
        auto agent_id = co_await pair_office(*this);
        auto key = store::read_key(*controller, device_key_name(agent_id));
        EXPECT_TRUE(key && *key);
        if (!key || !*key) co_return;
        int opened = 0;
        for (int i = 0; i < sessions; ++i) {
            auto socket = co_await dial();
            auto session = co_await transport::open_session_as_controller(socket, *controller, agent_id, **key);
            opened += session ? 1 : 0;
            boost::system::error_code ignored;
            socket.close(ignored);
        }
        EXPECT_EQ(opened, sessions);
        auto ended = orvo::test::await_eventually(
            [&] { return agent->call_blocking([](AgentBook& book) { return book.sessions.empty(); }); });
        EXPECT_TRUE(co_await std::move(ended));
    });
    auto lines = logs.count(agent_log_target, log::Level::Info, "Orvo agent: Controller PC ");
    EXPECT_LE(lines, SessionLines::lines_per_minute) << "of " << 2 * sessions << " session lines";
    EXPECT_GT(lines, 0u);
    EXPECT_EQ(logs.count(agent_log_target, log::Level::Info, "Orvo agent: paired with Controller PC"), 1u);
}

TEST(SessionLines, EachControllerAndLevelHasItsOwnRunOfAFewLinesAMinute) {
    orvo::test::LogCapture captured;
    using namespace std::chrono_literals;
    auto t0 = log::RunOfRecords::Clock::time_point{} + 1h;
    auto const burst = SessionLines::lines_per_minute;
    {
        SessionLines lines;
        for (std::uint32_t i = 0; i < 3 * burst; ++i)
            lines.write("loop", log::Level::Info, fmt::format("loop line {}", i), t0 + i * 10ms);
        // Another controller, and the same one's warnings, are not held back by that run.
        lines.write("other", log::Level::Info, "other line", t0 + 1s);
        lines.write("loop", log::Level::Warn, "loop warning", t0 + 1s);
        std::vector<std::string> first;
        for (std::uint32_t i = 0; i < burst; ++i) first.push_back(fmt::format("loop line {}", i));
        first.push_back("other line");
        EXPECT_EQ(captured.messages(log::Level::Info), first);
        EXPECT_EQ(captured.messages(log::Level::Warn), std::vector<std::string>{"loop warning"});
        // Past the minute the count is written and a new run begins.
        lines.write("loop", log::Level::Info, "loop again", t0 + 61s);
        auto info = captured.messages(log::Level::Info);
        ASSERT_EQ(info.size(), burst + 3);
        EXPECT_EQ(info[burst + 1], fmt::format("{} more like this within 60 s; the last: loop line {}", 2 * burst,
                                               3 * burst - 1));
        EXPECT_EQ(info[burst + 2], "loop again");
    }
}

// A controller that asks and then stops reading: the answer's write makes no progress, and after the idle
// limit the session ends as if no request had come.
TEST_F(Agent, AControllerThatStopsReadingLosesItsSessionAfterTheIdleLimit) {
    agent->timings_.session_idle = std::chrono::milliseconds(500);
    agent_host.executor->canned = nlohmann::json{{"image", std::string(16'000'000, 'A')}};
    enable();
    run([&]() -> asio::awaitable<void> {
        auto paired = co_await pair_office_keyed(*this);
        if (!paired) co_return;
        auto const& [agent_id, key] = *paired;
        tcp::socket socket(io);
        socket.open(tcp::v4());
        socket.set_option(asio::socket_base::receive_buffer_size(4096));
        socket.bind(tcp::endpoint(asio::ip::make_address("127.0.0.3"), 0));
        co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.2"), port()), asio::use_awaitable);
        auto session = co_await transport::open_session_as_controller(socket, *controller, agent_id, key);
        EXPECT_TRUE(session) << (session ? "" : session.error().text());
        if (!session) co_return;
        wire::Request request{.id = 1, .op = SystemOp{.op = Op::Info}};
        EXPECT_TRUE(co_await transport::send_sealed(session->channel.send, socket, wire::render_request(request)));
        auto ran = orvo::test::await_eventually([&] { return agent_host.executor->finished == 1; });
        EXPECT_TRUE(co_await std::move(ran));
        auto ended = orvo::test::await_eventually(
            [&] { return agent->call_blocking([](AgentBook& book) { return book.sessions.empty(); }); },
            std::chrono::seconds(10));
        EXPECT_TRUE(co_await std::move(ended)) << "the session still waits for its reader";
    });
    EXPECT_TRUE(logs.has("Orvo agent: Controller PC disconnected"));
}

// One watch on the stop signal serves a slot's requests: a stop reaches the request holding the slot and
// the one waiting for it, not a request made after it, and a slot left idle watches nothing.
TEST_F(Agent, AStopReachesTheRequestWaitingForTheSlotButNotALaterOneAndAnIdleSlotWatchesNothing) {
    agent_host.executor->gate = std::make_shared<asio::steady_timer>(io, std::chrono::seconds(30));
    enable();
    std::optional<Result<nlohmann::json>> holding, waiting;
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        auto warming = client::request(controller, id, SystemOp{.op = Op::Info});
        EXPECT_TRUE(co_await std::move(warming));
        auto finding = client::connection_slot(*controller, id);
        auto slot = co_await std::move(finding);
        agent_host.executor->mode = StubExecutor::Mode::Slow;
        spawn_into(io, client::request(controller, id, SystemOp{.op = Op::Info}), holding);
        auto running = orvo::test::await_eventually([&] { return agent_host.executor->runs == 2; });
        EXPECT_TRUE(co_await std::move(running));
        spawn_into(io, client::request(controller, id, SystemOp{.op = Op::Info}), waiting);
        auto queued = orvo::test::await_eventually([&] { return slot->requests.size() == 2; });
        EXPECT_TRUE(co_await std::move(queued));
        EXPECT_TRUE(slot->stop_watch);
        system::ops::stop_signal().advance();
        auto both = orvo::test::await_eventually([&] { return holding && waiting; });
        EXPECT_TRUE(co_await std::move(both));
        for (auto const* stopped : {&holding, &waiting}) {
            EXPECT_TRUE(*stopped && !**stopped);
            if (*stopped && !**stopped) {
                EXPECT_EQ((*stopped)->error().code(), "control_stopped");
            }
        }
        agent_host.executor->mode = StubExecutor::Mode::Canned;
        auto later_call = client::request(controller, id, SystemOp{.op = Op::Info});
        auto later = co_await std::move(later_call);
        EXPECT_TRUE(later) << (later ? "" : later.error().text());
        auto idle = orvo::test::await_eventually([&] { return !slot->stop_watch; });
        EXPECT_TRUE(co_await std::move(idle)) << "the idle slot still watches the stop signal";
        agent_host.executor->gate->cancel();
    });
    EXPECT_EQ(agent_host.executor->runs, 3) << "the waiting request never reached the agent";
}

TEST_F(Agent, DeviceTestKeepsSixteenOfTwentyMonitorsAndTheSystemName) {
    auto twenty = nlohmann::json::array();
    for (int i = 0; i < 20; ++i) twenty.push_back({{"width", 1920}, {"height", 1080}});
    agent_host.executor->canned = {{"monitors", twenty}, {"os", "Debian 12"}};
    enable();
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        auto refreshing = client::refresh_device_info(controller, id);
        auto info = co_await std::move(refreshing);
        EXPECT_TRUE(info) << (info ? "" : info.error().text());
        auto device = client::find_device(*controller, id);
        EXPECT_EQ(device->monitors.size(), 16u);
        EXPECT_EQ(device->os, "Debian 12");
    });
    EXPECT_EQ(agent_host.executor->runs, 1) << "info had displays, so listMonitors was not asked";
}

TEST_F(Agent, RemovingAPairedPcTellsItAndForgetsBothSides) {
    enable();
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        auto first_call = client::request(controller, id, SystemOp{.op = Op::Info});
        auto first = co_await std::move(first_call);
        EXPECT_TRUE(first);
        auto removing = client::remove_device(controller, id);
        auto removed = co_await std::move(removing);
        EXPECT_TRUE(removed);
        EXPECT_FALSE(client::find_device(*controller, id));
        EXPECT_FALSE(controller_host.keyring->get(device_key_name(id)));
        EXPECT_TRUE(controllers(*agent).empty()) << "the agent was told";
    });
}

// The agent's bookkeeping belongs to one strand while its sessions run on a runtime of several threads:
// six sessions at once each get every answer, while another thread keeps opening and closing the pairing
// window and reading the status, and the status sees each session come and go.
TEST_F(Agent, ManySessionsOnSeveralThreadsWhileAnotherThreadOpensAndClosesPairing) {
    // As many sessions as one controller keeps; its operations beyond two at once are answered "busy".
    constexpr int sessions = 4;
    constexpr int requests = 40;
    enable();
    std::atomic<int> answered{0};
    std::atomic<int> opened{0};
    std::atomic<bool> paired{false};
    std::atomic<bool> sessions_done{false};
    std::atomic<int> toggles{0};
    auto whole = [&]() -> asio::awaitable<void> {
        co_await agent::apply(agent);
        auto id = co_await pair_office(*this);
        paired = true;
        auto key = store::read_key(*controller, device_key_name(id));
        EXPECT_TRUE(key && *key);
        if (!key || !*key) co_return;
        // Each from an address of its own: one address gets three handshakes at a time.
        static char const* const from[sessions] = {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
        auto one = [&](transport::Key32 long_term, char const* address) -> asio::awaitable<void> {
            auto socket = co_await dial(address);
            auto session = co_await transport::open_session_as_controller(socket, *controller, id, long_term);
            EXPECT_TRUE(session) << (session ? "" : session.error().text());
            if (!session) co_return;
            ++opened;
            for (int i = 1; i <= requests; ++i) {
                wire::Request request{.id = std::uint64_t(i), .op = SystemOp{.op = Op::Info}};
                auto sent = co_await transport::send_sealed(session->channel.send, socket, wire::render_request(request));
                auto plain = co_await transport::open(session->channel.receive, socket);
                if (!sent || !plain) break;
                auto response = wire::parse_response(plain->str());
                if (response && response->id == request.id &&
                    (response->ok || (response->error && response->error->code == "busy")))
                    ++answered;
            }
        };
        auto left = std::make_shared<std::atomic<int>>(sessions);
        for (int i = 0; i < sessions; ++i)
            asio::co_spawn(asio::make_strand(io), one(**key, from[i]), [left](std::exception_ptr e) {
                --*left;
                if (e) std::rethrow_exception(e);
            });
        asio::steady_timer poll(io);
        while (*left > 0) {
            poll.expires_after(std::chrono::milliseconds(5));
            co_await poll.async_wait(asio::use_awaitable);
        }
        sessions_done = true;
        auto stopping = agent::stop(*agent);
        co_await std::move(stopping);
    };
    asio::co_spawn(io, whole(), [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    });
    std::thread pairing([&] {
        EXPECT_TRUE(orvo::test::eventually([&] { return paired.load(); }, std::chrono::seconds(10)));
        while (!sessions_done) {
            if (auto number = agent::open_pairing(*agent)) {
                // Until the agent stops at the end, the window just opened is the one the status shows.
                auto shown = agent::status(*agent).pairing_code;
                EXPECT_TRUE(shown || sessions_done);
                run_task(agent::close_pairing_if_current(*agent, *number));
                ++toggles;
            }
            (void)agent::status(*agent);
        }
    });
    std::vector<std::thread> runners;
    for (int i = 0; i < 3; ++i) runners.emplace_back([&] { io.run_for(std::chrono::seconds(20)); });
    io.run_for(std::chrono::seconds(20));
    for (auto& t : runners) t.join();
    sessions_done = true;
    pairing.join();

    EXPECT_EQ(opened, sessions);
    EXPECT_EQ(answered, sessions * requests);
    EXPECT_GT(toggles, 0);
    EXPECT_TRUE(io.stopped()) << "a task did not finish";
    auto after = agent::status(*agent);
    EXPECT_FALSE(after.running);
    EXPECT_FALSE(after.pairing_code);
    EXPECT_TRUE(orvo::test::eventually([&] { return !agent::status(*agent).connected; }, std::chrono::seconds(5)));
}

TEST(ClientResults, ErrorAnswersKeepKnownCodesAndAreCleaned) {
    auto busy = client::response_result("Office PC", {.id = 1, .ok = false, .error = wire::WireError{"busy", "Wait."}});
    EXPECT_EQ(busy.error().code(), "busy");
    EXPECT_EQ(busy.error().text(), "On Office PC: Wait.");
    auto odd = client::response_result("Office PC", {.id = 1, .ok = false, .error = wire::WireError{"weird", "   "}});
    EXPECT_EQ(odd.error().code(), "remote_error");
    EXPECT_EQ(odd.error().text(), "On Office PC: Something went wrong.");
    auto ok = client::response_result("Office PC", {.id = 1, .ok = true});
    EXPECT_TRUE(ok && ok->is_null());
    PairedDevice office{.id = "device-1234", .name = "Office PC"};
    EXPECT_EQ(client::device_error(office, TransportError::remote("not_paired", "x")).code(), "device_unpaired");
    EXPECT_EQ(client::device_error(office, TransportError::remote("wrong_agent", "x")).code(), "device_offline");
    EXPECT_EQ(client::device_error(office, TransportError::unexpected("bad")).code(), "device_protocol");
}

}  // namespace
}  // namespace orvo::remote

namespace orvo::remote {
namespace {

TEST(PairingCode, SixDigitsWithoutBias) {
    EXPECT_EQ(agent::code_from_random(180389), "000042");
    EXPECT_EQ(agent::code_from_random(0), "000000");
    EXPECT_EQ(agent::code_from_random(0xFFFF'FFFFu), std::nullopt) << "the top of the range is drawn again";
    for (std::uint32_t v : {1u, 4'000'000'000u, 123'456'789u})
        if (auto code = agent::code_from_random(v)) {
            EXPECT_EQ(code->size(), 6u) << v;
        }
}

struct AgentCommands : ::testing::Test {
    orvo::test::TempDir dir;
    test::Host host;
    std::shared_ptr<RemoteState> state = test::load_state(dir.path(), host, "Agent PC");
};

TEST_F(AgentCommands, OpeningNeedsTheAgentAndAReopenReplacesTheWindow) {
    auto off = agent::open_pairing(*state);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().code(), "agent_off");
    EXPECT_EQ(off.error().text(), "Turn on “Let another Orvo control this PC” first.");
    EXPECT_EQ(state->call_blocking([](AgentBook& book) { return book.pairing_generation; }), 0u)
        << "nothing changes before the check";

    state->call_blocking([](AgentBook& book) { book.agent = AgentHandle{.stop = [] {}, .port = 47821}; });
    auto first = agent::open_pairing(*state);
    ASSERT_TRUE(first);
    auto second = agent::open_pairing(*state);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first + 1);
    EXPECT_EQ(agent::status(*state).pairing_code->size(), 6u);
    EXPECT_FALSE(run_task(agent::close_pairing_if_current(*state, *first))) << "an older closer leaves the newer window";
    EXPECT_TRUE(agent::status(*state).pairing_code);
    EXPECT_TRUE(run_task(agent::close_pairing_if_current(*state, *second)));
    EXPECT_FALSE(agent::status(*state).pairing_code);
}

// A task that awaits the state's strand resumes on its own strand, with the work's value or what it threw.
TEST_F(AgentCommands, AnAwaitedCallResumesOnTheCallersStrandWithTheValueOrTheException) {
    asio::io_context io;
    auto strand = asio::make_strand(io);
    std::optional<std::uint64_t> value;
    std::optional<std::string> thrown;
    bool resumed_on_strand = true;
    auto body = [&]() -> asio::awaitable<void> {
        auto asking = state->call([](AgentBook& book) { return ++book.pairing_generation; });
        value = co_await std::move(asking);
        resumed_on_strand = resumed_on_strand && strand.running_in_this_thread();
        auto failing = state->call([](AgentBook&) -> int { throw std::runtime_error("the work failed"); });
        try {
            (void)co_await std::move(failing);
        } catch (std::runtime_error const& e) {
            thrown = e.what();
        }
        resumed_on_strand = resumed_on_strand && strand.running_in_this_thread();
    };
    asio::co_spawn(strand, body(), [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    });
    io.run();
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(thrown, "the work failed");
    EXPECT_TRUE(resumed_on_strand);
    EXPECT_EQ(state->call_blocking([](AgentBook& book) { return book.pairing_generation; }), 1u);
}

TEST_F(AgentCommands, ForgetFindsFoldedNamesOrExactIdsAndEndsSessions) {
    state->change_controllers([](auto& list) {
        list = {{"controller-aaaa", "Büro PC", "2026-01-01T00:00:00.000Z", std::nullopt},
                {"controller-bbbb", "buro pc", "2026-01-01T00:00:00.000Z", std::nullopt},
                {"controller-cccc", "Other", "2026-01-01T00:00:00.000Z", std::nullopt}};
    });
    ASSERT_TRUE(store::write_key(*state, controller_key_name("controller-aaaa"), transport::Key32{}));
    int cancelled = 0;
    state->call_blocking([&](AgentBook& book) {
        book.sessions[1] = SessionEntry{"controller-aaaa", "Büro PC", [&] { ++cancelled; }};
        book.sessions[2] = SessionEntry{"controller-cccc", "Other", [&] { cancelled += 100; }};
    });

    auto by_id_case = agent::forget_controller(*state, "CONTROLLER-CCCC");
    ASSERT_FALSE(by_id_case);
    EXPECT_EQ(by_id_case.error().code(), "not_found");
    EXPECT_EQ(by_id_case.error().text(), "A controller called “CONTROLLER-CCCC” was not found");
    EXPECT_FALSE(std::filesystem::exists(dir / store::controllers_file)) << "nothing matched, nothing written";

    ASSERT_TRUE(agent::forget_controller(*state, "  BURO pc "));
    ASSERT_EQ(controllers(*state).size(), 1u);
    EXPECT_EQ(controllers(*state)[0].name, "Other");
    // The sessions are cancelled on the state's strand, after the forget returned: read there.
    EXPECT_EQ(state->call_blocking([&](AgentBook&) { return cancelled; }), 1);
    EXPECT_FALSE(host.keyring->get(controller_key_name("controller-aaaa")));
    EXPECT_TRUE(std::filesystem::exists(dir / store::controllers_file));
}

}  // namespace
}  // namespace orvo::remote

namespace orvo::remote {
namespace {

TEST(DeviceRename, CleansTheNameAndSavesWithANotice) {
    orvo::test::TempDir dir;
    test::Host host;
    auto state = test::load_state(dir.path(), host);
    state->change_devices(
        [](auto& list) { list.push_back({.id = "device-1234", .name = "Old", .address = "10.0.0.5:47821"}); });
    auto blank = client::rename_device(*state, "device-1234", "   ");
    EXPECT_EQ(blank.error().code(), "invalid_input");
    EXPECT_EQ(blank.error().text(), "Give the PC a name.");
    EXPECT_EQ(client::rename_device(*state, "device-9999", "X").error().code(), "device_not_found");
    auto renamed = client::rename_device(*state, "device-1234", "  Office\u200B PC ");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, "Office PC");
    ASSERT_EQ(host.hooks->device_events.size(), 1u);
    EXPECT_EQ(host.hooks->device_events[0][0].name, "Office PC");
    EXPECT_TRUE(std::filesystem::exists(dir / store::devices_file));
}

}  // namespace
}  // namespace orvo::remote

namespace orvo::remote {
namespace {

TEST(Monitors, APeersListIsCheckedAndBounded) {
    auto twenty = nlohmann::json::array();
    for (int i = 0; i < 20; ++i) twenty.push_back({{"width", 1920}, {"height", 1080}, {"name", "D" + std::to_string(i)}});
    auto kept = client::monitors_from_value({{"monitors", twenty}});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 16u);
    EXPECT_TRUE((*kept)[0].primary);
    EXPECT_FALSE((*kept)[1].primary);
    EXPECT_EQ((*kept)[5].index, 5u);

    auto odd = client::monitors_from_value(nlohmann::json::parse(
        R"([{"width":0,"height":10},{"width":800,"height":600,"x":-5000000,"index":5000,"scale":32,"name":"A\u0007B"}])"));
    ASSERT_TRUE(odd);
    ASSERT_EQ(odd->size(), 1u);
    EXPECT_EQ((*odd)[0].index, 1024u);
    EXPECT_EQ((*odd)[0].x, -1'000'000);
    EXPECT_EQ((*odd)[0].scale_factor, 1.0f);
    EXPECT_EQ((*odd)[0].name, "AB");
    EXPECT_FALSE((*odd)[0].primary) << "position 1";

    EXPECT_FALSE(client::monitors_from_value(nlohmann::json::parse(R"([{"width":"1"}])")));
    EXPECT_FALSE(client::monitors_from_value(nlohmann::json::object()));
    EXPECT_EQ(client::monitors_from_value(nlohmann::json::array())->size(), 0u);
}

}  // namespace
}  // namespace orvo::remote
