#include "mcp/framing.h"

namespace orvo::mcp {

namespace http = boost::beast::http;

// The refusals below name these sizes.
static_assert(limits::max_body_bytes == 2 * 1024 * 1024 && limits::max_header_bytes == 16 * 1024 &&
              limits::max_buffered_bytes == limits::max_header_bytes && limits::max_chunk_extension_bytes == 1024);

RequestFraming::RequestFraming() {
    parser_.header_limit(static_cast<std::uint32_t>(limits::max_header_bytes));
    parser_.body_limit(limits::max_body_bytes);
    parser_.on_chunk_header(counter_);
    // The parser stops after the head; the body is parsed only once `take_body` is called.
    parser_.eager(false);
}

bool RequestFraming::small_body() {
    auto length = parser_.content_length();
    return !parser_.chunked() && length && *length <= limits::max_buffered_bytes;
}

void RequestFraming::take_body() {
    body_taken_ = true;
    parser_.eager(true);
}

Parsed RequestFraming::parse(boost::beast::flat_buffer& buffer, boost::system::error_code& ec) {
    ec = {};
    while (buffer.size() > 0) {
        if (parser_.is_header_done() && !body_taken_ && !parser_.is_done())
            return Parsed::head;
        // The parser asserts (in builds that check assertions) when the last chunk's line was all it held and it
        // is handed a single byte more. No request can end within that byte, so two are waited for.
        if (held_ == 3 && buffer.size() < 5 && parser_.is_header_done() && parser_.chunked())
            return Parsed::more;
        buffer.consume(parser_.put(buffer.data(), ec));
        if (ec == http::error::need_more) {
            ec = {};
            held_ = buffer.size();
            break;
        }
        held_ = 0;
        if (ec)
            return Parsed::failed;
        if (parser_.is_done())
            return Parsed::complete;
    }
    if (parser_.is_header_done() && !body_taken_ && !parser_.is_done())
        return Parsed::head;
    if (buffer.size() >= buffer.max_size()) {
        ec = http::error::buffer_overflow;
        return Parsed::failed;
    }
    return Parsed::more;
}

void RequestFraming::end_of_stream(boost::system::error_code& ec) {
    if (!parser_.got_some()) {
        ec = http::error::end_of_stream;
        return;
    }
    // A request's body never runs to the end of the stream, so the parser names it a partial message.
    parser_.put_eof(ec);
    if (!ec)
        ec = http::error::partial_message;
}

void RequestFraming::ExtensionCounter::operator()(std::uint64_t, boost::beast::string_view extensions,
                                                  boost::system::error_code& ec) {
    bytes += extensions.size();
    if (bytes > limits::max_chunk_extension_bytes) {
        over = true;
        ec = http::error::bad_chunk_extension;
    }
}

std::optional<FramingRefusal> RequestFraming::refusal(boost::system::error_code ec) const {
    if (counter_.over)
        return FramingRefusal{http::status::payload_too_large, "Chunk extensions are larger than 1 KiB."};
    if (ec == http::error::body_limit)
        return FramingRefusal{http::status::payload_too_large, "Request body is larger than 2 MiB."};
    if (ec == http::error::header_limit || (ec == http::error::buffer_overflow && !parser_.is_header_done()))
        return FramingRefusal{http::status::request_header_fields_too_large,
                              "Request line and headers are larger than 16 KiB."};
    // A chunk's size line or the trailer section that does not end within the buffer.
    if (ec == http::error::buffer_overflow)
        return FramingRefusal{http::status::payload_too_large,
                              "A chunk size line or the trailers are larger than 16 KiB."};
    if (ec.category() == http::make_error_code(http::error::bad_line_ending).category()) {
        auto code = static_cast<http::error>(ec.value());
        if (code >= http::error::bad_line_ending && code <= http::error::multiple_content_length)
            return FramingRefusal{http::status::bad_request, "Malformed HTTP request."};
    }
    return std::nullopt;
}

}  // namespace orvo::mcp
