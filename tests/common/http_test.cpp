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

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Answers each request with 418 and a body naming the method, path and request body, except "/hang",
// which gets no answer until the server stops.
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
            if (request.find(" /hang ") != std::string::npos) {
                while (wait_readable(client) && ::read(client, buffer, sizeof buffer) > 0) {
                }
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

TEST(Http, TimesOut) {
    LoopbackServer server;
    http::Request request;
    request.url = server.url("/hang");
    request.total_limit = 300ms;
    auto started = std::chrono::steady_clock::now();
    auto answer = http::send(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), http::codes::timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(Http, StopsWhenCancelled) {
    LoopbackServer server;
    std::stop_source stop;
    http::Request request;
    request.url = server.url("/hang");
    request.total_limit = 20s;
    request.stop = stop.get_token();
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    auto answer = http::send(request);
    canceller.join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), http::codes::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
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
