#include <variant>

#include <gtest/gtest.h>

#include "remote/agent/pairing.h"
#include "remote/client/client.h"
#include "remote/transport/handshake.h"
#include "remote_fixture.h"
#include "storage/write_atomic.h"
#include "support/temp_dir.h"

namespace orvo::remote {
namespace {

using namespace test;
using system::ops::Op;
using system::ops::SystemOp;

std::uint32_t attempts(RemoteState& state) {
    return state.call_blocking([](AgentBook& book) { return book.pairing ? book.pairing->attempts : 0; });
}

bool window_open(RemoteState& state) {
    return state.call_blocking([](AgentBook& book) { return book.pairing.has_value(); });
}

// Runs `task` and closes the socket after it, as the connection's owner does.
template <class T>
asio::awaitable<T> then_close(asio::ip::tcp::socket& socket, asio::awaitable<T> task) {
    auto out = co_await std::move(task);
    boost::system::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    co_return out;
}

struct PairRun {
    std::optional<TransportResult<transport::HandshakeOutcome>> agent;
    std::optional<TransportResult<transport::PairedAgent>> controller;
};

PairRun pair(RemoteState& agent, RemoteState& controller, std::string code) {
    asio::io_context io;
    auto link = connect_pair(io);
    PairRun run;
    spawn_into(io, then_close(link.agent, transport::accept(link.agent, agent)), run.agent);
    spawn_into(io, then_close(link.controller, transport::pair_as_controller(link.controller, controller, code)),
               run.controller);
    run_all(io);
    return run;
}

struct Pcs : ::testing::Test {
    orvo::test::TempDir dir;
    Host agent_host;
    Host controller_host;
    std::shared_ptr<RemoteState> agent = load_state(dir / "agent", agent_host, "Agent PC");
    std::shared_ptr<RemoteState> controller = load_state(dir / "controller", controller_host, "Controller PC");

    // Pairs with the right code and stores the controller's key as the pairing command does.
    transport::Key32 pair_once() {
        open_window(*agent, "042917");
        auto run = pair(*agent, *controller, "042917");
        EXPECT_TRUE(*run.agent) << run.agent->error().text();
        EXPECT_TRUE(*run.controller) << run.controller->error().text();
        if (!*run.controller) return {};
        auto paired = std::move(*run.controller).release_value();
        EXPECT_TRUE(store::write_key(*controller, device_key_name(paired.agent_id), paired.key));
        return paired.key;
    }
};

TEST_F(Pcs, RightCodePairsAndBothSidesStoreTheSameKey) {
    open_window(*agent, "042917");
    auto run = pair(*agent, *controller, "042917");
    ASSERT_TRUE(*run.agent) << run.agent->error().text();
    ASSERT_TRUE(*run.controller) << run.controller->error().text();
    auto const& paired = **run.controller;
    EXPECT_EQ(paired.agent_id, agent->identity_id_);
    EXPECT_EQ(paired.agent_name, "Agent PC");
    EXPECT_EQ(std::get<transport::Paired>(**run.agent).controller_name, "Controller PC");

    auto agent_key = store::read_key(*agent, controller_key_name(controller->identity_id_));
    ASSERT_TRUE(agent_key && *agent_key);
    EXPECT_TRUE(**agent_key == paired.key);
    ASSERT_TRUE(store::write_key(*controller, device_key_name(paired.agent_id), paired.key));
    auto controller_key = store::read_key(*controller, device_key_name(agent->identity_id_));
    ASSERT_TRUE(controller_key && *controller_key);
    EXPECT_TRUE(**controller_key == **agent_key);
    // The keyring holds the Base64 text of the key.
    auto item = agent_host.keyring->get(controller_key_name(controller->identity_id_));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text.size(), 44u);

    EXPECT_FALSE(window_open(*agent)) << "a pairing closes its window";
    ASSERT_EQ(controllers(*agent).size(), 1u);
    EXPECT_EQ(controllers(*agent)[0].id, controller->identity_id_);
    EXPECT_EQ(controllers(*agent)[0].name, "Controller PC");
    auto saved = store::parse_controllers(*storage::read_all(dir / "agent" / "controllers.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, controllers(*agent));
    ASSERT_EQ(agent_host.hooks->notices.size(), 1u);
    EXPECT_EQ(agent_host.hooks->notices[0], "New controller paired: Controller PC can now control this PC.");
    ASSERT_FALSE(agent_host.hooks->statuses.empty());
    EXPECT_EQ(agent_host.hooks->statuses.back().controllers, std::vector<std::string>{"Controller PC"});
}

TEST_F(Pcs, WrongCodeIsCaughtByTheControllerAndCountsAnAttempt) {
    open_window(*agent, "042917");
    auto run = pair(*agent, *controller, "042918");
    ASSERT_FALSE(*run.controller);
    EXPECT_TRUE(run.controller->error().is_remote("wrong_code"));
    EXPECT_EQ(run.controller->error().text(),
              "That code didn't match. Check the code shown on the other PC and try again.");
    ASSERT_FALSE(*run.agent);
    EXPECT_TRUE(run.agent->error().is_remote("wrong_code"));
    EXPECT_EQ(run.agent->error().text(), "The code didn't match.");
    EXPECT_EQ(attempts(*agent), 1u);
    EXPECT_TRUE(window_open(*agent));
    EXPECT_TRUE(agent_host.keyring->items().empty());
    EXPECT_TRUE(controllers(*agent).empty());
}

TEST_F(Pcs, FiveWrongCodesCloseTheWindow) {
    open_window(*agent, "042917");
    for (int i = 0; i < 5; ++i) {
        auto run = pair(*agent, *controller, "000000");
        ASSERT_FALSE(*run.controller);
        EXPECT_TRUE(run.controller->error().is_remote("wrong_code")) << i;
    }
    EXPECT_FALSE(window_open(*agent));
    EXPECT_EQ(agent->call_blocking([](AgentBook& book) { return book.pairing_notice; }),
              "Pairing closed after 5 wrong codes. Start again when you're ready.");
    EXPECT_EQ(agent_host.hooks->statuses.back().message,
              "Pairing closed after 5 wrong codes. Start again when you're ready.");
    // The owner, who may not be looking at the panel, is told where the codes came from.
    EXPECT_EQ(agent_host.hooks->notices,
              std::vector<std::string>{
                  "Pairing closed: 5 wrong codes came from 127.0.0.3. Start pairing again when you're ready."});

    auto sixth = pair(*agent, *controller, "042917");
    ASSERT_FALSE(*sixth.controller);
    EXPECT_TRUE(sixth.controller->error().is_remote("pairing_closed"));
    EXPECT_EQ(sixth.controller->error().text(),
              "Pairing isn't open on Agent PC. On that PC, open Orvo → Settings → Devices and click “Pair a new "
              "controller”.");
}

// Attempts are counted for the window as a whole, wherever they come from; the notice names each address
// once, in the order their first failure came.
TEST_F(Pcs, TheClosingNoticeNamesEveryAddressTheFailedAttemptsCameFrom) {
    open_window(*agent, "042917");
    for (auto const* from : {"192.168.1.50", "192.168.1.51", "192.168.1.50", "10.0.0.9"}) {
        ASSERT_TRUE(run_task(agent::begin_pairing_attempt(*agent)));
        run_task(agent::end_failed_pairing_attempt(*agent, from));
    }
    EXPECT_TRUE(window_open(*agent)) << "four failed attempts leave the window open";
    EXPECT_TRUE(agent_host.hooks->notices.empty());
    ASSERT_TRUE(run_task(agent::begin_pairing_attempt(*agent)));
    run_task(agent::end_failed_pairing_attempt(*agent, "192.168.1.51"));
    EXPECT_FALSE(window_open(*agent));
    EXPECT_EQ(agent_host.hooks->notices,
              std::vector<std::string>{"Pairing closed: 5 wrong codes came from 192.168.1.50, 192.168.1.51 and "
                                       "10.0.0.9. Start pairing again when you're ready."});
}

// Attempts that end before the agent's proof went out tested no code: they neither use up the window's
// tries nor put their address in the notice, which names only where the wrong codes came from.
TEST_F(Pcs, AttemptsEndedBeforeTheirCodeCouldBeTestedAreNoWrongCodes) {
    open_window(*agent, "042917");
    auto garbled = [] {
        auto spake = transport::spake_start(transport::Role::Controller, "000000");
        auto message = std::string(transport::bytes(spake.message()));
        message[0] = 'B';
        return wire::encode_base64(message);
    }();
    for (auto const* spake : {"not base64!", garbled.c_str(), "", "QUJD", "not base64!", "QUJD"}) {
        SCOPED_TRACE(spake);
        asio::io_context io;
        auto link = connect_pair(io, "127.0.0.4");
        std::optional<TransportResult<transport::HandshakeOutcome>> outcome;
        spawn_into(io, then_close(link.agent, transport::accept(link.agent, *agent)), outcome);
        write_raw(link.controller, [&] {
            auto body = wire::render_hello(wire::Hello::pair("ctrl-0004", "Stranger", spake));
            std::string frame(4, '\0');
            for (int i = 0; i < 4; ++i) frame[i] = char(body.size() >> (24 - 8 * i));
            return frame + body;
        }());
        run_all(io);
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(*outcome);
    }
    EXPECT_TRUE(window_open(*agent));
    EXPECT_EQ(attempts(*agent), 0u);

    for (int i = 0; i < 5; ++i) {
        auto run = pair(*agent, *controller, "000000");
        ASSERT_FALSE(*run.controller);
        EXPECT_TRUE(run.controller->error().is_remote("wrong_code")) << i;
    }
    EXPECT_FALSE(window_open(*agent));
    EXPECT_EQ(agent_host.hooks->notices,
              std::vector<std::string>{
                  "Pairing closed: 5 wrong codes came from 127.0.0.3. Start pairing again when you're ready."});
}

TEST_F(Pcs, AttemptsBeyondTheLimitOrExpiryAreRefused) {
    open_window(*agent, "042917");
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(run_task(agent::begin_pairing_attempt(*agent)));
    auto locked = run_task(agent::begin_pairing_attempt(*agent));
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().code, "pairing_locked");
    EXPECT_TRUE(window_open(*agent)) << "a locked window stays until it is closed";

    open_window(*agent, "042917");
    agent->call_blocking([](AgentBook& book) { book.pairing->expires = std::chrono::steady_clock::now() - std::chrono::seconds(1); });
    auto expired = run_task(agent::begin_pairing_attempt(*agent));
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().code, "pairing_expired");
    EXPECT_FALSE(window_open(*agent));
}

TEST_F(Pcs, AWindowReopenedDuringAnAttemptRefusesToFinishIt) {
    open_window(*agent, "042917");
    auto attempt = run_task(agent::begin_pairing_attempt(*agent));
    ASSERT_TRUE(attempt);
    open_window(*agent, "111111");
    auto finished = run_task(agent::finish_pairing(*agent, attempt->window, "ctrl-0001", "C", transport::Key32{}));
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().code, "pairing_closed");
    EXPECT_TRUE(agent_host.keyring->items().empty());
}

TEST_F(Pcs, FailedKeyStoreLeavesTheWindowOpenAndNoRecord) {
    open_window(*agent, "042917");
    agent_host.keyring->fail_stores("the keyring is locked");
    auto run = pair(*agent, *controller, "042917");
    ASSERT_FALSE(*run.controller);
    EXPECT_TRUE(run.controller->error().is_remote("store_failed"));
    EXPECT_EQ(run.controller->error().text(), "Agent PC couldn't save the pairing: the keyring is locked");
    EXPECT_TRUE(window_open(*agent));
    EXPECT_TRUE(controllers(*agent).empty());
}

TEST_F(Pcs, APcCannotPairWithItself) {
    open_window(*agent, "042917");
    auto run = pair(*agent, *agent, "042917");
    ASSERT_FALSE(*run.controller);
    EXPECT_TRUE(run.controller->error().is_remote("same_pc"));
    ASSERT_FALSE(*run.agent);
    EXPECT_TRUE(run.agent->error().is_remote("same_pc"));
    EXPECT_TRUE(agent_host.keyring->items().empty()) << "no key for its own id";
    EXPECT_TRUE(controllers(*agent).empty());
    EXPECT_EQ(attempts(*agent), 1u);
}

TEST_F(Pcs, StatusShowsTheCodeOnlyWhileTheWindowIsUsable) {
    agent::update_config(*agent, {.agent_port = 47821, .agent_enabled = false}, agent->display_name());
    auto stopped = agent::status(*agent);
    EXPECT_FALSE(stopped.running);
    EXPECT_EQ(stopped.port, 47821);
    EXPECT_TRUE(stopped.addresses.empty());
    EXPECT_FALSE(stopped.pairing_code);
    EXPECT_EQ(agent_status_json(stopped).dump(),
              R"({"enabled":false,"running":false,"name":"Agent PC","port":47821,"addresses":[],"pairingCode":null,)"
              R"("pairingExpiresAt":null,"controllers":[],"connected":null,"message":null})");

    open_window(*agent, "042917");
    EXPECT_EQ(agent::status(*agent).pairing_code, "042917");
    agent->call_blocking([](AgentBook& book) { book.pairing->expires = std::chrono::steady_clock::now() - std::chrono::seconds(1); });
    auto expired = agent::status(*agent);
    EXPECT_FALSE(expired.pairing_code) << "past its expiry before the closer ran";
    EXPECT_FALSE(expired.pairing_expires_at);
}

// The agent's end of one session: the handshake, then one request answered through the executor.
asio::awaitable<TransportResult<wire::Request>> serve_one(wire::Socket& socket, RemoteState& state) {
    CO_TRY_ASSIGN(auto outcome, co_await transport::accept(socket, state));
    auto* session = std::get_if<transport::SessionOpened>(&outcome);
    if (!session) co_return TransportError::unexpected("paired instead of a session");
    CO_TRY_ASSIGN(auto plain, co_await transport::open(session->channel.receive, socket));
    CO_TRY_ASSIGN(auto request, wire::parse_request(plain.str()));
    // Named: GCC 12 destroys a temporary argument inside a co_await expression twice.
    system::ops::OpStopToken token;
    auto running = state.executor_->run(*request.op, token);
    auto result = co_await std::move(running);
    wire::Response response{.id = request.id, .ok = bool(result)};
    if (result) response.result = *result;
    else response.error = wire::WireError{std::string(result.error().code()), result.error().text()};
    auto answer = wire::render_response(response);
    CO_TRY(co_await transport::send_sealed(session->channel.send, socket, answer));
    co_return request;
}

// The controller's end: open a session with the stored key and send one operation.
asio::awaitable<TransportResult<wire::Response>> ask(wire::Socket& socket, RemoteState& state, std::string agent_id,
                                                     transport::Key32 key, SystemOp op) {
    CO_TRY_ASSIGN(auto session, co_await transport::open_session_as_controller(socket, state, agent_id, key));
    auto request = wire::render_request({.id = 1, .op = op});
    CO_TRY(co_await transport::send_sealed(session.channel.send, socket, request));
    CO_TRY_ASSIGN(auto plain, co_await transport::open(session.channel.receive, socket));
    co_return wire::parse_response(plain.str());
}

struct SessionRun {
    std::optional<TransportResult<wire::Request>> agent;
    std::optional<TransportResult<wire::Response>> controller;
};

SessionRun session(RemoteState& agent, RemoteState& controller, std::string agent_id, transport::Key32 key, SystemOp op,
                   std::function<void(asio::io_context&)> also = {}) {
    asio::io_context io;
    auto link = connect_pair(io);
    SessionRun run;
    spawn_into(io, then_close(link.agent, serve_one(link.agent, agent)), run.agent);
    spawn_into(io, then_close(link.controller, ask(link.controller, controller, agent_id, key, op)), run.controller);
    if (also) also(io);
    run_all(io);
    return run;
}

TEST_F(Pcs, SessionWithTheLongTermKeyCarriesAnOperationAndItsResult) {
    auto key = pair_once();
    auto stored = store::read_key(*controller, device_key_name(agent->identity_id_));
    ASSERT_TRUE(stored && *stored);
    agent_host.executor->canned = {{"ok", true}, {"waitedMs", 250}};

    auto run = session(*agent, *controller, agent->identity_id_, **stored, SystemOp{.op = Op::Wait, .ms = 250});
    ASSERT_TRUE(*run.agent) << run.agent->error().text();
    ASSERT_TRUE(*run.controller) << run.controller->error().text();
    EXPECT_EQ((*run.agent)->op->ms, 250u);
    EXPECT_EQ((*run.controller)->id, 1u);
    EXPECT_TRUE((*run.controller)->ok);
    EXPECT_EQ(*(*run.controller)->result, (nlohmann::json{{"ok", true}, {"waitedMs", 250}, {"op", "wait"}}));
    EXPECT_EQ(agent_host.executor->runs, 1);
}

TEST_F(Pcs, FailingAndSlowOperationsComeBackAsAnswers) {
    auto key = pair_once();
    agent_host.executor->mode = StubExecutor::Mode::Failing;
    auto failed = session(*agent, *controller, agent->identity_id_, key, SystemOp{.op = Op::TypeText, .text = "hi"});
    ASSERT_TRUE(*failed.controller) << failed.controller->error().text();
    EXPECT_FALSE((*failed.controller)->ok);
    ASSERT_TRUE((*failed.controller)->error);
    EXPECT_EQ((*failed.controller)->error->code, "control_disabled");

    // The answer waits for the operation however long it takes: the gate opens only once the operation
    // has started and the controller is still waiting.
    agent_host.executor->mode = StubExecutor::Mode::Slow;
    bool answered_early = false;
    SessionRun slow;
    slow = session(*agent, *controller, agent->identity_id_, key, SystemOp{.op = Op::Info}, [&](asio::io_context& io) {
        agent_host.executor->gate = std::make_shared<asio::steady_timer>(io, std::chrono::hours(1));
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                asio::steady_timer tick(io);
                while (agent_host.executor->runs < 2) {
                    tick.expires_after(std::chrono::milliseconds(5));
                    co_await tick.async_wait(asio::use_awaitable);
                }
                answered_early = slow.controller.has_value();
                std::exchange(agent_host.executor->gate, nullptr)->cancel();
            },
            [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
    });
    EXPECT_FALSE(answered_early);
    ASSERT_TRUE(*slow.controller) << slow.controller->error().text();
    EXPECT_TRUE((*slow.controller)->ok);
}

TEST_F(Pcs, SessionRefusals) {
    auto key = pair_once();

    // A controller the agent does not know.
    Host stranger_host;
    auto stranger = load_state(dir / "stranger", stranger_host, "Stranger");
    auto unknown = session(*agent, *stranger, agent->identity_id_, key, SystemOp{.op = Op::Info});
    ASSERT_FALSE(*unknown.controller);
    EXPECT_TRUE(unknown.controller->error().is_remote("not_paired"));
    EXPECT_EQ(unknown.controller->error().text(),
              "Agent PC isn't paired with this Orvo anymore. Remove it and pair again.");

    // Another key than the agent's: the agent's proof does not verify.
    auto wrong = session(*agent, *controller, agent->identity_id_, transport::Key32::from(std::string(32, 'w')),
                         SystemOp{.op = Op::Info});
    ASSERT_FALSE(*wrong.controller);
    EXPECT_TRUE(wrong.controller->error().is_remote("auth_failed"));
    EXPECT_EQ(wrong.controller->error().text(), "The other PC couldn't prove it's the one you paired with.");
    EXPECT_FALSE(*wrong.agent);

    // Another installation answering at the paired address.
    auto moved = session(*agent, *controller, "someone-else-0001", key, SystemOp{.op = Op::Info});
    ASSERT_FALSE(*moved.controller);
    EXPECT_TRUE(moved.controller->error().is_remote("wrong_agent"));
    EXPECT_EQ(agent_host.executor->runs, 0);
}

// An agent that proves the pairing's key and then closes the connection before `Ready` cannot have
// rejected the controller's key: the controller sees a lost connection and tells the owner the PC is not
// reachable, never that the pairing is out of date.
TEST_F(Pcs, AConnectionClosedAfterTheAgentProvedItsKeyIsLostNotARejectedKey) {
    auto key = pair_once();
    asio::io_context io;
    auto link = connect_pair(io);
    auto proving_agent = [](wire::Socket& socket, std::string agent_id, transport::Key32 key)
        -> asio::awaitable<TransportResult<wire::Hello>> {
        CO_TRY_ASSIGN(auto hello, co_await wire::read_hello(socket));
        CO_TRY_ASSIGN(auto controller_nonce, wire::decode_key32(hello.nonce));
        std::string agent_nonce(32, 'a');
        auto keys = transport::session_keys(key, controller_nonce.str(), agent_nonce);
        auto th = transport::session_transcript(hello.controller_id, agent_id, controller_nonce.str(), agent_nonce);
        auto proof = transport::proof(keys.proof, transport::agent_role_label, th);
        auto reply = wire::Hello::session_reply(agent_id, "Agent PC", wire::encode_base64(agent_nonce),
                                                wire::encode_base64(proof.view()));
        CO_TRY(co_await wire::write_hello(socket, reply));
        co_return co_await wire::read_hello(socket);
    };
    std::optional<TransportResult<wire::Hello>> confirm;
    std::optional<TransportResult<transport::OpenedSession>> opened;
    spawn_into(io, then_close(link.agent, proving_agent(link.agent, agent->identity_id_, key)), confirm);
    spawn_into(io, transport::open_session_as_controller(link.controller, *controller, agent->identity_id_, key),
               opened);
    run_all(io);
    ASSERT_TRUE(confirm && *confirm);
    EXPECT_EQ((*confirm)->kind, wire::HelloKind::SessionConfirm);
    ASSERT_TRUE(opened);
    ASSERT_FALSE(*opened);
    EXPECT_TRUE(transport::is_disconnect(opened->error())) << opened->error().text();
    EXPECT_EQ(opened->error().text(), "the connection was closed");
    EXPECT_EQ(client::device_error("vm", opened->error()).code(), "device_offline");
}

TEST_F(Pcs, FirstHelloMustOpenPairingOrASession) {
    struct Case {
        char const* name;
        wire::Hello hello;
        std::string result;
        bool answered;
    };
    Case const cases[] = {
        {"pairOk first", wire::Hello::pair_ok(), "unexpected message from the other PC (pairOk)", false},
        {"error first", wire::Hello::error("x", "y"), "unexpected message from the other PC (error)", false},
        {"session with v 2", [] { auto h = wire::Hello::session("ctrl-0001", "C", "AA=="); h.v = 2; return h; }(),
         "The two PCs run different Orvo versions. Update Orvo on both.", true},
        {"pair with v 0", [] { auto h = wire::Hello::pair("ctrl-0001", "C", "AA=="); h.v = 0; return h; }(),
         "The two PCs run different Orvo versions. Update Orvo on both.", true},
        {"session from a 7-character id", wire::Hello::session("ctrl-01", "C", "AA=="),
         "Agent PC isn't paired with this Orvo anymore. Remove it and pair again.", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        auto link = connect_pair(io);
        std::optional<TransportResult<transport::HandshakeOutcome>> outcome;
        std::optional<TransportResult<wire::Hello>> answer;
        spawn_into(io, then_close(link.agent, transport::accept(link.agent, *agent)), outcome);
        spawn_into(io,
                   // Parameters, not captures: the coroutine outlives the lambda object.
                   [](wire::Socket& socket, wire::Hello hello) -> asio::awaitable<TransportResult<wire::Hello>> {
                       CO_TRY(co_await wire::write_hello(socket, hello));
                       co_return co_await wire::read_hello(socket);
                   }(link.controller, c.hello),
                   answer);
        run_all(io);
        ASSERT_FALSE(*outcome);
        EXPECT_EQ(outcome->error().text(), c.result);
        if (c.answered) {
            ASSERT_TRUE(*answer);
            EXPECT_EQ((*answer)->kind, wire::HelloKind::Error);
            EXPECT_EQ((*answer)->message, c.result);
        } else {
            EXPECT_FALSE(*answer) << "nothing is sent back";
        }
    }
}

}  // namespace
}  // namespace orvo::remote
