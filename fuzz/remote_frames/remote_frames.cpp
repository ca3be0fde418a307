// The frames a remote-control connection carries, read from a socket as a session reads them. The first
// byte chooses the reader: the plain handshake frames (each hello body also read and written back; the
// controller's reader and the agent's, which marks what it takes, read them alike), or the encrypted
// frames of a channel, where the input follows one frame sealed with the channel's key from its first
// bytes, so the reader opens it and then meets the rest in the bytes left over.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/async/spawn.h"
#include "remote/transport/channel.h"
#include "remote/wire/frame.h"
#include "remote/wire/messages.h"

namespace asio = boost::asio;
namespace transport = orvo::remote::transport;
namespace wire = orvo::remote::wire;
using asio::ip::tcp;

namespace {

transport::Key32 const& channel_key() {
    static transport::Key32 const key = transport::Key32::from(std::string(32, '\x42'));
    return key;
}

// Reads hellos until the stream ends, with the controller's reader or (`agents`) the agent's, which marks
// what it takes; `seen` gets each hello rendered, then the failure that ended the stream.
asio::awaitable<void> read_hellos(wire::Socket& socket, bool agents, std::string& seen) {
    bool marked = false;
    std::function<void(bool)> const taking = [&marked](bool now) { marked = now; };
    for (;;) {
        orvo::remote::TransportResult<wire::Hello> hello = orvo::remote::TransportError::closed();
        if (agents)
            hello = co_await wire::read_hello(socket, taking);
        else
            hello = co_await wire::read_hello(socket);
        if (!hello) {
            // A stream that ended leaves nothing marked as on its way in (a whole message that is no hello
            // stays marked: the agent has it and refuses it).
            if (marked && orvo::remote::transport::is_disconnect(hello.error())) __builtin_trap();
            seen += hello.error().text();
            co_return;
        }
        auto rendered = wire::render_hello(*hello);
        if (!wire::parse_hello(rendered)) __builtin_trap();
        seen += rendered + '\n';
    }
}

asio::awaitable<void> read_sealed(wire::Socket& socket, std::uint32_t max_length) {
    auto channel = transport::open_channel(channel_key(), transport::Role::Agent);
    for (;;) {
        auto opened = co_await transport::open_in_place(channel.receive, socket, max_length);
        if (!opened) co_return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    // Everything is written before it is read: no more than the socket pair holds.
    if (size < 2 || size > (32 << 10)) return 0;
    bool sealed = data[0] & 1;
    std::string_view rest(reinterpret_cast<char const*>(data) + 2, size - 2);
    if (!sealed) (void)wire::parse_hello(rest);

    // Connected pairs of stream sockets, read through the session's socket type: no network, and nothing
    // for the fuzzer's timer signal to interrupt.
    static asio::io_context io;
    auto filled = [](std::string_view stream) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) __builtin_trap();
        for (std::size_t off = 0; off < stream.size();) {
            auto n = ::write(fds[1], stream.data() + off, stream.size() - off);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) __builtin_trap();
            off += std::size_t(n);
        }
        ::close(fds[1]);
        wire::Socket reader(io);
        reader.assign(tcp::v4(), fds[0]);
        return reader;
    };

    std::string stream;
    std::uint32_t max_length = orvo::remote::limits::max_frame_length;
    if (sealed) {
        // The controller's sending half: its direction is the agent's receiving one.
        auto controller = transport::open_channel(channel_key(), transport::Role::Controller);
        auto first = rest.substr(0, std::min<std::size_t>(data[1], rest.size()));
        auto frame = transport::seal(controller.send, first);
        if (!frame) __builtin_trap();
        stream = *frame;
        stream.append(rest.substr(first.size()));
        // A small bound at times, as a session's requests have.
        if (data[0] & 2) max_length = 4096;
    } else {
        stream = rest;
    }
    if (sealed) {
        auto reader = filled(stream);
        orvo::core::async::spawn(io.get_executor(), read_sealed(reader, max_length), "fuzz read_sealed");
        io.restart();
        io.run();
        return 0;
    }
    // The agent's reader and the controller's read the same stream alike.
    auto controllers = filled(stream);
    auto agents = filled(stream);
    std::string by_controller, by_agent;
    orvo::core::async::spawn(io.get_executor(), read_hellos(controllers, false, by_controller), "fuzz read_hellos");
    orvo::core::async::spawn(io.get_executor(), read_hellos(agents, true, by_agent), "fuzz read_hellos");
    io.restart();
    io.run();
    if (by_controller != by_agent) __builtin_trap();
    return 0;
}
