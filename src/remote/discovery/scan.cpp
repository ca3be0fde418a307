#include "remote/discovery/scan.h"

#include <algorithm>
#include <array>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

#include "common/log.h"
#include "common/unicode.h"
#include "remote/agent/service.h"
#include "remote/codes.h"
#include "remote/discovery/responder.h"
#include "remote/store/store.h"
#include "remote/wire/text.h"

namespace orvo::remote::discovery {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using asio::ip::udp;

bool is_loopback(udp::endpoint const& e) { return e.address().is_loopback(); }

std::string endpoint_text(udp::endpoint const& e) { return socket_address_text(e.address(), e.port()); }

void add_once(std::vector<udp::endpoint>& list, udp::endpoint e) {
    if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(std::move(e));
}

// A paired PC answered when a scan result carries its id.
bool found_id(std::vector<DiscoveredAgent> const& found, std::string const& id) {
    return std::any_of(found.begin(), found.end(), [&](DiscoveredAgent const& a) { return a.id == id; });
}

}  // namespace

std::optional<udp::endpoint> read_socket_address(std::string_view text) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto host = text.substr(0, colon);
    auto digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    auto port = std::stoul(std::string(digits));
    if (port > 65535) return std::nullopt;
    bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(std::string(host), ec);
    if (ec || ip.is_v6() != bracketed) return std::nullopt;
    return udp::endpoint(ip, static_cast<std::uint16_t>(port));
}

std::string socket_address_text(asio::ip::address const& ip, std::uint16_t port) {
    if (ip.is_v4()) return fmt::format("{}:{}", ip.to_string(), port);
    auto v6 = ip.to_v6();
    v6.scope_id(0);
    return fmt::format("[{}]:{}", v6.to_string(), port);
}

std::vector<udp::endpoint> probe_destinations(RemoteState const& state, std::vector<std::string> const& known) {
    auto const& network = state.network_;
    auto port = network.probe_port;
    std::vector<udp::endpoint> out;
    if (network.broadcast_probes) {
        add_once(out, udp::endpoint(asio::ip::address_v4::broadcast(), port));
        auto listed = state.interfaces_ ? state.interfaces_() : lan_interfaces();
        boost::system::error_code ec;
        // 0.0.0.0 is no broadcast address: a datagram sent there reaches only this PC.
        for (auto const& i : listed)
            if (i.broadcast)
                if (auto ip = asio::ip::make_address_v4(*i.broadcast, ec); !ec && !ip.is_unspecified())
                    add_once(out, udp::endpoint(ip, port));
    }
    boost::system::error_code ec;
    for (auto const& extra : network.extra_probe_targets)
        if (auto ip = asio::ip::make_address(extra, ec); !ec) out.emplace_back(ip, port);
    for (auto const& text : known)
        if (auto stored = read_socket_address(text)) add_once(out, udp::endpoint(stored->address(), port));
    return out;
}

asio::awaitable<std::vector<DiscoveredAgent>> scan(std::shared_ptr<RemoteState> state, std::chrono::milliseconds listen,
                                                   std::vector<std::string> known) {
    std::vector<DiscoveredAgent> found;
    auto destinations = probe_destinations(*state, known);
    bool loopback_only = !destinations.empty() && std::all_of(destinations.begin(), destinations.end(), is_loopback);
    udp::socket socket(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    if (!ec)
        socket.bind(udp::endpoint(loopback_only ? asio::ip::address_v4::loopback() : asio::ip::address_v4::any(), 0),
                    ec);
    if (!ec) socket.set_option(udp::socket::broadcast(true), ec);
    if (ec) {
        log::warn(log_target, "discovery failed: {}", ec.message());
        co_return found;
    }
    auto probe = render_probe({.mivor = "probe", .v = 1, .from = state->identity_id_});
    std::size_t sent = 0;
    for (auto const& destination : destinations) {
        auto sending = socket.async_send_to(asio::buffer(probe), destination, asio::as_tuple(asio::use_awaitable));
        auto [send_error, n] = co_await std::move(sending);
        (void)n;
        if (send_error)
            log::debug(discovery_log_target, "discovery probe to {} failed: {}", endpoint_text(destination),
                       send_error.message());
        else
            ++sent;
    }
    if (sent == 0) co_return found;

    asio::steady_timer deadline(socket.get_executor(), listen);
    // One byte more than a datagram may have, so a longer one shows as cut.
    std::array<char, max_datagram_bytes + 1> buffer{};
    for (;;) {
        udp::endpoint sender;
        auto receiving = socket.async_receive_from(asio::buffer(buffer), sender, asio::as_tuple(asio::use_awaitable));
        auto waiting = deadline.async_wait(asio::as_tuple(asio::use_awaitable));
        auto race = std::move(receiving) || std::move(waiting);
        auto received = co_await std::move(race);
        if (received.index() != 0) break;
        auto [error, size] = std::get<0>(received);
        if (error) {
            if (error == asio::error::connection_reset || error == asio::error::connection_refused ||
                error == asio::error::message_size)
                continue;
            log::debug(discovery_log_target, "discovery receive failed: {}", error.message());
            break;
        }
        if (size > max_datagram_bytes) continue;
        if (!is_lan_address(sender.address())) continue;
        auto announce = parse_announce(std::string_view(buffer.data(), size));
        if (!announce || !store::is_valid_id(announce->id) || announce->id == state->identity_id_) continue;
        auto same_id = std::count_if(found.begin(), found.end(), [&](auto const& a) { return a.id == announce->id; });
        if (found.size() >= 64 || same_id >= 4) continue;
        bool repeated = std::any_of(found.begin(), found.end(), [&](auto const& a) {
            return a.id == announce->id && a.ip == sender.address() && a.port == announce->port;
        });
        if (repeated) continue;
        found.push_back({.id = announce->id,
                         .name = wire::clean_name(announce->name),
                         .ip = sender.address(),
                         .port = announce->port,
                         .pairing_open = announce->pairing_open});
    }
    co_return found;
}

asio::awaitable<nlohmann::ordered_json> discover_devices(std::shared_ptr<RemoteState> state) {
    std::vector<std::string> known;
    for (auto const& d : paired_devices(*state)) known.push_back(d.address);
    auto scanning = scan(state, state->timings_.discover_listen, std::move(known));
    auto found = co_await std::move(scanning);

    auto paired = paired_devices(*state);
    bool changed = false;
    if (std::any_of(paired.begin(), paired.end(), [&](PairedDevice const& d) { return found_id(found, d.id); })) {
        auto now = store::now_text();
        state->change_devices([&](auto& list) {
            for (auto& d : list) {
                if (!found_id(found, d.id)) continue;
                d.last_seen = now;
                changed = changed || !d.online;
                d.online = true;
            }
        });
    }
    if (changed) state->save_devices(Notify::Yes);

    auto stored_at = [&](std::string const& id, std::string const& address) {
        return std::any_of(paired.begin(), paired.end(),
                           [&](PairedDevice const& d) { return d.id == id && d.address == address; });
    };
    auto is_paired = [&](std::string const& id) {
        return std::any_of(paired.begin(), paired.end(), [&](PairedDevice const& d) { return d.id == id; });
    };
    struct Element {
        std::string id, name, address;
        bool pairing_open = false, paired = false;
    };
    std::vector<Element> answer;
    for (auto const& agent : found) {
        auto address = socket_address_text(agent.ip, agent.port);
        auto held = std::find_if(answer.begin(), answer.end(), [&](Element const& e) { return e.id == agent.id; });
        if (held != answer.end()) {
            // A PC heard at several addresses is shown at the one it is stored at.
            if (stored_at(agent.id, address)) {
                held->name = agent.name;
                held->address = address;
                held->pairing_open = agent.pairing_open;
            }
            continue;
        }
        answer.push_back({agent.id, agent.name, address, agent.pairing_open, is_paired(agent.id)});
    }
    std::stable_sort(answer.begin(), answer.end(), [](Element const& a, Element const& b) {
        if (a.pairing_open != b.pairing_open) return a.pairing_open;
        return unicode::lower(a.name) < unicode::lower(b.name);
    });
    auto out = nlohmann::ordered_json::array();
    for (auto const& e : answer)
        out.push_back({{"id", e.id},
                       {"name", e.name},
                       {"address", e.address},
                       {"pairingOpen", e.pairing_open},
                       {"paired", e.paired}});
    co_return out;
}

}  // namespace orvo::remote::discovery
