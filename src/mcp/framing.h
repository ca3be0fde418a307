// How the local tool server takes one request off a connection's bytes: the buffer and parser held to the
// server's limits, and the refusal owed to a request that breaks one. Everything a request makes the server
// keep, before and after its token is checked, is bounded here: the header block, the body, the chunk
// extensions and the trailers. The body is read only once the caller has checked the head: before that a
// request holds no more than the connection's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "mcp/limits.h"

namespace orvo::mcp {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// A connection's bytes read but not yet parsed, at most `limits::max_buffered_bytes`: a line that does not
// end within it (a header block, a chunk's size line, the trailers) is refused rather than held.
inline boost::beast::flat_buffer connection_buffer() { return boost::beast::flat_buffer(limits::max_buffered_bytes); }

// The answer to a request that breaks a limit or is no HTTP request; the connection is closed after it.
struct FramingRefusal {
    boost::beast::http::status status;
    std::string_view text;
};

// What the bytes read so far make of a request: `head` once its request line and headers are in and its body
// is not, until `take_body` lets the body be read.
enum class Parsed { complete, head, more, failed };

// One request's parser. Not movable: the parser calls back into it for each chunk's extensions.
class RequestFraming {
public:
    RequestFraming();
    RequestFraming(RequestFraming const&) = delete;
    RequestFraming& operator=(RequestFraming const&) = delete;

    // Parses what `buffer` holds and consumes what the parser took: the request is complete, or it needs
    // more bytes (and the buffer has room for them), or it failed with `ec`.
    Parsed parse(boost::beast::flat_buffer& buffer, boost::system::error_code& ec);
    // The peer ended its stream before the request was complete: `ec` says how.
    void end_of_stream(boost::system::error_code& ec);

    // The body may be read from now on: the request's token was checked (or its refusal wants the small
    // body off the connection).
    void take_body();
    // Whether the head announced a body of no more than the buffer's size, not in chunks.
    bool small_body();
    // The bytes the request holds so far beyond the connection's buffer: its body.
    std::size_t body_bytes() { return parser_.get().body().capacity(); }

    RequestParser& parser() { return parser_; }
    // The refusal owed after the read ended with `ec`; none when the connection itself failed (closed, reset,
    // timed out) and nothing can be answered.
    std::optional<FramingRefusal> refusal(boost::system::error_code ec) const;

    // Chunk extension bytes of this request so far.
    std::size_t extension_bytes() const { return counter_.bytes; }

private:
    struct ExtensionCounter {
        std::size_t bytes = 0;
        bool over = false;
        void operator()(std::uint64_t size, boost::beast::string_view extensions, boost::system::error_code& ec);
    };
    ExtensionCounter counter_;
    RequestParser parser_;
    // Bytes the parser left in the buffer when it last asked for more.
    std::size_t held_ = 0;
    bool body_taken_ = false;
};

}  // namespace orvo::mcp

