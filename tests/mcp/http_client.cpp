#include "http_client.h"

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
    boost::beast::flat_buffer buffer;
    std::uint16_t port = 0;
};

HttpClient::HttpClient(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    impl_->port = port;
    impl_->socket.connect({asio::ip::make_address("127.0.0.1"), port});
}

HttpClient::~HttpClient() = default;

HttpReply HttpClient::send(std::string const& method, std::string const& target, std::string const& body,
                           std::map<std::string, std::string> const& headers) {
    http::request<http::string_body> request{http::string_to_verb(method), target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(impl_->port));
    for (auto const& [name, value] : headers) {
        if (value == "\x01omit")
            request.erase(name);
        else
            request.set(name, value);
    }
    request.body() = body;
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
    parser.body_limit(64 * 1024 * 1024);
    boost::system::error_code ec;
    http::read(impl_->socket, impl_->buffer, parser, ec);
    HttpReply reply;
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
    reply.closed = !response.keep_alive();
    return reply;
}

}  // namespace orvo::mcp::test
