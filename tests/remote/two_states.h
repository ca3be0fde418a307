// Two remote-control states in one process: an agent on 127.0.0.2 and a controller on 127.0.0.3, with
// short waits, fixed interfaces, broadcast off and each the other's one extra probe target. A probe
// either state would send outside loopback fails the test.
#pragma once

#include "support/await.h"

#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>

#include "remote/agent/service.h"
#include "remote/client/client.h"
#include "remote/discovery/scan.h"
#include "remote/transport/handshake.h"
#include "remote_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::remote::test {

using asio::ip::tcp;

inline Timings short_timings() {
    return {.bind_retry = std::chrono::milliseconds(10),
            .bind_retries = 2,
            .handshake_limit = std::chrono::milliseconds(5000),
            // Every connection shows at once, silent ones too: the tests hold them to the agent's own rules.
            .silent_held = std::chrono::seconds(0),
            .accept_pause = std::chrono::milliseconds(10),
            .receive_pause = std::chrono::milliseconds(10),
            .session_idle = std::chrono::milliseconds(5000),
            .discover_listen = std::chrono::milliseconds(800),
            .presence_listen = std::chrono::milliseconds(800),
            .search_listen = std::chrono::milliseconds(800),
            .ping_limit = std::chrono::milliseconds(3000),
            .pair_limit = std::chrono::milliseconds(5000)};
}

// Every place the state's scan would send a probe to, its paired PCs' stored addresses included, is a
// loopback address.
inline void expect_loopback_probes(RemoteState const& state) {
    EXPECT_FALSE(state.network_.broadcast_probes);
    std::vector<std::string> known;
    for (auto const& d : paired_devices(state)) known.push_back(d.address);
    for (auto const& destination : discovery::probe_destinations(state, known))
        EXPECT_TRUE(destination.address().is_loopback()) << "a probe would leave loopback: " << destination;
}

inline std::uint16_t free_udp_port(char const* address) {
    asio::io_context io;
    asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::make_address(address), 0));
    return s.local_endpoint().port();
}

// An agent on 127.0.0.2 and a controller on 127.0.0.3, both with short waits and fixed interfaces.
struct Agent : ::testing::Test {
    // First, so the sockets the states keep (the client's sessions) close before it goes.
    asio::io_context io;
    orvo::test::TempDir dir;
    Host agent_host;
    Host controller_host;
    // The agent answers probes on this port; the controller probes it there.
    std::uint16_t discovery_port = free_udp_port("127.0.0.2");
    std::shared_ptr<RemoteState> agent =
        load_state(dir / "agent", agent_host, "Agent PC", loopback_network("127.0.0.2", "127.0.0.3", discovery_port));
    std::shared_ptr<RemoteState> controller = load_state(dir / "controller", controller_host, "Controller PC",
                                                         loopback_network("127.0.0.3", "127.0.0.2", discovery_port));
    orvo::test::LogCapture logs;

    void TearDown() override {
        for (auto const* state : {agent.get(), controller.get()}) expect_loopback_probes(*state);
        if (HasFailure())
            for (auto const& r : logs.records()) std::cerr << r.target << ": " << r.message << "\n";
    }

    void SetUp() override {
        agent->timings_ = short_timings();
        controller->timings_ = short_timings();
        // A public and a private interface: neither may ever be probed.
        for (auto const& state : {agent, controller})
            state->interfaces_ = [] {
                return std::vector<LanInterface>{{"192.168.1.20", "192.168.1.255"}, {"8.8.4.4", "8.8.4.255"}};
            };
    }

    // The agent again, over its own folder and keyring, with `executor` carrying out its operations.
    void use_executor(std::shared_ptr<RemoteExecutor> executor) {
        auto handles = agent_host.handles();
        handles.executor = std::move(executor);
        std::filesystem::create_directories(dir / "agent-own");
        auto loaded = store::load({.data_dir = dir / "agent-own", .display_name = "Agent PC", .handles = handles,
                                   .network = loopback_network("127.0.0.2", "127.0.0.3", discovery_port)});
        ASSERT_TRUE(loaded) << loaded.error().text();
        agent = *loaded;
        agent->timings_ = short_timings();
        agent->interfaces_ = controller->interfaces_;
    }

    // Another controller on 127.0.0.3, with an identity of its own.
    std::shared_ptr<RemoteState> another_controller(Host& host, std::string name) {
        auto state = load_state(dir / name, host, name, loopback_network("127.0.0.3", "127.0.0.2", discovery_port));
        state->timings_ = short_timings();
        state->interfaces_ = controller->interfaces_;
        return state;
    }

    void enable(std::uint16_t port = 0, bool allow_control = true) {
        agent::update_config(*agent,
                             {.agent_port = port, .agent_enabled = true, .allow_screen = true, .allow_control = allow_control},
                             agent->display_name());
    }

    std::uint16_t port() {
        return agent->published_agent().running_port.value_or(0);
    }

    asio::awaitable<tcp::socket> dial(char const* from = "127.0.0.3") {
        tcp::socket socket(io);
        socket.open(tcp::v4());
        socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
        co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.2"), port()), asio::use_awaitable);
        co_return socket;
    }

    // Runs `body` with the agent started, then stops the agent so every task ends; on `threads` threads, as
    // the program's runtime has several. The limit only keeps a broken test from hanging.
    void run(std::function<asio::awaitable<void>()> body, int threads = 1,
             std::chrono::seconds limit = std::chrono::seconds(20)) {
        auto whole = [&]() -> asio::awaitable<void> {
            co_await agent::apply(agent);
            co_await body();
            auto stopping = agent::stop(*agent);
            co_await std::move(stopping);
        };
        asio::co_spawn(io, whole(), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
        std::vector<std::thread> more;
        for (int i = 1; i < threads; ++i) more.emplace_back([this, limit] { io.run_for(limit); });
        run_all(io, limit);
        for (auto& thread : more) thread.join();
    }

    // Whether the agent closed the connection within the wait.
    asio::awaitable<bool> closed_by_agent(tcp::socket& socket, std::chrono::milliseconds wait) {
        using namespace asio::experimental::awaitable_operators;
        char byte = 0;
        asio::steady_timer timer(io, wait);
        auto got = co_await (socket.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable)) ||
                             timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        co_return got.index() == 0;
    }
};


// Pairs through the running agent and keeps the PC on the controller's side as the pairing command does;
// the fixture's controller unless another is given.
inline asio::awaitable<std::string> pair_office(Agent& t, std::shared_ptr<RemoteState> controller = nullptr) {
    if (!controller) controller = t.controller;
    open_window(*t.agent, "042917");
    auto pairing = co_await t.dial();
    auto paired = co_await transport::pair_as_controller(pairing, *controller, "042917");
    EXPECT_TRUE(paired);
    if (!paired) co_return "";
    // The agent notes the proof after its last word: what the test does next comes after it.
    auto noted = orvo::test::await_eventually([&] {
        return t.agent->call_blocking([](AgentBook& book) { return book.proven_sources.contains("127.0.0.3"); });
    });
    EXPECT_TRUE(co_await std::move(noted));
    EXPECT_TRUE(store::write_key(*controller, device_key_name(paired->agent_id), paired->key));
    controller->change_devices([&](auto& list) {
        list.push_back({.id = paired->agent_id,
                        .name = "Office PC",
                        .address = "127.0.0.2:" + std::to_string(t.port()),
                        .paired_at = store::now_text()});
    });
    co_return paired->agent_id;
}

// `pair_office`, and the key the controller keeps for the PC; none (and a failure) when either is missing.
inline asio::awaitable<std::optional<std::pair<std::string, transport::Key32>>> pair_office_keyed(Agent& t) {
    auto agent_id = co_await pair_office(t);
    auto key = store::read_key(*t.controller, device_key_name(agent_id));
    EXPECT_TRUE(key && *key);
    if (!key || !*key) co_return std::nullopt;
    co_return std::pair(agent_id, **key);
}

}  // namespace orvo::remote::test
