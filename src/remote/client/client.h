// The controller side: running one computer-control operation on a paired PC over a kept session,
// opening sessions, and turning every failure into a code with one sentence for the owner.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "remote/remote.h"
#include "remote/transport/channel.h"
#include "remote/wire/messages.h"

namespace orvo::remote {

// An open session to a paired PC.
struct DeviceConnection {
    boost::asio::ip::tcp::socket socket;
    transport::SecureChannel channel;
    std::uint64_t next_id = 1;
    std::chrono::steady_clock::time_point last_used;
    // The request being sent, in one buffer for the session.
    std::string request_text;
};

namespace client {
struct RequestControl;
}

// One PC's session, used by one request at a time: whoever holds `lock` uses `connection`.
struct ConnectionSlot {
    ConnectionSlot() = default;
    ConnectionSlot(ConnectionSlot const&) = delete;
    ConnectionSlot& operator=(ConnectionSlot const&) = delete;
    // Withdraws the slot's stop watch.
    ~ConnectionSlot();

    std::shared_ptr<core::Wakeup> lock = RemoteState::make_async_lock();
    std::optional<DeviceConnection> connection;
    // Requests run on this strand, made by the first one; a request's stop and its time limit reach
    // the session here. Set once, on the state's strand.
    std::optional<boost::asio::any_io_executor> strand;
    // The request exchanging on `connection` from the strand just now, or null, and when its time is up.
    // One timer per slot watches the deadlines, so a request arms no timer of its own: it waits for the
    // deadline or a short look, whichever is first, looks again while a request is active and stops when
    // none is. Only on the strand.
    client::RequestControl* active = nullptr;
    std::chrono::steady_clock::time_point deadline;
    std::optional<boost::asio::steady_timer> deadline_timer;
    // When the timer is waiting, the time it waits for.
    std::optional<std::chrono::steady_clock::time_point> timer_expiry;
    // When an answer on this slot last stamped the PC as seen. Only on the strand.
    std::optional<std::chrono::steady_clock::time_point> last_stamped;
    // The requests on the strand now, waiting for the slot or holding it, and the one watch on the
    // process's stop signal they share: made by the first request and withdrawn once the slot has been
    // idle for a look of the deadline timer, so a stream of requests does not watch and unwatch each
    // time. Only on the strand.
    std::vector<client::RequestControl*> requests;
    std::optional<std::uint64_t> stop_watch;
};

}  // namespace orvo::remote

namespace orvo::remote::client {

inline constexpr std::uint16_t default_agent_port = 47821;

Result<PairedDevice> find_device(RemoteState& state, std::string_view device_id);
// The PC's slot, made when missing; with an executor, the slot's strand is made on it when it has none.
boost::asio::awaitable<std::shared_ptr<ConnectionSlot>> connection_slot(
    RemoteState& state, std::string device_id, std::optional<boost::asio::any_io_executor> executor = {});
void set_online(RemoteState& state, std::string_view device_id, bool online);
Result<nlohmann::json> response_result(std::string_view device_name, wire::Response response);
AppError device_error(PairedDevice const& device, TransportError const& error);
AppError device_error(std::string_view device_name, TransportError const& error);
// What the owner is told of a PC (by name or address) that takes each connection and closes it before it
// answers, or that turns away the connections of this PC's own address, after the client has tried again
// for the operation's time; and the pause before each new try.
std::string busy_text(std::string_view name);
std::string own_address_busy_text(std::string_view name);
// A connection the PC turned away (closed before it answered, or refused for this PC's address): it says
// nothing about the PC or the pairing, and is made again.
bool turned_away(TransportError const& error);
inline constexpr std::chrono::milliseconds turned_away_pause{50};

// An IP socket address, a bare IP address with the default port, or a host name resolved within 3 s.
boost::asio::awaitable<Result<boost::asio::ip::tcp::endpoint>> resolve_address(std::string_view text);
Result<transport::Key32> load_device_key(RemoteState& state, PairedDevice const& device);
// Connects within 4 s and runs the session handshake within 8 s.
boost::asio::awaitable<TransportResult<DeviceConnection>> open_session(RemoteState& state, PairedDevice const& device,
                                                                       boost::asio::ip::tcp::endpoint address,
                                                                       transport::Key32 key);
// Sends the request and reads its response; `TimedOut` when the limit passes.
boost::asio::awaitable<TransportResult<wire::Response>> exchange_within(DeviceConnection& connection,
                                                                        wire::Request request,
                                                                        std::chrono::milliseconds limit);

// Runs one operation on the paired PC with this id and answers its result.
boost::asio::awaitable<Result<nlohmann::json>> request(std::shared_ptr<RemoteState> state, std::string device_id,
                                                       system::ops::SystemOp op);

}  // namespace orvo::remote::client
