/*
 * Talks to a server on the loopback address in two ways, each object holding one connection.
 * HttpClient has Beast build requests and parse replies, and waits without a time limit.
 * RawConnection works on a plain socket, so a test can send any bytes, in pieces if it likes, and
 * then wait for a response or for the close within a bound.
 */
#include "http_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace orvo::mcp::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;

struct HttpClient::Impl {
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    // Lives as long as the connection, because a read may take in bytes of the next reply.
    boost::beast::flat_buffer buffer;
    std::uint16_t port = 0;
};

HttpClient::HttpClient(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    impl_->port = port;
    // Throws when nothing accepts the connection, so a constructed client is connected.
    impl_->socket.connect({asio::ip::make_address("127.0.0.1"), port});
}

HttpClient::~HttpClient() = default;

HttpReply HttpClient::send(std::string const& method, std::string const& target, std::string const& body,
                           std::map<std::string, std::string> const& headers) {
    http::request<http::string_body> request{http::string_to_verb(method), target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(impl_->port));
    // Applied after Host so that a caller can replace it, or drop it with the omit marker.
    for (auto const& [name, value] : headers) {
        if (value == "\x01omit")
            request.erase(name);
        else
            request.set(name, value);
    }
    request.body() = body;
    // Needs the body in place, as it works out Content-Length from it.
    request.prepare_payload();
    http::write(impl_->socket, request);
    return read_reply();
}

HttpReply HttpClient::send_raw(std::string const& bytes) {
    asio::write(impl_->socket, asio::buffer(bytes));
    return read_reply();
}

HttpReply HttpClient::read_reply() {
    http::response_parser<http::string_body> parser;
    // Beast's default limit for responses is smaller; a body over this one ends as a read error.
    parser.body_limit(64 * 1024 * 1024);
    boost::system::error_code ec;
    http::read(impl_->socket, impl_->buffer, parser, ec);
    HttpReply reply;
    // Any read error counts as closed, whereas a failed write throws.
    if (ec) {
        reply.closed = true;
        return reply;
    }
    auto const& response = parser.get();
    reply.status = static_cast<int>(response.result_int());
    for (auto const& field : response) {
        std::string name(field.name_string());
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        reply.headers[name] = std::string(field.value());
    }
    reply.body = response.body();
    // Taken from the reply's version and Connection header, not from the socket's state.
    reply.closed = !response.keep_alive();
    return reply;
}

namespace {

using Clock = std::chrono::steady_clock;

// Reads what is there within the time left; false when the server closed (or the bound passed: `timed_out`).
bool read_more(int fd, std::string& into, Clock::time_point until, bool& timed_out) {
    timed_out = false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // Must return here, since poll takes a negative timeout as no limit.
    if (left <= 0) {
        timed_out = true;
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
        timed_out = true;
        return false;
    }
    char chunk[4096];
    auto n = ::recv(fd, chunk, sizeof chunk, 0);
    // Zero is an orderly close and a negative result an error such as a reset; `timed_out` stays
    // false for both.
    if (n <= 0)
        return false;
    into.append(chunk, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

RawConnection::RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // May take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed peer into a
        // false result instead of a SIGPIPE.
        auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool RawConnection::wait_closed(std::chrono::milliseconds bound) {
    if (fd_ < 0)
        return true;
    // Fixed once, so a server that keeps sending cannot stretch the wait.
    auto until = Clock::now() + bound;
    bool timed_out = false;
    std::string ignored;
    while (read_more(fd_, ignored, until, timed_out))
        ignored.clear();
    return !timed_out;
}

std::string RawConnection::read_response(std::chrono::milliseconds bound) {
    if (fd_ < 0)
        return {};
    auto until = Clock::now() + bound;
    bool timed_out = false;
    for (;;) {
        auto head_end = received_.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            std::size_t length = 0;
            auto field = received_.find("Content-Length: ");
            // A match past the head is body text and is ignored. With the head ending at 60 and a
            // length of 5, the response is 60 + 4 + 5 = 69 bytes.
            if (field != std::string::npos && field < head_end)
                length = std::stoul(received_.substr(field + 16));
            if (received_.size() >= head_end + 4 + length) {
                auto response = received_.substr(0, head_end + 4 + length);
                // Bytes beyond this response stay for the next call.
                received_.erase(0, response.size());
                return response;
            }
        }
        if (!read_more(fd_, received_, until, timed_out))
            return {};
    }
}

}  // namespace orvo::mcp::test
