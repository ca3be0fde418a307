// An agent and a controller for the remote benchmarks: states over an in-memory keyring with quiet hooks,
// an executor that answers every operation with one value, and pairing the two through the real commands.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/core.h>

#include "fakes/memory_key_store.h"
#include "remote/client/commands.h"
#include "remote/remote.h"
#include "remote/store/store.h"

namespace orvo::bench {

class QuietHooks final : public remote::RemoteHooks {
public:
    void devices_changed(std::vector<remote::PairedDevice> const&) override {}
    void agent_status(remote::RemoteAgentStatus const&) override {}
    void notify(std::string_view, std::string_view) override {}
};

class AnsweringExecutor final : public remote::RemoteExecutor {
public:
    explicit AnsweringExecutor(nlohmann::json answer) : answer_(std::move(answer)) {}
    boost::asio::awaitable<Result<nlohmann::json>> run(system::ops::SystemOp, system::ops::OpStopToken) override {
        co_return answer_;
    }

private:
    nlohmann::json answer_;
};

// Where the states' files are written off their connections' threads: one thread for the whole run.
inline boost::asio::any_io_executor disk() {
    static boost::asio::thread_pool pool(1);
    return pool.get_executor();
}

// A state on its own loopback address, with `peer` as the one place its scan probes.
// `keyring_call`: how long each keyring call takes, as a system keyring's round trip does; `keyring`: the
// one to use, as a program started again over the same folder finds its keys, else a new one.
inline std::shared_ptr<remote::RemoteState> make_state(std::filesystem::path const& dir, std::string name,
                                                       std::string self, std::string peer,
                                                       nlohmann::json answer = nullptr,
                                                       std::chrono::milliseconds keyring_call = {},
                                                       std::shared_ptr<test::MemoryKeyStore> keyring = nullptr) {
    std::filesystem::create_directories(dir);
    if (!keyring) keyring = std::make_shared<test::MemoryKeyStore>();
    keyring->take(keyring_call);
    auto loaded = remote::store::load(
        {.data_dir = dir,
         .display_name = std::move(name),
         .handles = {.keys = std::make_shared<remote::PairingKeys>(keyring),
                     .hooks = std::make_shared<QuietHooks>(),
                     .executor = std::make_shared<AnsweringExecutor>(std::move(answer)),
                     .disk = disk()},
         .network = {.extra_probe_targets = {std::move(peer)},
                     .discovery_port = 0,
                     .probe_port = 0,
                     .bind_address = std::move(self),
                     .broadcast_probes = false}});
    if (!loaded) {
        std::cerr << "remote bench: " << loaded.error().text() << "\n";
        std::exit(1);
    }
    return *loaded;
}

// Opens a pairing window on the running agent and pairs the controller with it as the pairing command
// does; answers the agent's device id.
inline boost::asio::awaitable<std::string> pair(std::shared_ptr<remote::RemoteState> agent,
                                                std::shared_ptr<remote::RemoteState> controller) {
    auto port = agent->published_agent().running_port.value_or(0);
    auto opening = agent->call([](remote::AgentBook& book) {
        book.pairing = remote::PairingWindow{.code = platform::SecretText(std::string("042917")),
                                             .expires = std::chrono::steady_clock::now() + std::chrono::seconds(300),
                                             .number = ++book.pairing_generation};
    });
    co_await std::move(opening);
    auto pairing = remote::client::pair(controller, fmt::format("127.0.0.2:{}", port), "042917");
    auto paired = co_await std::move(pairing);
    if (!paired) throw std::runtime_error(paired.error().text());
    co_return paired->id;
}

}  // namespace orvo::bench
