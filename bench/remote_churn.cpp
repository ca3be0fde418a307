// Sessions a paired controller gets while strangers churn the agent's handshake places: from each of N
// loopback addresses (127.0.1.x) three connections, each opened again the moment the agent closes it,
// while the controller on 127.0.0.3 opens 20 sessions one after the other, each within its usual 8 s;
// the agent's runtime has four threads and its keyring takes 5 ms a call. The shapes:
//   silent  the strangers say nothing;
//   hello   they send a session hello with the controller's id (it travels in clear) and stall;
//   record  as hello, with bytes that are not the protocol from the controller's address on record first;
//   loop    no strangers: a program on the controller's own address connects and closes in a loop;
//   pair    as hello, and a right code from a fresh address (127.0.0.60) pairs once, counted as its tries;
//   restart as hello, after the agent started again (a new state over the same folder and keyring) between
//           the pairing and the churn;
//   shared  as hello, and a program on the controller's own address sends three hellos in its name and
//           stalls, each sent again the moment the agent closes it; a session the agent closed before it
//           opened is opened again, as the client does;
//   flood   no strangers: a program on the controller's own address connects as fast as it can on N
//           threads and says nothing, each connection opened again the moment the agent closes it; each
//           session gets one try.
// N is the number of stranger addresses (127.0.1.x on, one connection each above 100 addresses), or for
// flood the program's threads.
// Usage: bench_remote_churn [shape:N ...] (default silent:3 silent:9 silent:30 hello:30 record:30 loop:1
// pair:30 restart:30 restart:300 shared:30 flood:6). Prints one JSON line per run, with the slowest session's time.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <fmt/core.h>

#include "remote/agent/service.h"
#include "remote/client/client.h"
#include "remote/store/store.h"
#include "remote/transport/handshake.h"
#include "remote/wire/frame.h"
#include "remote_states.h"
#include "support/churning_strangers.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace orvo;

constexpr int sessions_tried = 20;
// The program's runtime has several threads, and a system keyring answers in milliseconds.
constexpr int runtime_threads = 4;
constexpr std::chrono::milliseconds keyring_call{5};
// However the attack goes, a run ends after this.
constexpr auto run_limit = std::chrono::seconds(60);

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run {
    std::string shape;
    int addresses = 0;
};

// The frame of a session hello in `controller`'s name, as a stranger who read its id sends.
std::string hello_in_the_name_of(remote::RemoteState& controller) {
    auto hello = remote::wire::Hello::session(controller.identity_id_, "Bench PC",
                                              remote::wire::encode_base64(std::string(32, 'n')));
    auto frame = remote::wire::plain_frame(remote::wire::render_hello(hello));
    return frame ? *frame : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Run> runs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto colon = arg.find(':');
        runs.push_back(colon == std::string::npos ? Run{"silent", std::stoi(arg)}
                                                  : Run{arg.substr(0, colon), std::stoi(arg.substr(colon + 1))});
    }
    if (runs.empty())
        runs = {{"silent", 3}, {"silent", 9},    {"silent", 30},   {"hello", 30},  {"record", 30},
                {"loop", 1},   {"pair", 30},     {"restart", 30},  {"restart", 300}, {"shared", 30},
                {"flood", 6}};
    namespace fs = std::filesystem;
    for (auto const& run : runs) {
        auto root = fs::temp_directory_path() / fmt::format("orvo-remote-churn-bench-{}", ::getpid());
        // First, so that it outlives the states: their sessions and slots hold its timers and strands.
        asio::io_context io(runtime_threads);
        auto agent_keyring = std::make_shared<test::MemoryKeyStore>();
        auto agent = bench::make_state(root / "agent", "Office PC", "127.0.0.2", "127.0.0.3", nullptr, keyring_call,
                                       agent_keyring);
        auto controller = bench::make_state(root / "controller", "Bench PC", "127.0.0.3", "127.0.0.2");
        remote::agent::update_config(*agent, {.agent_enabled = true}, agent->display_name());
        test::ChurningStrangers attack;
        test::ChurningStrangers program;
        int got = 0, tried = 0, retried = 0;
        double seconds = 0, cpu = 0, slowest = 0;
        auto whole = [&]() -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            co_await remote::agent::apply(agent);
            auto pairing = bench::pair(agent, controller);
            auto id = co_await std::move(pairing);
            auto device = remote::client::find_device(*controller, id);
            auto key = remote::client::load_device_key(*controller, *device);
            if (run.shape == "restart") {
                // The proof is on file once its write has run; then the program starts again.
                auto standing = root / "agent" / remote::store::standing_file;
                asio::steady_timer look(executor);
                while (!fs::exists(standing)) {
                    look.expires_after(std::chrono::milliseconds(5));
                    co_await look.async_wait(asio::use_awaitable);
                }
                auto stopping = remote::agent::stop(*agent);
                co_await std::move(stopping);
                agent = bench::make_state(root / "agent", "Office PC", "127.0.0.2", "127.0.0.3", nullptr, keyring_call,
                                          agent_keyring);
                remote::agent::update_config(*agent, {.agent_enabled = true}, agent->display_name());
                co_await remote::agent::apply(agent);
            }
            auto port = agent->published_agent().running_port.value_or(0);
            tcp::endpoint at(asio::ip::make_address("127.0.0.2"), port);
            if (run.shape == "record") {
                tcp::socket broken(executor);
                broken.open(tcp::v4());
                broken.bind(tcp::endpoint(asio::ip::make_address("127.0.0.3"), 0));
                co_await broken.async_connect(at, asio::use_awaitable);
                std::string junk = "GET / HTTP/1.1\r\n\r\n";
                co_await asio::async_write(broken, asio::buffer(junk), asio::use_awaitable);
                asio::steady_timer read(executor, std::chrono::milliseconds(50));
                co_await read.async_wait(asio::use_awaitable);
                broken.close();
            }
            std::vector<std::string> from;
            for (int a = 0; a < run.addresses; ++a) from.push_back(fmt::format("127.0.{}.{}", 1 + a / 200, 10 + a % 200));
            int per_address = run.addresses > 100 ? 1 : 3;
            auto hello = hello_in_the_name_of(*controller);
            if (run.shape == "loop")
                attack.start("127.0.0.2", port, {"127.0.0.3"}, {}, test::ChurningStrangers::Shape::Loop);
            else if (run.shape == "flood")
                attack.start("127.0.0.2", port, {"127.0.0.3"}, {}, test::ChurningStrangers::Shape::Hold,
                             run.addresses);
            else
                attack.start("127.0.0.2", port, from, run.shape == "silent" ? std::string() : hello,
                             test::ChurningStrangers::Shape::Hold, per_address);
            if (run.shape == "shared") program.start("127.0.0.2", port, {"127.0.0.3"}, hello);
            // The strangers hold the places before the controller comes.
            asio::steady_timer settle(executor, std::chrono::milliseconds(300));
            co_await settle.async_wait(asio::use_awaitable);
            auto began = Clock::now();
            auto cpu_began = cpu_seconds();
            if (run.shape == "pair") {
                // Each try connects afresh from an address that never proved anything, as the owner would.
                auto window = agent->call([](remote::AgentBook& book) {
                    book.pairing = remote::PairingWindow{.code = platform::SecretText(std::string("318402")),
                                                         .expires = Clock::now() + std::chrono::seconds(300),
                                                         .number = ++book.pairing_generation};
                });
                co_await std::move(window);
                while (got == 0 && Clock::now() - began < run_limit) {
                    ++tried;
                    tcp::socket socket(executor);
                    socket.open(tcp::v4());
                    socket.bind(tcp::endpoint(asio::ip::make_address("127.0.0.60"), 0));
                    auto [refused] = co_await socket.async_connect(at, asio::as_tuple(asio::use_awaitable));
                    if (refused) continue;
                    auto pairing_again = remote::transport::pair_as_controller(socket, *controller, "318402");
                    auto again = co_await std::move(pairing_again);
                    if (again) ++got;
                }
                slowest = std::chrono::duration<double>(Clock::now() - began).count();
            } else {
                for (int i = 0; i < sessions_tried && Clock::now() - began < run_limit; ++i) {
                    ++tried;
                    auto one = Clock::now();
                    auto opening = remote::client::open_session(*controller, *device, at, *key);
                    auto session = co_await std::move(opening);
                    while (run.shape == "shared" && !session && remote::client::turned_away(session.error()) &&
                           Clock::now() - one < std::chrono::seconds(8)) {
                        ++retried;
                        auto reopening = remote::client::open_session(*controller, *device, at, *key);
                        session = co_await std::move(reopening);
                    }
                    if (session) ++got;
                    slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - one).count());
                }
            }
            seconds = std::chrono::duration<double>(Clock::now() - began).count();
            cpu = cpu_seconds() - cpu_began;
            attack.stop();
            program.stop();
            auto stopping = remote::agent::stop(*agent);
            co_await std::move(stopping);
        };
        auto done = asio::co_spawn(io, whole(), asio::use_future);
        std::vector<std::thread> runners;
        for (int i = 0; i < runtime_threads; ++i) runners.emplace_back([&io] { io.run(); });
        for (auto& runner : runners) runner.join();
        done.get();
        fs::remove_all(root);
        std::cout << fmt::format(
                         R"({{"bench": "remote_churn", "shape": "{}", "addresses": {}, "{}": {}, "tried": {}, "retried": {}, "seconds": {:.2f}, "slowest_seconds": {:.3f}, "stranger_connections": {}, "process_cpu_share": {:.2f}}})",
                         run.shape, run.addresses, run.shape == "pair" ? "paired" : "sessions", got, tried, retried,
                         seconds, slowest, attack.connections() + program.connections(),
                         seconds > 0 ? cpu / seconds : 0)
                  << std::endl;
    }
    return 0;
}
