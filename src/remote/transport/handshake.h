// The handshake that opens every remote-control connection: the agent's state machine (`accept`) for
// pairing with a code or opening a session with a long-term key, and the controller's two sides.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "remote/remote.h"
#include "remote/transport/channel.h"
#include "remote/wire/frame.h"

namespace orvo::remote::transport {

struct SessionOpened {
    std::string controller_id;
    std::string controller_name;  // cleaned
    SecureChannel channel;
};

struct Paired {
    std::string controller_name;  // cleaned
    std::string controller_id;
};

using HandshakeOutcome = std::variant<SessionOpened, Paired>;

// The agent's side on an accepted connection. It owns no socket: the caller closes it.
boost::asio::awaitable<TransportResult<HandshakeOutcome>> accept(wire::Socket& socket, RemoteState& state);
// The same once the first hello has been read. `waiting(false)` runs each time the agent has answered and
// begins to wait for the controller's next message, `waiting(true)` once that message has come; `taking` is
// told as the controller's messages are read, as `wire::read_hello` says.
boost::asio::awaitable<TransportResult<HandshakeOutcome>> accept(wire::Socket& socket, RemoteState& state,
                                                                 wire::Hello first,
                                                                 std::function<void(bool)> const& waiting = {},
                                                                 std::function<void(bool)> const& taking = {});

// Sends the version refusal and answers it as the failure.
boost::asio::awaitable<TransportError> refuse_version(wire::Socket& socket);

// What the controller keeps from a pairing.
struct PairedAgent {
    std::string agent_id;
    std::string agent_name;  // cleaned
    Key32 key;
};

// The controller's side of pairing with the six code digits. Refuses to go on when the agent turns out
// to be this installation itself. `replied`, when given, is set once the agent's reply has come: from then
// on the agent has tested the code, and a failure is no connection turned away.
boost::asio::awaitable<TransportResult<PairedAgent>> pair_as_controller(wire::Socket& socket, RemoteState& state,
                                                                        std::string_view code,
                                                                        bool* replied = nullptr);

struct OpenedSession {
    SecureChannel channel;
    std::string agent_name;  // cleaned, from `Ready`
    std::string version;
};

// The controller's side of a session with a paired agent and its long-term key.
boost::asio::awaitable<TransportResult<OpenedSession>> open_session_as_controller(wire::Socket& socket,
                                                                                  RemoteState& state,
                                                                                  std::string_view agent_id,
                                                                                  Key32 const& key);

}  // namespace orvo::remote::transport
