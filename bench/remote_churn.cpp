// Sessions a paired controller gets while strangers churn the agent's handshake places: from each of N
// loopback addresses (127.0.1.x) three silent connections, each opened again the moment the agent closes
// it, while the controller on 127.0.0.3 opens 20 sessions one after the other, each within its usual 8 s;
// the agent's runtime has four threads and its keyring takes 5 ms a call.
// Usage: bench_remote_churn [N ...] (default 3 9 30). Prints one JSON line per N.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/core.h>

#include "remote/agent/service.h"
#include "remote/client/client.h"
#include "remote/store/store.h"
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

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::stoi(argv[i]));
    if (counts.empty()) counts = {3, 9, 30};
    namespace fs = std::filesystem;
    for (int addresses : counts) {
        auto root = fs::temp_directory_path() / fmt::format("orvo-remote-churn-bench-{}", ::getpid());
        // First, so that it outlives the states: their sessions and slots hold its timers and strands.
        asio::io_context io(runtime_threads);
        auto agent = bench::make_state(root / "agent", "Office PC", "127.0.0.2", "127.0.0.3", nullptr, keyring_call);
        auto controller = bench::make_state(root / "controller", "Bench PC", "127.0.0.3", "127.0.0.2");
        remote::agent::update_config(*agent, {.agent_enabled = true}, agent->display_name());
        test::ChurningStrangers attack;
        int got = 0;
        double seconds = 0, cpu = 0;
        auto whole = [&]() -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            co_await remote::agent::apply(agent);
            auto pairing = bench::pair(agent, controller);
            auto id = co_await std::move(pairing);
            auto device = remote::client::find_device(*controller, id);
            auto key = remote::client::load_device_key(*controller, *device);
            auto port = agent->published_agent().running_port.value_or(0);
            std::vector<std::string> from;
            for (int a = 0; a < addresses; ++a) from.push_back(fmt::format("127.0.1.{}", 10 + a));
            attack.start("127.0.0.2", port, from);
            // The strangers hold the places before the controller comes.
            asio::steady_timer settle(executor, std::chrono::milliseconds(300));
            co_await settle.async_wait(asio::use_awaitable);
            auto began = Clock::now();
            auto cpu_began = cpu_seconds();
            tcp::endpoint at(asio::ip::make_address("127.0.0.2"), port);
            for (int i = 0; i < sessions_tried && Clock::now() - began < run_limit; ++i) {
                auto opening = remote::client::open_session(*controller, *device, at, *key);
                auto session = co_await std::move(opening);
                if (session) ++got;
            }
            seconds = std::chrono::duration<double>(Clock::now() - began).count();
            cpu = cpu_seconds() - cpu_began;
            attack.stop();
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
                         R"({{"bench": "remote_churn", "addresses": {}, "sessions": {}, "tried": {}, "seconds": {:.2f}, "stranger_connections": {}, "process_cpu_share": {:.2f}}})",
                         addresses, got, sessions_tried, seconds, attack.connections(), seconds > 0 ? cpu / seconds : 0)
                  << std::endl;
    }
    return 0;
}
