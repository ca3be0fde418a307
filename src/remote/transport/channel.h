// The encrypted channel of a session: session keys from the long-term key and both nonces, and
// AES-256-GCM frames whose per-direction counters refuse replayed, reordered, altered or oversized
// messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/key_store.h"
#include "remote/limits.h"
#include "remote/transport/crypto.h"
#include "remote/transport/spake2.h"
#include "remote/wire/frame.h"

namespace orvo::remote::transport {

struct SessionKeys {
    Key32 channel;
    Key32 proof;
};

// HKDF with the controller's nonce followed by the agent's as salt and the long-term key as input.
SessionKeys session_keys(Key32 const& long_term, std::string_view controller_nonce, std::string_view agent_nonce);
// TH of a session: the controller's and agent's ids as carried in the hellos, then both nonces.
Digest session_transcript(std::string_view controller_id, std::string_view agent_id,
                          std::string_view controller_nonce, std::string_view agent_nonce);

// Which library runs the cipher: both give the same bytes. `Fastest` is libsodium's where the processor has
// AES instructions, else OpenSSL's; tests ask for OpenSSL's to hold the two to each other.
enum class CipherEngine { Fastest, OpenSsl };

// One direction: the cipher's key schedule, the direction byte and the message counter.
class ChannelHalf {
public:
    ChannelHalf(Key32 const& key, std::uint8_t direction, CipherEngine engine = CipherEngine::Fastest);
    ChannelHalf(ChannelHalf&&) noexcept;
    ChannelHalf& operator=(ChannelHalf&&) noexcept;
    ~ChannelHalf();

    std::uint8_t direction() const { return direction_; }
    std::uint64_t counter() const { return counter_; }
    // Tests reach the last counter values without sending 2^64 messages.
    void set_counter_for_tests(std::uint64_t counter) { counter_ = counter; }

private:
    friend TransportResult<void> seal_into(ChannelHalf& send, std::string_view plaintext, std::string& frame);
    friend TransportResult<void> open_into(ChannelHalf& receive, std::uint32_t length, std::string_view body,
                                           char* out);
    friend void release_opened(ChannelHalf& receive);
    friend boost::asio::awaitable<TransportResult<std::string_view>> open_in_place(ChannelHalf& receive,
                                                                                   wire::Socket& socket,
                                                                                   std::uint32_t max_length);
    struct Cipher;
    std::unique_ptr<Cipher> cipher_;
    std::uint8_t direction_ = 0;
    std::uint64_t counter_ = 0;
    // The receiving side's bytes read from the stream and not yet opened, [read_start_, read_end_) of
    // the buffer: one read usually brings a whole frame, its header and body together.
    std::string read_buffer_;
    std::size_t read_start_ = 0;
    std::size_t read_end_ = 0;
    // The bytes at the buffer's start that hold the frame `open_in_place` answered last, its plaintext in
    // place of its ciphertext; wiped and stepped past by the next read.
    std::size_t opened_bytes_ = 0;
    // The sending side's last frame and how much of it the socket has taken: its buffer is used again for
    // the next one.
    std::string write_buffer_;
    std::size_t write_sent_ = 0;
    friend TransportResult<bool> send_sealed_now(ChannelHalf& send, wire::Socket& socket, std::string_view plaintext);
    friend boost::asio::awaitable<TransportResult<void>> send_rest(ChannelHalf& send, wire::Socket& socket,
                                                                   std::chrono::steady_clock::time_point* progress);
};

struct SecureChannel {
    ChannelHalf send;
    ChannelHalf receive;
};

// The controller sends with direction 1 and receives with 2; the agent the other way round.
SecureChannel open_channel(Key32 const& channel_key, Role role);

// The whole frame: length, counter, ciphertext and tag. The counter advances only on success.
TransportResult<std::string> seal(ChannelHalf& send, std::string_view plaintext);
// The same, written over `frame`.
TransportResult<void> seal_into(ChannelHalf& send, std::string_view plaintext, std::string& frame);
// Checks and decrypts one frame whose length header has been read; advances the receive counter.
TransportResult<platform::SecretText> open_frame(ChannelHalf& receive, std::uint32_t length, std::string_view body);
// Reads one frame from the stream and opens it; a length above `max_length` (never above the largest
// frame) is refused as too large before the rest of its body is read. Bytes that arrive beyond the frame
// stay in `receive` for the next one.
boost::asio::awaitable<TransportResult<platform::SecretText>> open(ChannelHalf& receive, wire::Socket& socket,
                                                                   std::uint32_t max_length = limits::max_frame_length);
// The same, decrypted where it was read: the plaintext stays in `receive`'s buffer until the next read or
// `release_opened`, which wipe it.
boost::asio::awaitable<TransportResult<std::string_view>> open_in_place(
    ChannelHalf& receive, wire::Socket& socket, std::uint32_t max_length = limits::max_frame_length);
void release_opened(ChannelHalf& receive);

// Seals and writes one plaintext.
boost::asio::awaitable<TransportResult<void>> send_sealed(ChannelHalf& send, wire::Socket& socket,
                                                          std::string_view plaintext);
// The same in two steps: what the socket takes at once, answering whether that was the whole frame, and
// then, when it was not, the rest, setting `progress` (when given) to the time of each piece the socket
// takes. No other frame is sent on `send` in between.
TransportResult<bool> send_sealed_now(ChannelHalf& send, wire::Socket& socket, std::string_view plaintext);
boost::asio::awaitable<TransportResult<void>> send_rest(ChannelHalf& send, wire::Socket& socket,
                                                        std::chrono::steady_clock::time_point* progress = nullptr);

}  // namespace orvo::remote::transport
