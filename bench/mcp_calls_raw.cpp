// The mcp_calls floor: a bare keep-alive HTTP server on the same library and the same four io threads as the
// core's tool server, answering every POST with the bytes of a body file (an answer the core gave) under the
// same headers, and checking nothing. Prints {"port": …, "token": ""} on one line and serves until standard
// input closes.
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

asio::awaitable<void> session(beast::tcp_stream stream, std::shared_ptr<std::string const> body) {
    boost::system::error_code ec;
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> request;
        co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            break;
        http::response<http::string_body> response{http::status::ok, request.version()};
        response.set(http::field::content_type, "application/json");
        response.body() = *body;
        response.keep_alive(request.keep_alive());
        if (response.keep_alive())
            response.set(http::field::keep_alive, "timeout=60");
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !response.keep_alive())
            break;
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> accept_loop(asio::io_context& io, tcp::acceptor& acceptor, std::shared_ptr<std::string const> body) {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::make_strand(io), asio::redirect_error(asio::use_awaitable, ec));
        if (!acceptor.is_open())
            co_return;
        if (ec)
            continue;
        socket.set_option(tcp::no_delay(true), ec);
        auto executor = socket.get_executor();
        asio::co_spawn(executor, session(beast::tcp_stream(std::move(socket)), body), asio::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "--body") {
        std::cerr << "usage: bench_mcp_calls_raw --body FILE\n";
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    auto body = std::make_shared<std::string const>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (!file && !file.eof()) {
        std::cerr << "cannot read " << argv[2] << "\n";
        return 1;
    }
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::co_spawn(io, accept_loop(io, acceptor, body), asio::detached);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&io] { io.run(); });
    std::cout << R"({"port": )" << acceptor.local_endpoint().port() << R"(, "token": ""})" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    asio::post(io, [&] { acceptor.close(); });
    io.stop();
    for (auto& t : threads)
        t.join();
    return 0;
}
