// The frames a remote-control connection carries, read from a socket as a session reads them. The first
// byte chooses the reader: the plain handshake frames (each hello body also read and written back), or
// the encrypted frames of a channel, where the input follows one frame sealed with the channel's key from
// its first bytes, so the reader opens it and then meets the rest in the bytes left over.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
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

asio::awaitable<void> read_hellos(wire::Socket& socket) {
    for (;;) {
        auto hello = co_await wire::read_hello(socket);
        if (!hello) co_return;
        if (!wire::parse_hello(wire::render_hello(*hello))) __builtin_trap();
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

    // A connected pair of stream sockets, read through the session's socket type: no network, and nothing
    // for the fuzzer's timer signal to interrupt.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) __builtin_trap();
    static asio::io_context io;
    wire::Socket reader(io);
    reader.assign(tcp::v4(), fds[0]);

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
    for (std::size_t off = 0; off < stream.size();) {
        auto n = ::write(fds[1], stream.data() + off, stream.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) __builtin_trap();
        off += std::size_t(n);
    }
    ::close(fds[1]);
    if (sealed)
        orvo::core::async::spawn(io.get_executor(), read_sealed(reader, max_length), "fuzz read_sealed");
    else
        orvo::core::async::spawn(io.get_executor(), read_hellos(reader), "fuzz read_hellos");
    io.restart();
    io.run();
    return 0;
}
