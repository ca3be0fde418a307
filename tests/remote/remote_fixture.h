// Doubles and helpers for remote-control tests: recording hooks, a scripted executor, a state over an
// in-memory keyring, loopback socket pairs on 127.0.0.2/127.0.0.3 and a runner for coroutines.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "fakes/memory_key_store.h"
#include "remote/host.h"
#include "remote/remote.h"
#include "remote/store/store.h"
#include "remote/wire/frame.h"
#include "remote/wire/messages.h"
#include "support/await.h"

namespace orvo::remote::test {

namespace asio = boost::asio;

class RecordingHooks final : public RemoteHooks {
public:
    void devices_changed(std::vector<PairedDevice> const& devices) override {
        std::lock_guard lock(mutex_);
        device_events.push_back(devices);
    }
    void agent_status(RemoteAgentStatus const& status) override {
        std::lock_guard lock(mutex_);
        statuses.push_back(status);
    }
    void notify(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mutex_);
        notices.emplace_back(std::string(title) + ": " + std::string(body));
    }

    std::mutex mutex_;
    std::vector<std::vector<PairedDevice>> device_events;
    std::vector<RemoteAgentStatus> statuses;
    std::vector<std::string> notices;
};

// Answers every operation the same way: a canned result, a refusal, or a result held back until the
// test opens the gate.
class StubExecutor final : public RemoteExecutor {
public:
    enum class Mode { Canned, Failing, Slow, Throwing };
    Mode mode = Mode::Canned;
    nlohmann::json canned = nlohmann::json{{"ok", true}};
    std::shared_ptr<asio::steady_timer> gate;  // Slow: cancelled by the test to release the answer
    // Slow: whether a held answer also ends when the agent gives up on it, as the desktop's operations do;
    // otherwise it stands for one that cannot be stopped.
    bool hears_stop = false;
    std::atomic<int> runs{0};  // sessions on several threads run operations at once
    std::atomic<int> finished{0};  // operations that returned

    // Whether the agent has told the latest operation to stop.
    bool latest_told_to_stop() {
        std::lock_guard lock(tokens_mutex_);
        return latest_ && latest_->load();
    }

    asio::awaitable<Result<nlohmann::json>> run(system::ops::SystemOp op, system::ops::OpStopToken token) override {
        ++runs;
        {
            std::lock_guard lock(tokens_mutex_);
            latest_ = token.cancel;
        }
        if (mode == Mode::Failing) co_return AppError::coded("control_disabled", "Control is off on this PC.");
        if (mode == Mode::Throwing) throw std::runtime_error("the operation broke");
        // The wait holds its own reference, so the timer ends with the io_context that runs it.
        if (auto held = gate; mode == Mode::Slow && held) {
            boost::system::error_code ec;
            if (!hears_stop) {
                co_await held->async_wait(asio::redirect_error(asio::use_awaitable, ec));
            } else {
                using namespace asio::experimental::awaitable_operators;
                auto opened = held->async_wait(asio::redirect_error(asio::use_awaitable, ec));
                auto stopped = until_stopped(token);
                co_await (std::move(opened) || std::move(stopped));
                if (token.stopped()) {
                    ++finished;
                    co_return system::ops::control_stopped();
                }
            }
        }
        auto out = canned;
        out["op"] = std::string(system::ops::op_name(op.op));
        ++finished;
        co_return out;
    }

private:
    static asio::awaitable<void> until_stopped(system::ops::OpStopToken token) {
        asio::steady_timer look(co_await asio::this_coro::executor);
        while (!token.stopped()) {
            look.expires_after(std::chrono::milliseconds(5));
            co_await look.async_wait(asio::use_awaitable);
        }
    }

    std::mutex tokens_mutex_;
    std::shared_ptr<std::atomic<bool>> latest_;
};

struct Host {
    std::shared_ptr<orvo::test::MemoryKeyStore> keyring = std::make_shared<orvo::test::MemoryKeyStore>();
    std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
    std::shared_ptr<StubExecutor> executor = std::make_shared<StubExecutor>();
    std::shared_ptr<boost::asio::thread_pool> disk = std::make_shared<boost::asio::thread_pool>(1);

    RemoteState::Handles handles() const {
        return {.keys = std::make_shared<PairingKeys>(keyring), .hooks = hooks, .executor = executor,
                .disk = disk->get_executor()};
    }
};

// Where a test state listens: its own loopback address, broadcast off, the peer as the one extra target.
inline NetworkOptions loopback_network(std::string self, std::string peer, std::uint16_t discovery_port = 0) {
    return {.extra_probe_targets = {std::move(peer)},
            .discovery_port = discovery_port,
            .probe_port = discovery_port,
            .bind_address = std::move(self),
            .broadcast_probes = false};
}

inline std::shared_ptr<RemoteState> load_state(std::filesystem::path const& dir, Host const& host,
                                               std::string name = "Test PC", NetworkOptions network = {}) {
    std::filesystem::create_directories(dir);
    auto loaded = store::load({.data_dir = dir, .display_name = std::move(name), .handles = host.handles(),
                               .network = std::move(network)});
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().text());
    return loaded ? *loaded : nullptr;
}

inline std::vector<ControllerRecord> controllers(RemoteState const& state) {
    return state.read_controllers([](auto const& list) { return list; });
}

inline void open_window(RemoteState& state, std::string code) {
    state.call_blocking([&](AgentBook& book) {
        book.pairing = PairingWindow{.code = platform::SecretText(std::move(code)),
                                     .expires_at = "2026-03-03T13:10:00.000Z",
                                     .expires = std::chrono::steady_clock::now() + std::chrono::seconds(300),
                                     .number = ++book.pairing_generation,
                                     .attempts = 0};
    });
}

// Runs one task of remote control from the test's thread, on an io_context of its own, and answers its value.
template <class T>
T run_task(asio::awaitable<T> task) {
    asio::io_context io;
    if constexpr (std::is_void_v<T>) {
        auto done = asio::co_spawn(io, std::move(task), asio::use_future);
        io.run();
        done.get();
    } else {
        auto done = asio::co_spawn(io, orvo::test::as_optional(std::move(task)), asio::use_future);
        io.run();
        return std::move(*done.get());
    }
}

// Runs the io_context until every spawned task ended; the limit only keeps a broken test from hanging.
inline void run_all(asio::io_context& io, std::chrono::seconds limit = std::chrono::seconds(20)) {
    io.run_for(limit);
    EXPECT_TRUE(io.stopped()) << "a task did not finish";
}

template <class T>
void spawn_into(asio::io_context& io, asio::awaitable<T> task, std::optional<T>& out) {
    // The result goes straight into `out`, so results without a default value can be collected.
    auto store = [](asio::awaitable<T> running, std::optional<T>& into) -> asio::awaitable<void> {
        into.emplace(co_await std::move(running));
    };
    asio::co_spawn(io, store(std::move(task), out), [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    });
}

// A listener on 127.0.0.2 that takes each connection and closes it at once, as a PC busy turning other
// connections away does, or (`Refusal::OwnAddress`) first says it turns away the connections of the
// caller's address; counts the connections it turned away.
class TurningAway {
public:
    enum class Refusal { Silent, OwnAddress };
    explicit TurningAway(asio::io_context& io, Refusal refusal = Refusal::Silent)
        : acceptor_(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0)), refusal_(refusal) {
        next();
    }
    std::string address() const { return "127.0.0.2:" + std::to_string(acceptor_.local_endpoint().port()); }
    int turned_away() const { return count_; }
    void close() { acceptor_.close(); }

private:
    void next() {
        acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
            if (ec) return;
            ++count_;
            if (refusal_ == Refusal::OwnAddress) {
                auto frame = wire::plain_frame(wire::render_hello(
                    wire::Hello::error("address_busy", "Connections from your PC's address are turned away for now.")));
                boost::system::error_code ignored;
                asio::write(socket, asio::buffer(*frame), ignored);
            }
            socket.close();
            next();
        });
    }
    asio::ip::tcp::acceptor acceptor_;
    Refusal refusal_;
    std::atomic<int> count_{0};
};

// A connected pair: the agent end accepted on 127.0.0.2, the controller end bound to `from`.
struct Link {
    asio::ip::tcp::socket agent;
    asio::ip::tcp::socket controller;
};

inline Link connect_pair(asio::io_context& io, char const* from = "127.0.0.3") {
    using asio::ip::tcp;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
    tcp::socket controller(io);
    controller.open(tcp::v4());
    controller.bind(tcp::endpoint(asio::ip::make_address(from), 0));
    controller.connect(acceptor.local_endpoint());
    tcp::socket agent(io);
    acceptor.accept(agent);
    return Link{std::move(agent), std::move(controller)};
}

inline void write_raw(asio::ip::tcp::socket& socket, std::string_view bytes) {
    asio::write(socket, asio::buffer(bytes.data(), bytes.size()));
}

}  // namespace orvo::remote::test
