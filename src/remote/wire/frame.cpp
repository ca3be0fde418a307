#include "remote/wire/frame.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <sys/socket.h>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "remote/limits.h"

namespace orvo::remote::wire {
namespace asio = boost::asio;

TransportError read_failure(boost::system::error_code ec) {
    return ec == asio::error::eof ? TransportError::closed() : TransportError::io(ec);
}

asio::awaitable<TransportResult<std::uint32_t>> read_frame_header(Socket& socket) {
    std::array<unsigned char, 4> bytes{};
    boost::system::error_code ec;
    co_await asio::async_read(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return read_failure(ec);
    co_return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
        std::uint32_t(bytes[3]);
}

asio::awaitable<TransportResult<std::string>> read_frame_body(Socket& socket, std::uint32_t length) {
    std::string body;
    std::size_t have = 0;
    while (have < length) {
        // Grows with the data: never more than double what has arrived, past the first step.
        body.resize(std::min<std::size_t>(length, std::max(limits::initial_body_bytes, 2 * have)));
        boost::system::error_code ec;
        auto got = co_await socket.async_read_some(asio::buffer(body.data() + have, body.size() - have),
                                                   asio::redirect_error(asio::use_awaitable, ec));
        have += got;
        if (ec && have < length) {
            body.resize(have);
            co_return read_failure(ec);
        }
    }
    co_return body;
}

asio::awaitable<TransportResult<void>> write_all(Socket& socket, std::string_view bytes) {
    boost::system::error_code ec;
    // async_write repeats partial writes itself and reports a write that moves nothing as an error.
    co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return TransportError::io(ec);
    co_return TransportResult<void>{};
}

TransportResult<std::string> plain_frame(std::string_view body) {
    if (body.size() > limits::max_hello_bytes) return TransportError::unexpected("handshake message is too large");
    auto n = static_cast<std::uint32_t>(body.size());
    std::string frame;
    frame.reserve(4 + body.size());
    frame += static_cast<char>(n >> 24);
    frame += static_cast<char>(n >> 16);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n);
    frame += body;
    return frame;
}

asio::awaitable<TransportResult<Hello>> read_hello(Socket& socket) {
    CO_TRY_ASSIGN(auto length, co_await read_frame_header(socket));
    if (length < 1 || length > limits::max_hello_bytes)
        co_return TransportError::unexpected("handshake message has an invalid size");
    CO_TRY_ASSIGN(auto body, co_await read_frame_body(socket, length));
    co_return parse_hello(body);
}

namespace {

// Exactly `size` bytes into `into`, each read once the kernel holds some, `taking` told as `read_hello`
// says; `taking(false)` after a read that left the message short.
asio::awaitable<TransportResult<void>> read_taken(Socket& socket, unsigned char* into, std::size_t size,
                                                  std::function<void(bool)> const& taking) {
    std::size_t have = 0;
    // The bytes may be there already: the first read is tried before any wait, as asio's own reads do.
    bool wait = false;
    while (have < size) {
        if (wait) {
            boost::system::error_code ec;
            co_await socket.async_wait(Socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return TransportError::io(ec);
        }
        if (taking) taking(true);
        auto got = ::recv(socket.native_handle(), into + have, size - have, MSG_DONTWAIT);
        auto failure = errno;
        // A connection that ended has nothing on its way in.
        if (got == 0 || (got < 0 && failure != EAGAIN && failure != EWOULDBLOCK && failure != EINTR)) {
            if (taking) taking(false);
            if (got == 0) co_return TransportError::closed();
            co_return TransportError::io(boost::system::error_code(failure, boost::system::system_category()));
        }
        if (got > 0) have += static_cast<std::size_t>(got);
        if (have < size && taking) taking(false);
        wait = true;
    }
    co_return TransportResult<void>{};
}

}  // namespace

asio::awaitable<TransportResult<Hello>> read_hello(Socket& socket, std::function<void(bool)> const& taking) {
    std::array<unsigned char, 4> header{};
    CO_TRY(co_await read_taken(socket, header.data(), header.size(), taking));
    auto length = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                  (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    if (taking) taking(false);
    if (length < 1 || length > limits::max_hello_bytes)
        co_return TransportError::unexpected("handshake message has an invalid size");
    std::string body(length, '\0');
    CO_TRY(co_await read_taken(socket, reinterpret_cast<unsigned char*>(body.data()), body.size(), taking));
    co_return parse_hello(body);
}

asio::awaitable<TransportResult<void>> write_hello(Socket& socket, Hello const& hello) {
    CO_TRY_ASSIGN(auto frame, plain_frame(render_hello(hello)));
    co_return co_await write_all(socket, frame);
}

}  // namespace orvo::remote::wire
