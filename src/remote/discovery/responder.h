// Discovery on the local network: the probe a LAN scan sends, the announce an agent answers with, the
// limiter that keeps answers bounded, and the responder task that runs while the agent service does.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/async/event.h"
#include "remote/remote.h"

namespace orvo::remote::discovery {

// A datagram is at most this long; a longer one is cut by the socket and dropped.
inline constexpr std::size_t max_datagram_bytes = 1024;

struct Probe {
    std::string mivor;
    std::uint32_t v = 0;
    std::string from;
};

struct Announce {
    std::string id;
    std::string name;
    std::uint16_t port = 0;
    bool pairing_open = false;
};

// An object with each of the three keys once (other keys skipped), or an array of exactly the three
// values; nothing but white space around it.
std::optional<Probe> parse_probe(std::string_view text);
std::string render_probe(Probe const& probe);
// Compact, keys in their fixed order.
std::string render_announce(Announce const& announce);
std::optional<Announce> parse_announce(std::string_view text);

class ReplyLimiter {
public:
    explicit ReplyLimiter(std::chrono::steady_clock::time_point start) : window_start_(start) {}
    // At most 64 answers a second in all and 8 to one address; refused probes do not count.
    bool allow(std::string const& address, std::chrono::steady_clock::time_point now);

private:
    std::chrono::steady_clock::time_point window_start_;
    std::uint32_t granted_ = 0;
    std::map<std::string, std::uint32_t> per_address_;
};

// What the agent hands the responder; it does not keep the state alive.
struct AnnounceBuilder {
    std::weak_ptr<RemoteState> state;
    std::uint16_t port = 0;
};
Announce announce_for(AnnounceBuilder const& builder);

// Answers probes from the local network until the stop signal is set.
boost::asio::awaitable<void> run_responder(boost::asio::ip::udp::socket socket, std::shared_ptr<core::async::Event> stop,
                                           AnnounceBuilder builder);

// The IPv4 addresses of the interfaces that are up, loopback and link-local left out, each once.
std::vector<LanInterface> lan_interfaces();
// An interface's broadcast address: the one the system reports unless that is 0.0.0.0, which some
// drivers report for "none"; otherwise, for a prefix of 1 to 30 bits, the address with every host bit
// set; otherwise none.
std::optional<boost::asio::ip::address_v4> interface_broadcast(boost::asio::ip::address_v4 address,
                                                               std::optional<boost::asio::ip::address_v4> reported,
                                                               std::optional<boost::asio::ip::address_v4> netmask);

}  // namespace orvo::remote::discovery
