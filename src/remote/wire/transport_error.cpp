#include "remote/wire/transport_error.h"

#include <boost/asio/error.hpp>
#include <fmt/core.h>

namespace orvo::remote {

std::string_view fault_text(ChannelFault fault) {
    switch (fault) {
    case ChannelFault::MalformedPairing: return "the pairing message was malformed";
    case ChannelFault::AuthFailed: return "a message failed authentication";
    case ChannelFault::Replayed: return "a message was replayed or arrived out of order";
    case ChannelFault::TooLarge: return "a message is too large";
    case ChannelFault::TooManyMessages: return "this connection has sent too many messages";
    }
    return "a message failed authentication";
}

TransportError TransportError::io(boost::system::error_code ec) {
    TransportError e(Kind::Io);
    e.io_ = ec;
    return e;
}

TransportError TransportError::channel(ChannelFault fault) {
    TransportError e(Kind::Channel);
    e.fault_ = fault;
    return e;
}

TransportError TransportError::unexpected(std::string detail) {
    TransportError e(Kind::Unexpected);
    e.first_ = std::move(detail);
    return e;
}

TransportError TransportError::remote(std::string code, std::string message) {
    TransportError e(Kind::Remote);
    e.first_ = std::move(code);
    e.second_ = std::move(message);
    return e;
}

std::string TransportError::text() const {
    switch (kind_) {
    case Kind::Closed: return "the connection was closed";
    case Kind::TimedOut: return "the other PC took too long to answer";
    case Kind::Io: return io_.message();
    case Kind::Channel: return std::string(fault_text(fault_));
    case Kind::Unexpected: return fmt::format("unexpected message from the other PC ({})", first_);
    case Kind::Remote: return second_;
    }
    return {};
}

}  // namespace orvo::remote

namespace orvo::remote::transport {

bool is_disconnect(TransportError const& error) {
    namespace ae = boost::asio::error;
    if (error.kind() == TransportError::Kind::Closed)
        return true;
    if (error.kind() != TransportError::Kind::Io)
        return false;
    auto ec = error.io_error();
    return ec == ae::connection_reset || ec == ae::connection_aborted || ec == ae::not_connected ||
           ec == ae::broken_pipe || ec == ae::eof;
}

TransportError remote_error(std::string code, std::string message) {
    return TransportError::remote(std::move(code), std::move(message));
}

}  // namespace orvo::remote::transport
