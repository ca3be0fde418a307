// The controller's side against a real agent: the LAN scan and its command, a PC that moved, pairing,
// presence, and the request layer's time-outs and the agent's answer to an operation that broke.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <boost/asio/write.hpp>

#include "remote/client/client.h"
#include "remote/client/commands.h"
#include "remote/client/presence.h"
#include "remote/discovery/responder.h"
#include "remote/transport/channel.h"
#include "system/ops/stop_token.h"
#include "support/await.h"
#include "two_states.h"

namespace orvo::remote {
namespace {

using namespace test;
using system::ops::Op;
using system::ops::SystemOp;

std::string read_file(std::filesystem::path const& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t events(RecordingHooks& hooks) {
    std::lock_guard lock(hooks.mutex_);
    return hooks.device_events.size();
}

TEST(SocketAddress, ReadsAndWritesIpAndPortOnly) {
    struct Case {
        char const* text;
        char const* read;  // written back; null when refused
    } const cases[] = {
        {"192.168.1.20:50000", "192.168.1.20:50000"},
        {"[fe80::1]:47821", "[fe80::1]:47821"},
        {"192.168.1.20", nullptr},
        {"office-pc:47821", nullptr},
        {"fe80::1:47821", nullptr},
        {"[192.168.1.20]:47821", nullptr},
        {"192.168.1.20:65536", nullptr},
        {"192.168.1.20:", nullptr},
    };
    for (auto const& c : cases) {
        auto read = discovery::read_socket_address(c.text);
        ASSERT_EQ(read.has_value(), c.read != nullptr) << c.text;
        if (read) {
            EXPECT_EQ(discovery::socket_address_text(read->address(), read->port()), c.read);
        }
    }
}

TEST(ProbeDestinations, BroadcastsOnceEachThenExtrasThenKnownAddressesAtTheProbePort) {
    orvo::test::TempDir dir;
    Host host;
    auto state = load_state(dir.path(), host, "PC",
                            {.extra_probe_targets = {"10.0.0.9", "10.0.0.9"}, .probe_port = 47820});
    state->interfaces_ = [] {
        return std::vector<LanInterface>{{"10.0.0.5", "10.0.0.255"}, {"10.0.0.6", "10.0.0.255"}, {"172.20.1.1", {}}};
    };
    std::vector<std::string> texts;
    for (auto const& e : discovery::probe_destinations(
             *state, {"192.168.1.20:50000", "192.168.1.20:47821", "office-pc:47821", "10.0.0.255:1"}))
        texts.push_back(discovery::socket_address_text(e.address(), e.port()));
    EXPECT_EQ(texts, (std::vector<std::string>{"255.255.255.255:47820", "10.0.0.255:47820", "10.0.0.9:47820",
                                               "10.0.0.9:47820", "192.168.1.20:47820"}));
    auto none = load_state(dir / "none", host, "PC", {.probe_port = 47820});
    none->interfaces_ = [] { return std::vector<LanInterface>{}; };
    EXPECT_EQ(discovery::probe_destinations(*none, {}).size(), 1u) << "the limited broadcast address still";
}

TEST(Announce, ReadsBothFormsAndTheTableRules) {
    struct Case {
        char const* text;
        bool read;
    } const cases[] = {
        {R"({"mivor":"agent","v":1,"id":"agent-0001","name":"PC","port":47821,"pairingOpen":true})", true},
        {R"({"mivor":"agent","v":7,"id":"agent-0001","name":"PC","port":1,"pairingOpen":false,"x":0})", true},
        {R"(["agent",1,"agent-0001","PC",47821,false])", true},
        {R"({"mivor":"Agent","v":1,"id":"agent-0001","name":"PC","port":47821,"pairingOpen":true})", false},
        {R"({"mivor":"agent","v":1,"id":"agent-0001","name":"PC","port":0,"pairingOpen":true})", false},
        {R"({"mivor":"agent","v":1,"id":"agent-0001","name":"PC","port":47821})", false},
        {R"({"mivor":"agent","id":"agent-0001","name":"PC","port":47821,"pairingOpen":true})", false},
        {R"({"mivor":"agent","v":1,"v":1,"id":"agent-0001","name":"PC","port":47821,"pairingOpen":true})", false},
        {R"(["agent",1,"agent-0001","PC",47821])", false},
    };
    for (auto const& c : cases) EXPECT_EQ(discovery::parse_announce(c.text).has_value(), c.read) << c.text;
}

struct Client : Agent {
    // Runs `body` with the agent started; the agent is stopped afterwards and the gate, if any, opened.
    void run_client(std::function<asio::awaitable<void>()> body) {
        run([&]() -> asio::awaitable<void> {
            co_await body();
            if (agent_host.executor->gate) agent_host.executor->gate->cancel();
        });
    }
};

TEST_F(Client, TheScanFindsTheAgentAndNotItsOwnAnswer) {
    enable();
    run([&]() -> asio::awaitable<void> {
        open_window(*agent, "042917");
        auto scanning = discovery::scan(controller, controller->timings_.discover_listen, {});
        auto found = co_await std::move(scanning);
        EXPECT_EQ(found.size(), 1u);
        if (!found.empty()) {
            EXPECT_EQ(found[0].id, agent->identity_id_);
            EXPECT_EQ(found[0].name, "Agent PC");
            EXPECT_EQ(found[0].ip.to_string(), "127.0.0.2");
            EXPECT_EQ(found[0].port, port());
            EXPECT_TRUE(found[0].pairing_open);
        }
        // The agent's own scan reaches its own responder, which stays quiet, and nobody else.
        auto own = discovery::scan(agent, agent->timings_.discover_listen, {"127.0.0.2:" + std::to_string(port())});
        EXPECT_TRUE((co_await std::move(own)).empty());
    });
}

TEST_F(Client, DiscoverMarksAPairedPcOnlineOnceAndListsItAsPaired) {
    enable();
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        auto before = events(*controller_host.hooks);
        auto discovering = discovery::discover_devices(controller);
        auto answer = co_await std::move(discovering);
        EXPECT_EQ(answer.dump(), nlohmann::ordered_json::array({{{"id", id},
                                                                  {"name", "Agent PC"},
                                                                  {"address", "127.0.0.2:" + std::to_string(port())},
                                                                  {"pairingOpen", false},
                                                                  {"paired", true}}})
                                     .dump());
        EXPECT_TRUE(client::find_device(*controller, id)->online);
        EXPECT_EQ(events(*controller_host.hooks), before + 1);
        auto again = discovery::discover_devices(controller);
        co_await std::move(again);
        EXPECT_EQ(events(*controller_host.hooks), before + 1) << "already online: no second notice";
    });
}

TEST_F(Client, AMovedPcIsFoundByTheScanAndItsNewAddressSaved) {
    enable();
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        // Nothing listens on this port of 127.0.0.2.
        tcp::acceptor closed(io, tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
        auto old_address = "127.0.0.2:" + std::to_string(closed.local_endpoint().port());
        closed.close();
        controller->change_devices([&](auto& list) { list[0].address = old_address; });
        auto calling = client::request(controller, id, SystemOp{.op = Op::Info});
        auto answer = co_await std::move(calling);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error().text());
        auto now_at = "127.0.0.2:" + std::to_string(port());
        EXPECT_EQ(client::find_device(*controller, id)->address, now_at);
        EXPECT_NE(read_file(dir / "controller" / store::devices_file).find(now_at), std::string::npos);
        EXPECT_TRUE(logs.has("Office PC moved from " + old_address + " to " + now_at));
    });
}

TEST_F(Client, PairingStoresTheRecordAndRePairingKeepsTheOwnersName) {
    agent_host.executor->canned = {{"os", "Debian 12"},
                                   {"monitors", nlohmann::json::array({{{"width", 1920}, {"height", 1080}}})}};
    enable();
    run([&]() -> asio::awaitable<void> {
        auto address = " 127.0.0.2:" + std::to_string(port()) + " ";
        open_window(*agent, "042917");
        auto bad = client::pair(controller, address, "04291");
        EXPECT_EQ((co_await std::move(bad)).error().code(), "invalid_code");
        auto pairing = client::pair(controller, address, "042-917");
        auto paired = co_await std::move(pairing);
        EXPECT_TRUE(paired) << (paired ? "" : paired.error().text());
        if (!paired) co_return;
        EXPECT_EQ(paired->name, "Agent PC");
        EXPECT_EQ(paired->address, "127.0.0.2:" + std::to_string(port()));
        EXPECT_TRUE(paired->online);
        EXPECT_EQ(paired->os, "Debian 12");
        EXPECT_EQ(paired->monitors.size(), 1u) << "the information refresh ran";
        EXPECT_TRUE(controller_host.keyring->get(device_key_name(paired->id)));
        EXPECT_EQ(controllers(*agent).size(), 1u);

        EXPECT_TRUE(client::rename_device(*controller, paired->id, "Office"));
        controller->change_devices(
            [](auto& list) { list.push_back({.id = "other-pc-01", .name = "Other", .address = "127.0.0.9:1"}); });
        auto old_key = controller_host.keyring->get(device_key_name(paired->id))->text;
        open_window(*agent, "318204");
        auto repairing = client::pair(controller, address, "318204");
        auto again = co_await std::move(repairing);
        EXPECT_TRUE(again) << (again ? "" : again.error().text());
        auto list = paired_devices(*controller);
        EXPECT_EQ(list.size(), 2u);
        if (!list.empty()) {
            EXPECT_EQ(list[0].name, "Office") << "the owner's name and the place in the list stay";
        }
        EXPECT_NE(controller_host.keyring->get(device_key_name(paired->id))->text, old_key) << "the key is replaced";
        co_return;
    });
}

TEST_F(Client, PairingFailuresCarryTheirCodesAndStoreNothing) {
    enable();
    run([&]() -> asio::awaitable<void> {
        tcp::acceptor closed(io, tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
        auto closed_at = "127.0.0.2:" + std::to_string(closed.local_endpoint().port());
        closed.close();
        auto refusing = client::pair(controller, " " + closed_at + " ", "042917");
        auto refused = co_await std::move(refusing);
        EXPECT_EQ(refused.error().code(), "unreachable");
        EXPECT_EQ(refused.error().text(),
                  "Couldn't reach " + closed_at +
                      ". Make sure Orvo is open on that PC with “Let another Orvo control this PC” on, and that the "
                      "firewall allowed Orvo on private networks.");

        // Listening, but nobody ever answers the pairing.
        tcp::acceptor silent(io, tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
        controller->timings_.pair_limit = std::chrono::milliseconds(300);
        auto silent_at = "127.0.0.2:" + std::to_string(silent.local_endpoint().port());
        auto waiting = client::pair(controller, silent_at, "042917");
        auto waited = co_await std::move(waiting);
        EXPECT_EQ(waited.error().code(), "pair_timeout");

        // Listening, but every connection is closed before an answer, or turned away for this PC's address:
        // no code was tested, so pairing connects again for its whole time, then says the PC is busy, or
        // that it turns this PC's address away.
        for (auto [refusal, told] :
             {std::pair{TurningAway::Refusal::Silent, " is busy turning other connections away; try again in a moment"},
              {TurningAway::Refusal::OwnAddress,
               " is turning away the connections from this PC's address; try again in a moment"}}) {
            TurningAway turning_away(io, refusal);
            auto turning = client::pair(controller, turning_away.address(), "042917");
            auto turned = co_await std::move(turning);
            EXPECT_EQ(turned.error().code(), "device_busy");
            EXPECT_EQ(turned.error().text(), turning_away.address() + told);
            EXPECT_GT(turning_away.turned_away(), 2);
            turning_away.close();
        }
        controller->timings_.pair_limit = short_timings().pair_limit;

        open_window(*agent, "042917");
        auto guessing = client::pair(controller, "127.0.0.2:" + std::to_string(port()), "111111");
        auto guessed = co_await std::move(guessing);
        EXPECT_EQ(guessed.error().code(), "wrong_code");
    });
    EXPECT_TRUE(paired_devices(*controller).empty());
    EXPECT_TRUE(controller_host.keyring->items().empty());
    EXPECT_TRUE(controllers(*agent).empty());
}

TEST_F(Client, PairingWithItselfStoresNothingOnEitherSide) {
    enable();
    run([&]() -> asio::awaitable<void> {
        open_window(*agent, "042917");
        auto pairing = client::pair(agent, "127.0.0.2:" + std::to_string(port()), "042917");
        auto paired = co_await std::move(pairing);
        EXPECT_FALSE(paired);
        if (!paired) {
            EXPECT_EQ(paired.error().code(), "pair_self");
            EXPECT_EQ(paired.error().text(), "That's this PC — pair with your other PC instead.");
        }
    });
    EXPECT_TRUE(paired_devices(*agent).empty());
    EXPECT_TRUE(controllers(*agent).empty());
    EXPECT_TRUE(agent_host.keyring->items().empty());
}

TEST_F(Client, PresenceFlipsOnlinePingsRecentSessionsAndClosesIdleOnes) {
    enable();
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        auto calling = client::request(controller, id, SystemOp{.op = Op::Info});
        EXPECT_TRUE(co_await std::move(calling));
        auto finding = client::connection_slot(*controller, id);
        auto slot = co_await std::move(finding);
        client::set_online(*controller, id, false);
        auto before = events(*controller_host.hooks);

        slot->connection->last_used = std::chrono::steady_clock::now() - std::chrono::seconds(100);
        auto first = client::refresh_presence_once(controller);
        co_await std::move(first);
        EXPECT_TRUE(client::find_device(*controller, id)->online);
        EXPECT_EQ(events(*controller_host.hooks), before + 1) << "the flip saves and notifies";
        EXPECT_TRUE(slot->connection) << "a session used 100 s ago is pinged and kept";
        if (!slot->connection) co_return;
        EXPECT_EQ(slot->connection->next_id, 3u) << "the ping took the next id";

        slot->connection->last_used = std::chrono::steady_clock::now() - std::chrono::seconds(121);
        auto second = client::refresh_presence_once(controller);
        co_await std::move(second);
        EXPECT_FALSE(slot->connection) << "a session idle for 121 s is closed";
        EXPECT_TRUE(client::find_device(*controller, id)->online) << "the scan still found the PC";
        EXPECT_EQ(events(*controller_host.hooks), before + 1) << "no flip, no notice";

        auto stopping = agent::stop(*agent);
        co_await std::move(stopping);
        auto third = client::refresh_presence_once(controller);
        co_await std::move(third);
        EXPECT_FALSE(client::find_device(*controller, id)->online);
        EXPECT_EQ(events(*controller_host.hooks), before + 2);
    });
    EXPECT_EQ(agent_host.executor->runs, 1) << "pings run nothing on the agent";
}

TEST_F(Client, PresenceCountsABusySessionAsReachableWithoutWaiting) {
    enable();
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        auto finding = client::connection_slot(*controller, id);
        auto slot = co_await std::move(finding);
        EXPECT_TRUE(slot->lock->try_take());
        auto refreshing = client::refresh_presence_once(controller);
        co_await std::move(refreshing);
        EXPECT_TRUE(client::find_device(*controller, id)->online);
        slot->lock->notify();
    });
}

TEST_F(Client, ATimedOutClickIsNotSentAgainButAScreenshotIs) {
    enable();
    run_client([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        auto const exchange_limit = controller->timings_.exchange_limit;
        agent_host.executor->gate = std::make_shared<asio::steady_timer>(io, std::chrono::seconds(60));
        // The agent gives up on an operation after a second (it reads nothing while one runs, so it does
        // not see the controller leave before that), and the operation then stops, as the desktop's do.
        agent->timings_.operation_limit = std::chrono::seconds(1);
        agent_host.executor->hears_stop = true;
        // Each case starts on a kept session, then the agent holds its answer back.
        // The opening request has the usual limit (a loaded machine may take a while over it); the held-back
        // one a short limit of its own.
        auto on_kept_session = [&](Op op) -> asio::awaitable<Result<nlohmann::json>> {
            agent_host.executor->mode = StubExecutor::Mode::Canned;
            controller->timings_.exchange_limit = exchange_limit;
            auto opening = client::request(controller, id, SystemOp{.op = Op::Info});
            EXPECT_TRUE(co_await std::move(opening));
            controller->timings_.exchange_limit = std::chrono::milliseconds(300);
            agent_host.executor->mode = StubExecutor::Mode::Slow;
            agent_host.executor->runs = 0;
            auto asking = client::request(controller, id, SystemOp{.op = op});
            co_return co_await std::move(asking);
        };
        auto clicking = on_kept_session(Op::MouseClick);
        auto click = co_await std::move(clicking);
        EXPECT_EQ(click.error().code(), "device_timeout");
        EXPECT_EQ(click.error().text(), "Office PC didn't answer in time. The action may or may not have happened.");
        EXPECT_EQ(agent_host.executor->runs, 1) << "the click reached the agent once";
        // The click holds one of the controller's two operation places until it has stopped.
        auto click_stopped = orvo::test::await_eventually([&] { return agent_host.executor->finished == 2; });
        EXPECT_TRUE(co_await std::move(click_stopped));

        auto shooting = on_kept_session(Op::Screenshot);
        auto shot = co_await std::move(shooting);
        EXPECT_EQ(shot.error().code(), "device_timeout");
        EXPECT_EQ(shot.error().text(), "Office PC didn't answer in time.");
        EXPECT_EQ(agent_host.executor->runs, 2) << "the screenshot went once more over a fresh session";
    });
}

TEST_F(Client, AnAnswerThatTakesSeveralLooksOfTheDeadlineTimerStillArrivesWithinTheLimit) {
    enable();
    run_client([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        controller->timings_.exchange_limit = std::chrono::seconds(5);
        auto opening = client::request(controller, id, SystemOp{.op = Op::Info});
        EXPECT_TRUE(co_await std::move(opening));
        // The agent answers after a few of the timer's looks have passed, well before the limit.
        agent_host.executor->mode = StubExecutor::Mode::Slow;
        agent_host.executor->gate = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(350));
        auto asking = client::request(controller, id, SystemOp{.op = Op::MouseClick});
        auto answer = co_await std::move(asking);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error().text());
        if (answer) {
            EXPECT_EQ((*answer)["op"], "mouseClick");
        }
        EXPECT_EQ(agent_host.executor->runs, 2) << "the click went once, on the kept session";
    });
}

TEST_F(Client, AnOperationThatBreaksOnTheAgentIsAnsweredAndTheSessionStays) {
    enable();
    run([&]() -> asio::awaitable<void> {
        auto id = co_await pair_office(*this);
        agent_host.executor->mode = StubExecutor::Mode::Throwing;
        auto breaking = client::request(controller, id, SystemOp{.op = Op::Info});
        auto broke = co_await std::move(breaking);
        EXPECT_EQ(broke.error().code(), "remote_error");
        EXPECT_EQ(broke.error().text(), "On Office PC: Something went wrong while running that on this PC.");
        agent_host.executor->mode = StubExecutor::Mode::Canned;
        auto finding = client::connection_slot(*controller, id);
        auto slot = co_await std::move(finding);
        auto next = client::request(controller, id, SystemOp{.op = Op::Info});
        EXPECT_TRUE(co_await std::move(next));
        EXPECT_EQ(slot->connection->next_id, 3u) << "both requests went over the one session";
    });
    EXPECT_TRUE(logs.has("Orvo agent: an operation failed unexpectedly: the operation broke"));
}

// An answer to another request on the session (one the controller gave up on) is passed over, and the
// exchange goes on reading until its own answer comes; the receive counter moves for every frame read.
TEST(ClientExchange, AnswersToOtherRequestsArePassedOverUntilItsOwnArrives) {
    asio::io_context io;
    auto link = connect_pair(io);
    auto key = transport::Key32::from(std::string(32, 'k'));
    auto agent_channel = transport::open_channel(key, transport::Role::Agent);
    DeviceConnection connection{std::move(link.controller), transport::open_channel(key, transport::Role::Controller),
                                        5, std::chrono::steady_clock::now()};
    std::optional<std::string> asked;
    auto agent_side = [&]() -> asio::awaitable<void> {
        auto opening = transport::open(agent_channel.receive, link.agent);
        auto request = co_await std::move(opening);
        EXPECT_TRUE(request);
        if (request) asked = request->str();
        for (auto const* answer : {R"({"id":4,"ok":true,"result":"stale"})", R"({"id":3,"ok":false})",
                                   R"({"id":5,"ok":true,"pong":true})"}) {
            auto frame = transport::seal(agent_channel.send, answer);
            EXPECT_TRUE(frame);
            if (frame) co_await asio::async_write(link.agent, asio::buffer(*frame), asio::use_awaitable);
        }
    };
    std::optional<TransportResult<wire::Response>> got;
    spawn_into(io, client::exchange_within(connection, {.id = 5, .ping = true}, std::chrono::seconds(5)), got);
    asio::co_spawn(io, agent_side(), [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    });
    run_all(io);
    ASSERT_TRUE(got);
    ASSERT_TRUE(*got) << got->error().text();
    EXPECT_EQ((*got)->id, 5u);
    EXPECT_TRUE((*got)->pong);
    EXPECT_EQ(asked, R"({"id":5,"ping":true})");
    EXPECT_EQ(connection.channel.receive.counter(), 3u);
}

}  // namespace
}  // namespace orvo::remote
