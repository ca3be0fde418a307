// The local tool server's reading of requests off a connection: the input's first byte sets how many bytes
// each read of the peer's socket gives, the rest is what the peer sends. Requests are read one after another
// through the server's buffer and parser, as a kept-alive connection is, until one is refused or the bytes
// run out; nothing read may exceed the server's limits, and every failure the peer caused has its refusal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

#include "mcp/framing.h"
#include "mcp/limits.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace limits = orvo::mcp::limits;

// The peer's side of the socket: its bytes in reads of at most `step`, then the end of the stream.
class Peer {
public:
    Peer(std::string_view bytes, std::size_t step) : rest_(bytes), step_(step) {}

    std::size_t read_some(asio::mutable_buffer into, boost::system::error_code& ec) {
        if (rest_.empty()) {
            ec = asio::error::eof;
            return 0;
        }
        ec = {};
        auto n = asio::buffer_copy(into, asio::buffer(rest_.data(), std::min(step_, rest_.size())));
        rest_.remove_prefix(n);
        return n;
    }

private:
    std::string_view rest_;
    std::size_t step_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0)
        return 0;
    // Reads from one byte (a trickling peer) to 32 KiB (more than the buffer takes at once).
    std::size_t step = std::size_t(1) << (data[0] % 16);
    Peer peer(std::string_view(reinterpret_cast<char const*>(data) + 1, size - 1), step);
    auto buffer = orvo::mcp::connection_buffer();
    for (;;) {
        orvo::mcp::RequestFraming framing;
        boost::system::error_code ec;
        // As the server's session reads: what the buffer holds is parsed, and more is read while more is needed.
        for (auto parsed = framing.parse(buffer, ec);
             parsed != orvo::mcp::Parsed::complete && parsed != orvo::mcp::Parsed::failed;
             parsed = framing.parse(buffer, ec)) {
            // The server checks the head's token here; the fuzzed peer always has one.
            if (parsed == orvo::mcp::Parsed::head) {
                framing.take_body();
                continue;
            }
            auto read = peer.read_some(buffer.prepare(buffer.max_size() - buffer.size()), ec);
            buffer.commit(read);
            if (ec == asio::error::eof)
                framing.end_of_stream(ec);
            if (ec)
                break;
        }
        if (buffer.size() > limits::max_buffered_bytes ||
            framing.extension_bytes() > limits::max_chunk_extension_bytes + limits::max_buffered_bytes)
            __builtin_trap();
        if (ec) {
            // The peer closing, mid-request or between requests, is the only failure without a refusal.
            if (!framing.refusal(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message)
                __builtin_trap();
            return 0;
        }
        auto const& request = framing.parser().get();
        if (request.body().size() > limits::max_body_bytes)
            __builtin_trap();
        // The header block and the trailers joined to it are each bounded by what the buffer holds.
        std::size_t fields = 0;
        for (auto const& field : request)
            fields += field.name_string().size() + field.value().size();
        if (fields > limits::max_header_bytes + limits::max_buffered_bytes)
            __builtin_trap();
    }
}
