// What the reader accepts from an IMAP server and how long each step may take. Every number here bounds
// outside input or a wait on the network; the reason stands beside it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace orvo::email::limits {

// Default ports: implicit TLS; plain IMAP is refused before any socket opens.
inline constexpr std::uint16_t imaps_port = 993;
inline constexpr std::uint16_t plain_imap_port = 143;

// Messages asked for at once: one UID FETCH of at most this many keeps a call's size known in advance.
inline constexpr std::uint32_t max_emails = 100;
// The body text fetched per message; the snippet needs only its start.
inline constexpr std::size_t body_bytes = 6000;

// One response line outside its literals. A SEARCH answer lists every matching UID on one line: a
// mailbox of a million messages with seven-digit UIDs needs 8 MB.
inline constexpr std::size_t max_line_bytes = 8u << 20;
// One literal: a message's full header block; real ones are a few KB, huge ones (long Received chains,
// DKIM) stay well under a megabyte.
inline constexpr std::size_t max_literal_bytes = 4u << 20;
// Everything one command may bring back: 100 messages of headers and 6,000-byte bodies with room to spare.
inline constexpr std::size_t max_response_bytes = 64u << 20;
// Memory the parsed answers to one command may hold, counted as they are built: the 64 MiB of bytes as
// strings, with as much again for the values' own structure. Tiny values cost far more than their bytes (a
// one-letter atom takes two bytes on the wire and a hundred in memory), so the bytes alone do not bound this.
inline constexpr std::size_t max_response_memory = 128u << 20;
// Parenthesised lists inside each other: FETCH and BODYSTRUCTURE answers nest a few levels; more is an
// attack on the parser's stack.
inline constexpr std::size_t max_list_depth = 32;
// Untagged answers to one command before its completion: a FETCH of 100 messages sends about 100.
inline constexpr std::size_t max_untagged = 10'000;

// The server's text of a rejected sign-in and the client's error texts, as the owner sees them.
inline constexpr std::size_t sign_in_text_chars = 160;
inline constexpr std::size_t client_error_chars = 200;

// The time each step may take, measured from its start. Tests shorten them.
struct StepLimits {
    std::chrono::milliseconds connect{std::chrono::seconds(20)};  // name resolution and all attempts together
    std::chrono::milliseconds handshake{std::chrono::seconds(20)};
    std::chrono::milliseconds greeting{std::chrono::seconds(20)};
    std::chrono::milliseconds login{std::chrono::seconds(60)};
    std::chrono::milliseconds fetch{std::chrono::seconds(60)};  // EXAMINE, SEARCH and FETCH together
    std::chrono::milliseconds status{std::chrono::seconds(60)};
    std::chrono::milliseconds logout{std::chrono::seconds(5)};
};

}  // namespace orvo::email::limits
