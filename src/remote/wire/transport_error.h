// TransportError: how every remote-control connection fails (closed, timed out, socket error, a
// rejected frame or pairing message, an unexpected message, or the other PC's own refusal).
#pragma once

#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "common/result.h"

namespace orvo::remote {

enum class ChannelFault { MalformedPairing, AuthFailed, Replayed, TooLarge, TooManyMessages };

std::string_view fault_text(ChannelFault fault);

class TransportError {
public:
    enum class Kind { Closed, TimedOut, Io, Channel, Unexpected, Remote };

    static TransportError closed() { return TransportError(Kind::Closed); }
    static TransportError timed_out() { return TransportError(Kind::TimedOut); }
    static TransportError io(boost::system::error_code ec);
    static TransportError channel(ChannelFault fault);
    static TransportError unexpected(std::string detail);
    // The peer's own refusal; callers clean texts that came over the wire before they get here.
    static TransportError remote(std::string code, std::string message);

    Kind kind() const { return kind_; }
    // What logs and messages show.
    std::string text() const;
    ChannelFault fault() const { return fault_; }
    boost::system::error_code io_error() const { return io_; }
    // Unexpected: the detail; Remote: the code.
    std::string const& detail() const { return first_; }
    std::string const& code() const { return first_; }
    std::string const& message() const { return second_; }

    bool is_channel(ChannelFault fault) const { return kind_ == Kind::Channel && fault_ == fault; }
    bool is_remote(std::string_view code) const { return kind_ == Kind::Remote && first_ == code; }

    friend bool operator==(TransportError const&, TransportError const&) = default;

private:
    explicit TransportError(Kind kind) : kind_(kind) {}

    Kind kind_;
    ChannelFault fault_ = ChannelFault::AuthFailed;
    boost::system::error_code io_;
    std::string first_;
    std::string second_;
};

template <class T>
using TransportResult = Result<T, TransportError>;

}  // namespace orvo::remote

namespace orvo::remote::transport {

// A closed connection, or a socket error that only means the other side went away.
bool is_disconnect(TransportError const& error);

TransportError remote_error(std::string code, std::string message);

}  // namespace orvo::remote::transport
