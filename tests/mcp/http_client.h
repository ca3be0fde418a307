// A small blocking HTTP/1.1 client for the server tests: one keep-alive connection to 127.0.0.1.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace orvo::mcp::test {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    bool closed = false;  // the server ended the connection
};

class HttpClient {
public:
    explicit HttpClient(std::uint16_t port);
    ~HttpClient();
    // `headers` are sent as given (a value of "\x01omit" leaves the default header out, e.g. Host).
    HttpReply send(std::string const& method, std::string const& target, std::string const& body,
                   std::map<std::string, std::string> const& headers);
    // Writes the bytes as they are and reads one response.
    HttpReply send_raw(std::string const& bytes);

private:
    HttpReply read_reply();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A plain socket to the server, for silent, slow and idle peers. Every wait has an upper bound, so a server
// that never answers or never closes fails the test instead of hanging it.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port);
    ~RawConnection();
    RawConnection(RawConnection const&) = delete;
    RawConnection& operator=(RawConnection const&) = delete;

    // False once the server has closed the connection.
    bool send(std::string_view bytes);
    // True when the server closes the connection before the bound passes; what it sent is dropped.
    bool wait_closed(std::chrono::milliseconds bound = std::chrono::seconds(10));
    // One response (head and Content-Length body) as text; empty when none arrives before the bound.
    std::string read_response(std::chrono::milliseconds bound = std::chrono::seconds(10));

private:
    int fd_ = -1;
    std::string received_;
};

}  // namespace orvo::mcp::test
