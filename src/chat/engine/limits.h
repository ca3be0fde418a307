// Limits and time spans of the chat sessions, each with its reason.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace orvo::chat::engine::limits {

using namespace std::chrono_literals;

// Longest line of a chat child's output we parse, newline included. A tool result echoes what the tool read,
// and a screenshot in base64 can take several MiB; past this the child is misbehaving and the line is skipped.
inline constexpr std::size_t max_output_line_bytes = 64u << 20;
// Chunk read from the child's output at a time.
inline constexpr std::size_t output_read_bytes = 64u << 10;
// Standard error is only ever shown cut to a few hundred characters.
inline constexpr std::size_t max_stderr_line_bytes = 64u << 10;
inline constexpr std::size_t stderr_read_bytes = 8u << 10;
// The newest standard-error line kept for error texts, in characters.
inline constexpr std::size_t error_output_chars = 300;
// Tool-result text shown on a chat tool block, in characters.
inline constexpr std::size_t tool_result_chars = 2000;
// Images up to this size travel inline as base64; larger ones go by path like other files.
inline constexpr std::uint64_t max_inline_image_bytes = 5u << 20;

// Dead sessions tolerated at hand-over before a turn gives up.
inline constexpr int max_dead_restarts = 2;

// Idle Claude Code children kept waiting for their conversation's next message. Each holds over 100 MB, so
// past this many the least recently used idle one ends, as if its idle limit had passed, and its conversation
// resumes in a new child at its next message. Busy children are never ended for this.
inline constexpr std::size_t max_idle_sessions = 3;

// Time spans the engine waits; the defaults of `Timings` (tests shorten them).
inline constexpr auto stop_grace = 8s;           // after an interrupt, before the child is killed
inline constexpr auto close_wait = 2s;           // at quit, after the input closed
inline constexpr auto kill_wait = 5s;            // at quit, after the kill
inline constexpr auto idle_check_period = 60s;   // how often idle sessions are looked for
inline constexpr auto idle_limit = 900s;         // a session unused this long is closed
inline constexpr auto input_closed_grace = 10s;  // a child still running this long after its input closed is ended
inline constexpr auto exit_grace = 2s;           // output left open by a grandchild after the child exited
inline constexpr auto snapshot_interval = 1500ms; // the streaming answer is saved at most this often

}  // namespace orvo::chat::engine::limits
