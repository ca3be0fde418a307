#include "remote/agent/service.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

#include "common/log.h"
#include "remote/agent/pairing.h"
#include "core/async/event.h"
#include "core/async/executor.h"
#include "core/async/sleep.h"
#include "core/async/spawn.h"
#include "remote/codes.h"
#include "remote/discovery/responder.h"
#include "remote/transport/handshake.h"
#include "remote/wire/frame.h"

namespace orvo::remote {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using asio::ip::udp;

namespace agent {
namespace {

std::string endpoint_text(tcp::endpoint const& e) {
    return e.address().is_v6() ? fmt::format("[{}]:{}", e.address().to_string(), e.port())
                               : fmt::format("{}:{}", e.address().to_string(), e.port());
}

// Gives the agent lock back however the apply ends.
struct LockHeld {
    std::shared_ptr<core::Wakeup> lock;
    ~LockHeld() { lock->notify(); }
};

// Binds with the retries a port still held by a program that is just ending gets.
template <class Socket, class Endpoint>
asio::awaitable<boost::system::error_code> bind_with_retries(Socket& socket, Endpoint endpoint, bool reuse,
                                                             Timings timings) {
    boost::system::error_code ec;
    for (int attempt = 0;; ++attempt) {
        ec = {};
        if (socket.is_open()) socket.close(ec);
        socket.open(endpoint.protocol(), ec);
        if (!ec && reuse) socket.set_option(typename Socket::reuse_address(true), ec);
        if (!ec) socket.bind(endpoint, ec);
        if (ec != asio::error::address_in_use || attempt >= timings.bind_retries) break;
        auto pause = core::async::sleep_for(timings.bind_retry);
        co_await std::move(pause);
    }
    if (ec) {
        boost::system::error_code ignored;
        socket.close(ignored);
    }
    co_return ec;
}

// The handshake places: 3 per address, 8 in all, and 16 open connections including sessions; a
// controller's sessions are bounded too (`limits::max_sessions_per_controller`).
constexpr std::uint32_t handshakes_per_address = 3;
constexpr std::size_t handshakes_in_all = 8;
constexpr std::uint32_t open_connections_in_all = 16;

// Gives a handshake's place back: its entry and its address's count. Nothing when it was already given
// back. On the strand.
void release_place(AgentBook& book, std::uint64_t number) {
    auto& pending = book.pending_handshakes;
    auto entry = std::find_if(pending.begin(), pending.end(), [&](auto const& p) { return p.number == number; });
    if (entry == pending.end()) return;
    auto it = book.handshakes_by_address.find(entry->address);
    if (it != book.handshakes_by_address.end() && --it->second == 0) book.handshakes_by_address.erase(it);
    pending.erase(entry);
}

// One accepted connection's place in the agent's counts, given back when the task ends.
struct ConnectionCounts {
    ConnectionCounts(std::shared_ptr<RemoteState> held, std::uint64_t place, std::shared_ptr<core::async::Event> drop)
        : state(std::move(held)), number(place), dropped(std::move(drop)) {}
    ConnectionCounts(ConnectionCounts const&) = delete;
    ConnectionCounts& operator=(ConnectionCounts const&) = delete;

    std::shared_ptr<RemoteState> state;
    std::uint64_t number;
    // Set when a newer connection took this one's place before its handshake ended.
    std::shared_ptr<core::async::Event> dropped;

    void handshake_done() {
        state->post([number = number](AgentBook& book) { release_place(book, number); });
    }
    ~ConnectionCounts() {
        state->post([number = number](AgentBook& book) {
            release_place(book, number);
            book.open_connections.erase(number);
        });
    }
};

// Takes a handshake place for a connection from `address`, or none when the limits refuse it. With
// every handshake place or every connection place taken, the oldest handshake under way is dropped for
// the new one: until a handshake ends nothing is proven (a controller id travels in clear, and anyone
// can send it in a hello), and a controller finishes its handshake in moments, so connections that hang
// on in theirs never keep out a controller. Only sessions, each proven by its key, keep their places.
asio::awaitable<std::unique_ptr<ConnectionCounts>> take_place(std::shared_ptr<RemoteState> state, std::string address) {
    auto drop = std::make_shared<core::async::Event>();
    auto taking = state->call([&](AgentBook& book) -> std::optional<std::uint64_t> {
        auto it = book.handshakes_by_address.find(address);
        std::uint32_t mine = it == book.handshakes_by_address.end() ? 0 : it->second;
        if (mine >= handshakes_per_address) return std::nullopt;
        auto& pending = book.pending_handshakes;
        if (pending.size() >= handshakes_in_all || book.open_connections.size() >= open_connections_in_all) {
            if (pending.empty()) return std::nullopt;
            auto oldest = pending.front();
            if (oldest.drop) oldest.drop();
            release_place(book, oldest.number);
            book.open_connections.erase(oldest.number);
        }
        auto number = ++book.next_handshake;
        pending.push_back({.number = number, .address = address, .drop = [drop] { drop->set(); }});
        ++book.handshakes_by_address[address];
        book.open_connections.insert(number);
        return number;
    });
    auto number = co_await std::move(taking);
    if (!number) co_return nullptr;
    co_return std::make_unique<ConnectionCounts>(state, *number, std::move(drop));
}

asio::awaitable<void> handle_connection(tcp::socket socket, tcp::endpoint peer, std::shared_ptr<RemoteState> state,
                                        std::shared_ptr<core::async::Event> stop, std::unique_ptr<ConnectionCounts> counts,
                                        std::shared_ptr<log::RunOfRecords> turned_away) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto peer_text = endpoint_text(peer);
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer limit(executor, state->timings_.handshake_limit);
    asio::steady_timer first_limit(executor, std::min(state->timings_.first_hello_limit, state->timings_.handshake_limit));
    auto reading = wire::read_hello(socket);
    auto first_race = std::move(reading) || first_limit.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                      counts->dropped->wait();
    auto first = co_await std::move(first_race);
    if (first.index() == 2) {
        turned_away->record(
            fmt::format("Orvo agent: closed the silent connection from {} to make room for another", peer_text));
        co_return;
    }
    if (first.index() == 1) {
        turned_away->record(fmt::format("Orvo agent: handshake with {} timed out", peer_text));
        co_return;
    }
    auto hello = std::move(std::get<0>(first));
    if (!hello) {
        turned_away->record(fmt::format("Orvo agent: connection from {} refused: {}", peer_text, hello.error().text()));
        co_return;
    }
    auto handshake = transport::accept(socket, *state, std::move(*hello));
    auto race = std::move(handshake) || limit.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                counts->dropped->wait();
    auto raced = co_await std::move(race);
    counts->handshake_done();
    if (raced.index() == 2) {
        turned_away->record(
            fmt::format("Orvo agent: closed the unfinished handshake with {} to make room for another", peer_text));
        co_return;
    }
    if (raced.index() == 1) {
        turned_away->record(fmt::format("Orvo agent: handshake with {} timed out", peer_text));
        // A pairing attempt that ran out of time counts as failed; its window may still be open.
        co_return;
    }
    auto outcome = std::move(std::get<0>(raced));
    if (!outcome) {
        turned_away->record(
            fmt::format("Orvo agent: connection from {} refused: {}", peer_text, outcome.error().text()));
        co_return;
    }
    if (auto* paired = std::get_if<transport::Paired>(&*outcome)) {
        log::info(agent_log_target, "Orvo agent: paired with {} ({})", paired->controller_name, peer_text);
        co_return;
    }
    auto& opened = std::get<transport::SessionOpened>(*outcome);
    auto name = opened.controller_name;
    state->read_controllers([&](auto const& list) {
        for (auto const& c : list)
            if (c.id == opened.controller_id) name = c.name;
    });
    auto session = serve_session(state, socket, opened.channel, opened.controller_id, std::move(name), stop);
    co_await std::move(session);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<RemoteState> state,
                                  std::shared_ptr<core::async::Event> stop) {
    auto executor = co_await asio::this_coro::executor;
    // A flood of refused connections is one line and then a count, not a line each; what is still counted is
    // written when the agent stops.
    auto refused = std::make_shared<log::RunOfRecords>(log::Level::Warn, std::string(agent_log_target));
    auto turned_away = std::make_shared<log::RunOfRecords>(log::Level::Info, std::string(agent_log_target));
    while (!stop->is_set()) {
        auto race = stop->wait() || acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        auto accepted = co_await std::move(race);
        if (accepted.index() == 0) break;
        auto [ec, socket] = std::move(std::get<1>(accepted));
        if (ec) {
            log::warn(agent_log_target, "Orvo agent: accept failed: {}", ec.message());
            auto pause = core::async::sleep_for(state->timings_.accept_pause);
            auto paused = stop->wait() || std::move(pause);
            co_await std::move(paused);
            continue;
        }
        boost::system::error_code peer_error;
        auto peer = socket.remote_endpoint(peer_error);
        if (peer_error) continue;
        if (!is_lan_address(peer.address())) {
            refused->record(
                fmt::format("Orvo agent: refused a connection from outside the local network ({})", endpoint_text(peer)));
            continue;
        }
        auto taking = take_place(state, peer.address().to_string());
        auto counts = co_await std::move(taking);
        if (!counts) {
            refused->record(fmt::format("Orvo agent: too many connections; refused {}", endpoint_text(peer)));
            continue;
        }
        auto strand = core::async::make_strand(executor);
        auto task = handle_connection(std::move(socket), peer, state, stop, std::move(counts), turned_away);
        core::async::spawn(strand, std::move(task), "remote agent connection");
    }
}

asio::awaitable<void> start(std::shared_ptr<RemoteState> state, std::uint16_t configured) {
    auto executor = co_await asio::this_coro::executor;
    auto const& network = state->network_;
    boost::system::error_code address_error;
    auto bind_address = asio::ip::make_address(network.bind_address, address_error);
    auto fail = [&state](std::string sentence) -> asio::awaitable<void> {
        log::error(agent_log_target, "Orvo agent: {}", sentence);
        auto keeping = state->call([&](AgentBook& book) { book.last_error = std::move(sentence); });
        co_await std::move(keeping);
    };
    if (address_error) {
        auto failing = fail(fmt::format("Couldn't start listening for other PCs: {}", address_error.message()));
        co_await std::move(failing);
        co_return;
    }
    tcp::acceptor acceptor(executor);
    auto binding = bind_with_retries(acceptor, tcp::endpoint(bind_address, configured), true, state->timings_);
    auto bound = co_await std::move(binding);
    if (!bound) acceptor.listen(asio::socket_base::max_listen_connections, bound);
    if (bound) {
        auto failing =
            fail(bound == asio::error::address_in_use
                     ? fmt::format("Port {} is already used by another app, so other PCs can't connect.", configured)
                     : fmt::format("Couldn't start listening for other PCs: {}", bound.message()));
        co_await std::move(failing);
        co_return;
    }
    boost::system::error_code local_error;
    auto local = acceptor.local_endpoint(local_error);
    std::uint16_t port = local_error ? configured : local.port();
    auto stop = std::make_shared<core::async::Event>();

    udp::socket discovery(executor);
    auto discovery_binding = bind_with_retries(discovery, udp::endpoint(bind_address, network.discovery_port), false,
                                               state->timings_);
    auto discovery_bound = co_await std::move(discovery_binding);
    if (discovery_bound) {
        log::warn(agent_log_target, "Orvo agent: discovery port {} unavailable: {}", network.discovery_port,
                  discovery_bound.message());
        auto busy = fmt::format(
            "Other PCs can't find this one automatically (UDP port {} is busy) — add it by address instead.",
            network.discovery_port);
        auto keeping = state->call([&](AgentBook& book) { book.last_error = std::move(busy); });
        co_await std::move(keeping);
    } else {
        auto responder = discovery::run_responder(std::move(discovery), stop, {state, port});
        core::async::spawn(core::async::make_strand(executor), std::move(responder), "remote discovery responder");
    }
    auto loop = accept_loop(std::move(acceptor), state, stop);
    core::async::spawn(core::async::make_strand(executor), std::move(loop), "remote agent accept loop");
    auto running = state->call([&](AgentBook& book) {
        book.agent = AgentHandle{.stop = [stop] { stop->set(); }, .port = port};
    });
    co_await std::move(running);
    log::info(agent_log_target, "Orvo agent listening on {}:{}{}", network.bind_address, port,
              discovery_bound ? " (discovery unavailable)" : "");
}

}  // namespace

asio::awaitable<void> stop(RemoteState& state) {
    auto stopping = state.call([](AgentBook& book) {
        if (auto handle = std::exchange(book.agent, std::nullopt); handle && handle->stop) handle->stop();
        for (auto& [_, entry] : book.sessions)
            if (entry.cancel) entry.cancel();
        drop_window(book.pairing);
        book.last_error.reset();
        book.pairing_notice.reset();
    });
    co_await std::move(stopping);
}

asio::awaitable<void> apply(std::shared_ptr<RemoteState> state) {
    auto lock = state->agent_lock_;
    auto taking = lock->wait();
    co_await std::move(taking);
    LockHeld held{lock};
    auto config = state->agent_config();
    auto running = state->published_agent().running_port;
    if (!config.agent_enabled) {
        if (running) {
            auto stopping = stop(*state);
            co_await std::move(stopping);
            log::info(agent_log_target, "Orvo agent stopped");
        }
    } else if (!running || (config.agent_port != 0 && config.agent_port != *running)) {
        auto stopping = stop(*state);
        co_await std::move(stopping);
        auto started = start(state, config.agent_port);
        co_await std::move(started);
    }
    emit_status(*state);
}

std::vector<std::string> agent_addresses(RemoteState& state, std::uint16_t port) {
    auto listed = state.interfaces_ ? state.interfaces_() : discovery::lan_interfaces();
    std::vector<std::pair<int, std::string>> kept;
    for (auto const& entry : listed) {
        boost::system::error_code ec;
        auto address = asio::ip::make_address(entry.address, ec);
        if (ec || !address.is_v4() || !is_lan_address(address)) continue;
        auto first = address.to_v4().to_bytes()[0];
        int group = first == 192 ? 0 : first == 10 ? 1 : first == 172 ? 2 : 3;
        kept.emplace_back(group, fmt::format("{}:{}", entry.address, port));
    }
    std::stable_sort(kept.begin(), kept.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [_, text] : kept) out.push_back(std::move(text));
    return out;
}

}  // namespace agent

bool is_lan_address(asio::ip::address const& address) {
    auto v4_rule = [](asio::ip::address_v4 const& a) {
        auto b = a.to_bytes();
        return b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) || (b[0] == 172 && (b[1] & 0xF0) == 16) ||
               (b[0] == 192 && b[1] == 168);
    };
    if (address.is_v4()) return v4_rule(address.to_v4());
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return v4_rule(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
    auto b = v6.to_bytes();
    return v6.is_loopback() || (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

}  // namespace orvo::remote
