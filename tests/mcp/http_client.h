// A small blocking HTTP/1.1 client for the server tests: one keep-alive connection to 127.0.0.1.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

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

}  // namespace orvo::mcp::test
