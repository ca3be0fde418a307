// Limits of the local tool server's HTTP edge, each with its reason.
#pragma once

#include <chrono>
#include <cstddef>

namespace orvo::mcp::limits {

// The largest request body read: a tool call with a long text argument fits with room to spare, and a
// runaway client cannot make the server hold more.
inline constexpr std::size_t max_body_bytes = 2 * 1024 * 1024;
// Request line and headers: Claude Code and the SDK clients send well under 2 KiB.
inline constexpr std::size_t max_header_bytes = 16 * 1024;
// Random bytes in the bearer token: 256 bits cannot be guessed by another local program.
inline constexpr std::size_t token_bytes = 32;

}  // namespace orvo::mcp::limits
