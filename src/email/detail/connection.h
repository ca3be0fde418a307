// One IMAP connection over TLS: tagged commands, their untagged answers and completion, within the reader's
// limits. Failures come back as the client's own description of what went wrong.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "email/detail/imap_response.h"
#include "email/detail/tls.h"

namespace orvo::email::imap {

struct Failure {
    enum class Kind { Io, Closed, Parse, TooLarge, No, Bad };
    Kind kind = Kind::Io;
    std::string description;  // the client's text: the kind and the server's words
    std::string server_text;  // NO and BAD: the server's text as sent

    bool refused() const { return kind == Kind::No || kind == Kind::Bad; }
};

struct Completion {
    std::vector<Response> untagged;
    std::string text;  // the tagged OK's text
};

template <class T>
using Outcome = Result<T, Failure>;

class Connection {
public:
    Connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<boost::asio::ssl::context> context);
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    tls::Stream& stream() { return stream_; }

    // The next complete response.
    boost::asio::awaitable<Outcome<Response>> read_response();
    // Sends "<tag> <text>" and reads until that tag's completion; NO and BAD are failures. A command whose
    // text holds a secret is wiped from memory once written.
    boost::asio::awaitable<Outcome<Completion>> command(std::string text);
    // Closes the socket; pending operations end.
    void close();

private:
    Failure io_failure(boost::system::error_code const& error) const;

    std::shared_ptr<boost::asio::ssl::context> context_;
    tls::Stream stream_;
    std::string buffer_;
    std::size_t consumed_ = 0;
    ResponseFramer framer_;
    std::size_t response_bytes_ = 0;  // read since the current command was sent
    std::size_t response_memory_ = 0;  // held by the responses parsed since then
    std::uint32_t next_tag_ = 1;
};

}  // namespace orvo::email::imap
