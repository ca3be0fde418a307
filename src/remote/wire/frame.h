// Plain frames on a remote-control TCP connection: a 4-byte big-endian length, then the body. The
// handshake's `Hello` messages travel in them; the encrypted channel reads its frames through the same
// header and body readers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "remote/wire/messages.h"
#include "remote/wire/transport_error.h"

namespace orvo::remote::wire {

using Socket = boost::asio::ip::tcp::socket;

// Exactly 4 bytes as a big-endian length; the stream ending first is `Closed`.
boost::asio::awaitable<TransportResult<std::uint32_t>> read_frame_header(Socket& socket);
// Exactly `length` bytes, into a buffer that grows as they arrive; the stream ending first is `Closed`.
boost::asio::awaitable<TransportResult<std::string>> read_frame_body(Socket& socket, std::uint32_t length);
// `Closed` for the end of the stream, else the read's failure.
TransportError read_failure(boost::system::error_code ec);
// Every byte of `bytes`, repeating partial writes.
boost::asio::awaitable<TransportResult<void>> write_all(Socket& socket, std::string_view bytes);

boost::asio::awaitable<TransportResult<Hello>> read_hello(Socket& socket);
// The same for the agent's side of a handshake: `taking(true)` runs before each read, while the bytes it
// takes still wait in the kernel, and `taking(false)` whenever a read left the message short. So a peer's
// message is always seen somewhere, by asking the kernel for unread bytes first and the mark second, however
// long the reader's thread is kept from working on it.
boost::asio::awaitable<TransportResult<Hello>> read_hello(Socket& socket, std::function<void(bool)> const& taking);
boost::asio::awaitable<TransportResult<void>> write_hello(Socket& socket, Hello const& hello);

// The frame for a body, or "handshake message is too large" when it is longer than a hello may be.
TransportResult<std::string> plain_frame(std::string_view body);

}  // namespace orvo::remote::wire
