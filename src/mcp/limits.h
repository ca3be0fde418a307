// Limits of the local tool server's HTTP edge, each with its reason.
#pragma once

#include <chrono>
#include <cstddef>

namespace orvo::mcp::limits {

using namespace std::chrono_literals;

// The largest request body read: a tool call with a long text argument fits with room to spare, and a
// runaway client cannot make the server hold more.
inline constexpr std::size_t max_body_bytes = 2 * 1024 * 1024;
// Request line and headers: Claude Code and the SDK clients send well under 2 KiB.
inline constexpr std::size_t max_header_bytes = 16 * 1024;
// Bytes read off a connection and not yet parsed. The header block must end within them, and so must each
// chunk's size line and the trailer section after the last chunk: what the parser cannot finish inside
// this much it refuses instead of holding more.
inline constexpr std::size_t max_buffered_bytes = max_header_bytes;
// Chunk extensions over a whole request. The server reads none of them and no client of it sends any, so
// they only get a little room; without a bound of their own they would be the one part of a chunked
// request the body limit does not count.
inline constexpr std::size_t max_chunk_extension_bytes = 1024;
// Random bytes in the bearer token: 256 bits cannot be guessed by another local program.
inline constexpr std::size_t token_bytes = 32;

// A new connection's first request, and each later request from its first byte on, must arrive whole
// within this: over loopback even the largest body takes milliseconds, so a slower peer is stuck or
// trickling bytes on purpose to hold a descriptor.
inline constexpr std::chrono::milliseconds request_time = 10s;
// A kept-alive connection waits this long for its next request: a chat turn calls tools seconds apart,
// and a client that pauses longer opens a new connection (the responses say so in `Keep-Alive`).
inline constexpr std::chrono::milliseconds idle_time = 60s;
// Writing one response: an answer of a few megabytes leaves in milliseconds unless the peer stops reading.
inline constexpr std::chrono::milliseconds write_time = 10s;
// After a refusal the peer may still be sending the rest of its request. Its bytes are read and dropped for
// this long (and up to `linger_bytes`) before the close, since closing with bytes unread resets the connection
// and can take the refusal with it before the peer reads it.
inline constexpr std::chrono::milliseconds linger_time = 1s;
inline constexpr std::size_t linger_bytes = 4 * 1024 * 1024;
// Connections open at once. Each chat session's Claude Code keeps one or two and each lab run one, so 256
// is far beyond what one owner runs, and a quarter of the usual 1,024 descriptors: idle peers cannot take
// the descriptors the program needs for its files, pipes and display. At the cap the connection idle the
// longest is closed to make room.
inline constexpr std::size_t max_connections = 256;
// After accept fails for want of descriptors or memory it is tried again after this pause (and the
// longest-idle connection is closed), rather than polling a full table in a tight loop.
inline constexpr std::chrono::milliseconds accept_retry = 50ms;

}  // namespace orvo::mcp::limits
