#include "remote/discovery/responder.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/json_doc.h"
#include "common/log.h"
#include "remote/agent/pairing.h"
#include "remote/agent/service.h"
#include "core/async/event.h"
#include "core/async/sleep.h"
#include "remote/codes.h"

namespace orvo::remote::discovery {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using json_doc::Node;

bool read_v(Node const& node, std::uint32_t& out) {
    if (node.kind != Node::Kind::Unsigned || node.unsigned_value > 0xFFFF'FFFFull) return false;
    out = static_cast<std::uint32_t>(node.unsigned_value);
    return true;
}

}  // namespace

std::optional<Probe> parse_probe(std::string_view text) {
    auto doc = json_doc::parse(text);
    if (!doc) return std::nullopt;
    Probe probe;
    if (doc->kind == Node::Kind::Array) {
        auto const& items = doc->items;
        if (items.size() != 3 || items[0].kind != Node::Kind::String || !read_v(items[1], probe.v) ||
            items[2].kind != Node::Kind::String)
            return std::nullopt;
        probe.mivor = items[0].string;
        probe.from = items[2].string;
        return probe;
    }
    if (doc->kind != Node::Kind::Object) return std::nullopt;
    int mivor = 0, v = 0, from = 0;
    for (auto const& [key, value] : doc->members) {
        if (key == "mivor") {
            if (++mivor > 1 || value.kind != Node::Kind::String) return std::nullopt;
            probe.mivor = value.string;
        } else if (key == "v") {
            if (++v > 1 || !read_v(value, probe.v)) return std::nullopt;
        } else if (key == "from") {
            if (++from > 1 || value.kind != Node::Kind::String) return std::nullopt;
            probe.from = value.string;
        }
    }
    if (mivor != 1 || v != 1 || from != 1) return std::nullopt;
    return probe;
}

std::string render_probe(Probe const& probe) {
    nlohmann::ordered_json out{{"mivor", probe.mivor}, {"v", probe.v}, {"from", probe.from}};
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string render_announce(Announce const& a) {
    nlohmann::ordered_json out{{"mivor", "agent"}, {"v", 1},         {"id", a.id},
                               {"name", a.name},   {"port", a.port}, {"pairingOpen", a.pairing_open}};
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Announce> parse_announce(std::string_view text) {
    auto doc = json_doc::parse(text);
    if (!doc) return std::nullopt;
    Node const *mivor = nullptr, *v = nullptr, *id = nullptr, *name = nullptr, *port = nullptr, *open = nullptr;
    if (doc->kind == Node::Kind::Array) {
        if (doc->items.size() != 6) return std::nullopt;
        auto const& i = doc->items;
        mivor = &i[0], v = &i[1], id = &i[2], name = &i[3], port = &i[4], open = &i[5];
    } else {
        if (doc->kind != Node::Kind::Object || json_doc::first_repeated_key(*doc)) return std::nullopt;
        mivor = doc->find("mivor"), v = doc->find("v"), id = doc->find("id"), name = doc->find("name");
        port = doc->find("port"), open = doc->find("pairingOpen");
    }
    std::uint32_t version = 0;
    if (!mivor || mivor->kind != Node::Kind::String || mivor->string != "agent" || !v || !read_v(*v, version) ||
        !id || id->kind != Node::Kind::String || !name || name->kind != Node::Kind::String || !port ||
        port->kind != Node::Kind::Unsigned || port->unsigned_value > 0xFFFF || port->unsigned_value == 0 || !open ||
        open->kind != Node::Kind::Bool)
        return std::nullopt;
    return Announce{id->string, name->string, static_cast<std::uint16_t>(port->unsigned_value), open->boolean};
}

bool ReplyLimiter::allow(std::string const& address, std::chrono::steady_clock::time_point now) {
    if (now - window_start_ >= std::chrono::seconds(1)) {
        window_start_ = now;
        granted_ = 0;
        per_address_.clear();
    } else if (granted_ >= 64) {
        return false;
    }
    auto& count = per_address_[address];
    if (count >= 8) return false;
    ++count;
    ++granted_;
    return true;
}

Announce announce_for(AnnounceBuilder const& builder) {
    Announce out{.port = builder.port};
    auto state = builder.state.lock();
    if (!state) return out;
    auto agent = state->published_agent();
    out.pairing_open = agent.pairing_code && std::chrono::steady_clock::now() < agent.pairing_expires;
    if (agent.pairing_code) platform::wipe(agent.pairing_code->str());
    out.id = state->identity_id_;
    out.name = state->display_name();
    return out;
}

asio::awaitable<void> run_responder(asio::ip::udp::socket socket, std::shared_ptr<core::async::Event> stop,
                                    AnnounceBuilder builder) {
    // One byte more than a datagram may have, so a longer one shows as cut.
    std::array<char, max_datagram_bytes + 1> buffer{};
    ReplyLimiter limiter(std::chrono::steady_clock::now());
    auto pause = [&]() -> std::chrono::milliseconds {
        auto state = builder.state.lock();
        return state ? state->timings_.receive_pause : std::chrono::milliseconds(500);
    };
    for (;;) {
        if (stop->is_set()) co_return;
        asio::ip::udp::endpoint sender;
        auto race = stop->wait() ||
                    socket.async_receive_from(asio::buffer(buffer), sender, asio::as_tuple(asio::use_awaitable));
        auto received = co_await std::move(race);
        if (received.index() == 0) co_return;
        auto [ec, n] = std::get<1>(received);
        if (ec) {
            if (ec == asio::error::connection_reset || ec == asio::error::connection_refused ||
                ec == asio::error::message_size)
                continue;
            log::warn(discovery_log_target, "discovery responder stopped: {}", ec.message());
            asio::steady_timer timer(socket.get_executor(), pause());
            auto paused = stop->wait() || timer.async_wait(asio::as_tuple(asio::use_awaitable));
            co_await std::move(paused);
            continue;
        }
        if (stop->is_set()) co_return;
        // A datagram longer than the buffer was cut: drop it like the socket error says.
        if (n > max_datagram_bytes) continue;
        if (!is_lan_address(sender.address())) continue;
        auto probe = parse_probe(std::string_view(buffer.data(), n));
        if (!probe || probe->mivor != "probe") continue;
        auto answer = announce_for(builder);
        if (probe->from == answer.id) continue;
        if (!limiter.allow(sender.address().to_string(), std::chrono::steady_clock::now())) continue;
        auto text = render_announce(answer);
        auto [send_error, sent] =
            co_await socket.async_send_to(asio::buffer(text), sender, asio::as_tuple(asio::use_awaitable));
        (void)sent;
        if (send_error)
            log::debug(discovery_log_target, "discovery reply to {}:{} failed: {}", sender.address().to_string(),
                       sender.port(), send_error.message());
    }
}

std::optional<asio::ip::address_v4> interface_broadcast(asio::ip::address_v4 address,
                                                        std::optional<asio::ip::address_v4> reported,
                                                        std::optional<asio::ip::address_v4> netmask) {
    if (reported && !reported->is_unspecified()) return reported;
    if (!netmask) return std::nullopt;
    auto mask = netmask->to_uint();
    int prefix = __builtin_popcount(mask);
    if (prefix < 1 || prefix > 30) return std::nullopt;
    return asio::ip::address_v4(address.to_uint() | ~mask);
}

std::vector<LanInterface> lan_interfaces() {
    std::vector<LanInterface> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (auto* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP)) continue;
        auto addr = ntohl(reinterpret_cast<sockaddr_in const*>(it->ifa_addr)->sin_addr.s_addr);
        if ((addr >> 24) == 127 || (addr >> 16) == 0xA9FE) continue;
        auto text = asio::ip::address_v4(addr).to_string();
        if (std::any_of(out.begin(), out.end(), [&](auto const& e) { return e.address == text; })) continue;
        auto v4_of = [](sockaddr const* a) -> std::optional<asio::ip::address_v4> {
            if (!a || a->sa_family != AF_INET) return std::nullopt;
            return asio::ip::address_v4(ntohl(reinterpret_cast<sockaddr_in const*>(a)->sin_addr.s_addr));
        };
        auto reported = (it->ifa_flags & IFF_BROADCAST) ? v4_of(it->ifa_broadaddr) : std::nullopt;
        LanInterface entry{text, std::nullopt};
        if (auto broadcast = interface_broadcast(asio::ip::address_v4(addr), reported, v4_of(it->ifa_netmask)))
            entry.broadcast = broadcast->to_string();
        out.push_back(std::move(entry));
    }
    freeifaddrs(list);
    return out;
}

}  // namespace orvo::remote::discovery
