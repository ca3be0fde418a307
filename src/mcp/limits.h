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
// Connections open at once. Each chat session's Claude Code keeps one or two and each lab run one, so 256
// is far beyond what one owner runs, and a quarter of the usual 1,024 descriptors: idle peers cannot take
// the descriptors the program needs for its files, pipes and display. At the cap the connection idle the
// longest is closed to make room.
inline constexpr std::size_t max_connections = 256;
// After accept fails for want of descriptors or memory it is tried again after this pause (and the
// longest-idle connection is closed), rather than polling a full table in a tight loop.
inline constexpr std::chrono::milliseconds accept_retry = 50ms;

}  // namespace orvo::mcp::limits
