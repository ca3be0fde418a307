// The HTTP client against a loopback server in the test: a status and body, a time-out, cancellation and
// no server at all.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/http.h"
#include "support/processes.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Answers each request with 418 and a body naming the method, path and request body, except "/hang",
// which gets no answer until the server stops or the client goes away, and "/endless" and "/announced", which answer 200 with a body
// that never ends, undeclared or declared at 3 GiB, sent until the client goes away.
class LoopbackServer {
public:
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
    // The body bytes of the endless answers handed to the socket so far.
    std::size_t endless_sent() const { return endless_sent_; }
    // The "/hang" requests read so far, and those whose client then closed the connection.
    int hanging() const { return hanging_; }
    int hung_up() const { return hung_up_; }

private:
    bool wait_readable(int fd) {
        while (!stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }

    void serve() {
        while (wait_readable(listener_)) {
            int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            std::size_t body_at = std::string::npos, length = 0;
            while (wait_readable(client)) {
                auto n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
                if (body_at == std::string::npos && (body_at = request.find("\r\n\r\n")) != std::string::npos) {
                    body_at += 4;
                    if (auto at = request.find("Content-Length: "); at != std::string::npos)
                        length = std::stoul(request.substr(at + 16));
                }
                if (body_at != std::string::npos && request.size() >= body_at + length) break;
            }
            bool announced = request.find(" /announced ") != std::string::npos;
            if (announced || request.find(" /endless ") != std::string::npos) {
                std::string head = announced ? "HTTP/1.1 200 OK\r\nContent-Length: 3221225472\r\n\r\n"
                                             : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
                std::string block(1 << 16, 'x');
                bool open = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) > 0;
                while (open && !stopping_) {
                    auto n = ::send(client, block.data(), block.size(), MSG_NOSIGNAL);
                    open = n > 0;
                    if (open) endless_sent_ += static_cast<std::size_t>(n);
                }
            } else if (request.find(" /hang ") != std::string::npos) {
                ++hanging_;
                while (wait_readable(client) && ::read(client, buffer, sizeof buffer) > 0) {
                }
                if (!stopping_) ++hung_up_;
            } else if (body_at != std::string::npos) {
                auto line_end = request.find("\r\n");
                std::string body = request.substr(0, line_end) + "|" + request.substr(body_at);
                if (request.find("X-Test: yes") != std::string::npos) body += "|header";
                std::string answer = "HTTP/1.1 418 I'm a teapot\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\nConnection: close\r\n\r\n" + body;
                (void)!::write(client, answer.data(), answer.size());
            }
            ::close(client);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> endless_sent_{0};
    std::atomic<int> hanging_{0};
    std::atomic<int> hung_up_{0};
    std::thread thread_;
};

TEST(Http, ReadsStatusAndBody) {
    LoopbackServer server;
    http::Request request;
    request.method = "POST";
    request.url = server.url("/echo");
    request.headers = {"X-Test: yes"};
    request.body = "hello";
    auto answer = http::send(request);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer.value().status, 418);
    EXPECT_EQ(answer.value().body, "POST /echo HTTP/1.1|hello|header");

    request.method = "GET";
    request.body.clear();
    request.read_body = false;
    answer = http::send(request);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer.value().status, 418);
    EXPECT_EQ(answer.value().body, "");
}

TEST(Http, KeepsNoMoreBodyThanTheCallerAllows) {
    LoopbackServer server;
    http::Request request;
    request.method = "POST";
    request.url = server.url("/echo");
    request.body = "hello";
    request.max_body_bytes = std::string_view("POST /echo HTTP/1.1|hello").size();
    auto exact = http::send(request);
    ASSERT_TRUE(exact) << exact.error().text();
    EXPECT_EQ(exact->body, "POST /echo HTTP/1.1|hello");
    // A declared length one byte over is refused before the body is read.
    request.max_body_bytes -= 1;
    auto over = http::send(request);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code(), http::codes::too_large);

    // Bodies that would not end before the time limit: the bound ends them, declared or not.
    for (auto path : {"/announced", "/endless"}) {
        SCOPED_TRACE(path);
        http::Request get;
        get.url = server.url(path);
        get.total_limit = 20s;
        get.max_body_bytes = 1 << 20;
        auto answer = http::send(get);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code(), http::codes::too_large);
        EXPECT_EQ(answer.error().text(), "the answer is larger than 1048576 bytes");
    }
    // What the loopback socket's buffers took beyond the bound, nowhere near the unending body.
    EXPECT_LT(server.endless_sent(), std::size_t(64) << 20);
}

TEST(Http, TimesOut) {
    LoopbackServer server;
    http::Request request;
    request.url = server.url("/hang");
    request.total_limit = 300ms;
    auto started = std::chrono::steady_clock::now();
    auto answer = http::send(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), http::codes::timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_TRUE(test::eventually([&] { return server.hung_up() == 1; })) << "the connection was let go";
}

TEST(Http, StopsWhenCancelled) {
    LoopbackServer server;
    std::stop_source stop;
    http::Request request;
    request.url = server.url("/hang");
    request.total_limit = 20s;
    request.stop = stop.get_token();
    // Cancelled once the server holds the request, long before its limit.
    std::thread canceller([&] {
        EXPECT_TRUE(test::eventually([&] { return server.hanging() == 1; }));
        stop.request_stop();
    });
    auto answer = http::send(request);
    canceller.join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), http::codes::cancelled);
    EXPECT_TRUE(test::eventually([&] { return server.hung_up() == 1; })) << "the connection was let go";
}

TEST(Http, FailsWithoutAServer) {
    std::string url;
    {
        LoopbackServer server;
        url = server.url("/gone");
    }
    http::Request request;
    request.url = url;
    request.connect_limit = 2s;
    auto answer = http::send(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), http::codes::connect_failed);
    EXPECT_FALSE(answer.error().text().empty());
}

}  // namespace
}  // namespace orvo
