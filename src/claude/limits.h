// Limits on what Claude Code children send us, each with its reason.
#pragma once

#include <cstddef>

namespace orvo::claude::limits {

// Longest stream-JSON output line we parse. Tool results echo their content, and a full-screen screenshot in
// Base64 is a few MiB; anything past this is a runaway child, and its line is dropped rather than buffered.
inline constexpr std::size_t max_stream_line_bytes = 32u << 20;

// Longest standard-error line kept from a child; stderr is only shown in error texts, which are cut far shorter.
inline constexpr std::size_t max_stderr_line_bytes = 64u << 10;

}  // namespace orvo::claude::limits
