// The agent service: the side that lets a paired PC control this one. It listens for TCP connections,
// answers discovery probes, runs the handshake on each connection under its limits and serves every
// session one request at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/async/event.h"
#include "remote/remote.h"
#include "remote/transport/channel.h"

namespace orvo::remote {

// 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16, ::1, fc00::/7, fe80::/10; a mapped IPv4 address by
// the IPv4 rule. Everything else, 100.64/10 included, is outside.
bool is_lan_address(boost::asio::ip::address const& address);

namespace agent {

// Starts, stops or restarts the service to match the settings, then sends the status. Never fails;
// one apply runs at a time.
boost::asio::awaitable<void> apply(std::shared_ptr<RemoteState> state);
// Stops the service, cancels every session and closes the pairing window.
boost::asio::awaitable<void> stop(RemoteState& state);
// "address:port" for each local-network address of this PC, 192 first, then 10, then 172.
std::vector<std::string> agent_addresses(RemoteState& state, std::uint16_t port);

// Serves one controller's session until it ends.
boost::asio::awaitable<void> serve_session(std::shared_ptr<RemoteState> state, boost::asio::ip::tcp::socket& socket,
                                           transport::SecureChannel& channel, std::string controller_id,
                                           std::string controller_name, std::shared_ptr<core::async::Event> stop);

}  // namespace agent
}  // namespace orvo::remote
