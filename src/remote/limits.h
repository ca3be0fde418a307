// The bounds remote control puts on what another PC sends, each with the reason for its value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo::remote::limits {

// A handshake message carries a few ids, names and Base64 values; anything bigger is not a hello.
inline constexpr std::uint32_t max_hello_bytes = 65'536;
// A body buffer starts no larger than this and grows with the data, so an announced length alone never
// makes a large allocation.
inline constexpr std::size_t initial_body_bytes = 65'536;
// An encrypted frame: the 8-byte counter and the 16-byte tag around the ciphertext.
inline constexpr std::uint32_t frame_overhead = 24;
// Large enough for a full-size screenshot as Base64 JPEG, small enough to keep one frame in memory.
inline constexpr std::uint32_t max_frame_length = 16'777'216;
inline constexpr std::uint32_t max_plaintext_bytes = max_frame_length - frame_overhead;
// A request names one operation with a few fields; a megabyte is far more text than anyone types, so a
// controller's frame is refused above it before its body is read.
inline constexpr std::uint32_t max_request_bytes = 1'048'576;
inline constexpr std::uint32_t max_request_frame_length = max_request_bytes + frame_overhead;

// The values (objects, lists, their members and items) one message may hold, so a large message of small
// values cannot build a tree many times its size. A hello or `Ready` has a handful, a request one
// operation of a few fields; the largest result, a UI tree or every installed app, stays far below the
// response bound.
inline constexpr std::size_t max_hello_values = 64;
inline constexpr std::size_t max_request_values = 256;
inline constexpr std::size_t max_response_values = 100'000;

// Display names and refusal texts from the other PC, cut to what a row or a message shows.
inline constexpr std::size_t max_name_chars = 64;
inline constexpr std::size_t max_refusal_chars = 300;
inline constexpr std::size_t max_refusal_code_chars = 40;

// Device ids are UUIDs in practice; the range leaves room for other id forms without admitting blobs.
inline constexpr std::size_t min_device_id_chars = 8;
inline constexpr std::size_t max_device_id_chars = 64;

// A controller's sessions at once: its client keeps one per PC, and a new one while an old one lingers
// (a lost connection the agent has not noticed yet) ends the oldest. Four controllers can fill the
// agent's open connections, so one never keeps out another.
inline constexpr std::size_t max_sessions_per_controller = 4;
// A controller's operations running at once, those whose answer was "timeout" or whose session ended
// included: one, and one given up on that is still stopping. The blocking pool has at least four threads,
// so one controller never takes them all.
inline constexpr std::uint32_t max_operations_per_controller = 2;

// The sources the agent keeps on record, penalties and proven addresses each: far more than any local
// network has PCs, so a flood of made-up IPv6 addresses (each /64 is one source) cannot make either large.
inline constexpr std::size_t sources_on_record = 4096;
// The proven addresses one controller holds on record, its newest: a laptop moves between a few networks and
// leases in a day, and this is room for all of them. A key holder proving from thousands of addresses only
// replaces its own oldest, never another controller's.
inline constexpr std::size_t proven_addresses_per_controller = 16;

// A pairing window's life and the wrong codes it allows: a six-digit code must not be guessable.
inline constexpr std::uint32_t max_pairing_attempts = 5;

}  // namespace orvo::remote::limits
