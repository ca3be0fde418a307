// The LAN scan: a probe to the network's broadcast addresses and to known addresses, then the agents'
// announces collected for a short time; and `devices_discover`'s answer built from them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <nlohmann/json.hpp>

#include "remote/remote.h"

namespace orvo::remote::discovery {

struct DiscoveredAgent {
    std::string id;
    std::string name;  // cleaned
    boost::asio::ip::address ip;
    std::uint16_t port = 0;
    bool pairing_open = false;
};

// An IP address and a port ("192.168.1.20:47821", "[fe80::1]:47821"); none for anything else.
std::optional<boost::asio::ip::udp::endpoint> read_socket_address(std::string_view text);
// The same form written out: IPv4 as address:port, IPv6 in square brackets without a zone.
std::string socket_address_text(boost::asio::ip::address const& ip, std::uint16_t port);

// Where one scan sends its probe, in order and each once (the extra targets excepted).
std::vector<boost::asio::ip::udp::endpoint> probe_destinations(RemoteState const& state,
                                                               std::vector<std::string> const& known);

// Probes, then listens for `listen`; answers in arrival order, at most 64, at most 4 per id, never the
// same id, ip and port twice. Never fails: an empty list when nobody answered or nothing could be sent.
boost::asio::awaitable<std::vector<DiscoveredAgent>> scan(std::shared_ptr<RemoteState> state,
                                                          std::chrono::milliseconds listen,
                                                          std::vector<std::string> known);

// `devices_discover`: scans for 1.5 s, marks the paired PCs that answered online and answers the PCs
// found, open pairing windows first, then by name.
boost::asio::awaitable<nlohmann::ordered_json> discover_devices(std::shared_ptr<RemoteState> state);

}  // namespace orvo::remote::discovery
