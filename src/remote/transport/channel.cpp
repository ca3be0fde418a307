/*
 * Derives a session's keys, seals plaintexts into length-prefixed AES-256-GCM frames and opens
 * them again, either from memory or straight off a socket. Sending runs from `send_sealed` through
 * `send_sealed_now` and `seal_into`, then `send_rest` when the socket took only part of the frame.
 * Receiving runs from `open` through `open_in_place`, which gathers bytes in the half's read
 * buffer, to `open_into`, which checks and decrypts them. Both ends count messages in step, so
 * frames must be opened in the order they were sealed. The buffers, offsets and counter live in
 * `ChannelHalf` and carry over from one call to the next.
 */
#include "remote/transport/channel.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/verify.h"
#include "remote/limits.h"

namespace orvo::remote::transport {
namespace {

namespace asio = boost::asio;

// These labels go into the key derivation and the transcript, so both ends must use the same
// bytes. Changing one changes the keys or the proofs, and the handshake with an end that still has
// the old label fails.
constexpr std::string_view channel_info = "orvo-remote channel 1";
constexpr std::string_view proof_info = "orvo-remote proof key v1";
constexpr std::string_view session_label = "orvo-session-th1";
static_assert(channel_info.size() == 21 && proof_info.size() == 24 && session_label.size() == 16);

constexpr std::size_t tag_bytes = 16;
// The first size of a receiving buffer, and what it grows by at the least: a request or a small answer
// arrives in one read.
constexpr std::size_t read_step_bytes = 4096;
constexpr std::uint64_t last_counter = std::numeric_limits<std::uint64_t>::max();

// Writes the low `size` bytes of `value`, most significant first: 258 in 4 bytes becomes 00 00 01
// 02. Higher bytes are dropped without notice.
void put_be(unsigned char* out, std::uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i, value >>= 8) out[i] = static_cast<unsigned char>(value);
}

// The inverse of `put_be`. It goes through unsigned char because a plain char of 0x80 or more may
// be negative and would spread its sign over the higher bits. More than 8 bytes would push the
// first ones out.
std::uint64_t get_be(std::string_view bytes) {
    std::uint64_t value = 0;
    for (char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
    return value;
}

// Byte 0 is the direction, bytes 1 to 3 stay zero and bytes 4 to 11 hold the counter, so direction
// 1 with counter 258 gives 01 00 00 00 00 00 00 00 00 00 01 02. GCM breaks down if a nonce repeats
// under one key; the direction byte keeps the two halves apart and the counter keeps one half's
// messages apart.
std::array<unsigned char, 12> nonce_for(std::uint8_t direction, std::uint64_t counter) {
    std::array<unsigned char, 12> nonce{};
    nonce[0] = direction;
    put_be(nonce.data() + 4, counter, 8);
    return nonce;
}

}  // namespace

// With the processor's AES instructions the key schedule and the hash key are made once, in libsodium's
// state, and each message costs only its own work; without them OpenSSL runs the same cipher.
struct ChannelHalf::Cipher {
    struct Free {
        void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
    };
    // Tells which engine was set up: when true, `state` holds the key schedule and both contexts
    // are null; when false, the contexts are ready and `state` was never filled.
    bool sodium = false;
    crypto_aead_aes256gcm_state state;
    std::unique_ptr<EVP_CIPHER_CTX, Free> encrypt;
    std::unique_ptr<EVP_CIPHER_CTX, Free> decrypt;

    ~Cipher() { sodium_memzero(&state, sizeof state); }
};

SessionKeys session_keys(Key32 const& long_term, std::string_view controller_nonce, std::string_view agent_nonce) {
    std::string salt;
    salt.reserve(controller_nonce.size() + agent_nonce.size());
    salt.append(controller_nonce).append(agent_nonce);
    SessionKeys keys;
    // Both keys come from the same salt and input and differ only through the info label, so a
    // proof sent in the hellos is not made with the key that encrypts the frames. The nonce order
    // inside the salt must be the same on both ends.
    hkdf_sha256(salt, long_term.view(), channel_info, keys.channel.data(), key_bytes);
    hkdf_sha256(salt, long_term.view(), proof_info, keys.proof.data(), key_bytes);
    return keys;
}

Digest session_transcript(std::string_view controller_id, std::string_view agent_id,
                          std::string_view controller_nonce, std::string_view agent_nonce) {
    return transcript(session_label, {controller_id, agent_id, controller_nonce, agent_nonce});
}

ChannelHalf::ChannelHalf(Key32 const& key, std::uint8_t direction, CipherEngine engine)
    : cipher_(std::make_unique<Cipher>()), direction_(direction) {
    // Needed before the availability question below, because libsodium detects the processor's
    // features during initialisation. It returns 1 when it was already initialised, which is also
    // fine here.
    ORVO_VERIFY(sodium_init() >= 0);
    if (engine == CipherEngine::Fastest && crypto_aead_aes256gcm_is_available()) {
        ORVO_VERIFY(crypto_aead_aes256gcm_beforenm(&cipher_->state, key.data()) == 0);
        cipher_->sodium = true;
        return;
    }
    // The key schedule is made once; each message only sets its nonce.
    cipher_->encrypt.reset(EVP_CIPHER_CTX_new());
    cipher_->decrypt.reset(EVP_CIPHER_CTX_new());
    ORVO_VERIFY(cipher_->encrypt && cipher_->decrypt);
    // Three steps in a fixed order: choose the cipher, set the nonce length, then give the key.
    // The nonce itself stays unset until a message supplies it.
    ORVO_VERIFY(EVP_EncryptInit_ex(cipher_->encrypt.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                EVP_CIPHER_CTX_ctrl(cipher_->encrypt.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
                EVP_EncryptInit_ex(cipher_->encrypt.get(), nullptr, nullptr, key.data(), nullptr) == 1);
    ORVO_VERIFY(EVP_DecryptInit_ex(cipher_->decrypt.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                EVP_CIPHER_CTX_ctrl(cipher_->decrypt.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
                EVP_DecryptInit_ex(cipher_->decrypt.get(), nullptr, nullptr, key.data(), nullptr) == 1);
}

// Defined here rather than in the header because destroying the `unique_ptr` needs the complete
// `Cipher`. A moved-from half has no cipher left and must not seal or open anything.
ChannelHalf::ChannelHalf(ChannelHalf&&) noexcept = default;
ChannelHalf& ChannelHalf::operator=(ChannelHalf&&) noexcept = default;
ChannelHalf::~ChannelHalf() = default;

// Both halves use one key, so their direction bytes must differ. For the controller r is 0, giving
// 1 to send and 2 to receive; for the agent r is 1, giving 2 and 1, so what one end sends matches
// what the other expects.
SecureChannel open_channel(Key32 const& channel_key, Role role) {
    std::uint8_t r = role == Role::Controller ? 0 : 1;
    return SecureChannel{ChannelHalf(channel_key, static_cast<std::uint8_t>(r + 1)),
                         ChannelHalf(channel_key, static_cast<std::uint8_t>(2 - r))};
}

TransportResult<std::string> seal(ChannelHalf& send, std::string_view plaintext) {
    std::string frame;
    TRY(seal_into(send, plaintext, frame));
    return frame;
}

// `plaintext` must not point into `frame`, which is resized and written over before the plaintext
// is read. A 5-byte plaintext makes a 33-byte frame: the length 29 in bytes 0 to 3, the counter in
// 4 to 11, the ciphertext in 12 to 16 and the tag in 17 to 32.
TransportResult<void> seal_into(ChannelHalf& send, std::string_view plaintext, std::string& frame) {
    // The last value is given up: sealing with it would wrap the counter to 0 and start repeating
    // nonces. Both refusals come before `frame` is touched.
    if (send.counter_ == last_counter) return TransportError::channel(ChannelFault::TooManyMessages);
    if (plaintext.size() > limits::max_plaintext_bytes) return TransportError::channel(ChannelFault::TooLarge);
    auto length = static_cast<std::uint32_t>(plaintext.size() + limits::frame_overhead);
    frame.resize(4 + std::size_t(length));
    auto* out = reinterpret_cast<unsigned char*>(frame.data());
    put_be(out, length, 4);
    put_be(out + 4, send.counter_, 8);
    auto nonce = nonce_for(send.direction_, send.counter_);
    auto const* in = reinterpret_cast<unsigned char const*>(plaintext.data());
    if (send.cipher_->sodium) {
        // The additional data is the header and counter just written: the first 12 bytes of the frame.
        bool sealed = crypto_aead_aes256gcm_encrypt_detached_afternm(out + 12, out + 12 + plaintext.size(), nullptr, in,
                                                                     plaintext.size(), out, 12, nullptr, nonce.data(),
                                                                     &send.cipher_->state) == 0;
        if (!sealed) return TransportError::channel(ChannelFault::AuthFailed);
        ++send.counter_;
        return {};
    }
    auto* ctx = send.cipher_->encrypt.get();
    int len = 0;
    // Setting only the nonce restarts the context under the key it already has. The update without
    // an output buffer feeds the additional data, and the tag can be fetched only after the final
    // call, which adds no bytes in GCM.
    bool good = EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
                EVP_EncryptUpdate(ctx, nullptr, &len, out, 12) == 1 &&
                EVP_EncryptUpdate(ctx, out + 12, &len, in, static_cast<int>(plaintext.size())) == 1 &&
                static_cast<std::size_t>(len) == plaintext.size() &&
                EVP_EncryptFinal_ex(ctx, out + 12 + len, &len) == 1 && len == 0 &&
                EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tag_bytes, out + 12 + plaintext.size()) == 1;
    if (!good) return TransportError::channel(ChannelFault::AuthFailed);
    ++send.counter_;
    return {};
}

// Checks the frame whose length header has been read and decrypts its ciphertext (`body` past the
// counter) into `out`, which may be that ciphertext itself; advances the receive counter.
TransportResult<void> open_into(ChannelHalf& receive, std::uint32_t length, std::string_view body, char* out) {
    if (length > limits::max_frame_length) return TransportError::channel(ChannelFault::TooLarge);
    // Everything below relies on this check: the body holds at least a counter and a tag, so
    // neither the substrings nor the subtraction of the tag size can run out of range.
    if (length < limits::frame_overhead || body.size() != length)
        return TransportError::channel(ChannelFault::AuthFailed);
    auto counter = get_be(body.substr(0, 8));
    // Only the exact next counter is accepted, so a repeated frame and one that skips ahead both
    // end here, before any decryption. With 7 expected, 6 and 8 are refused alike.
    if (counter != receive.counter_) return TransportError::channel(ChannelFault::Replayed);

    // Rebuilds the 12 bytes the sender authenticated, since `body` comes without its length
    // header. A changed length or counter therefore makes the tag check fail.
    std::array<unsigned char, 12> aad{};
    put_be(aad.data(), length, 4);
    put_be(aad.data() + 4, counter, 8);
    auto sealed = body.substr(8);
    auto ciphertext = sealed.substr(0, sealed.size() - tag_bytes);
    std::array<unsigned char, tag_bytes> tag;
    std::memcpy(tag.data(), sealed.data() + ciphertext.size(), tag_bytes);
    auto nonce = nonce_for(receive.direction_, counter);
    auto* dst = reinterpret_cast<unsigned char*>(out);
    auto const* in = reinterpret_cast<unsigned char const*>(ciphertext.data());
    bool good = false;
    if (receive.cipher_->sodium) {
        good = crypto_aead_aes256gcm_decrypt_detached_afternm(dst, nullptr, in, ciphertext.size(), tag.data(), aad.data(),
                                                              aad.size(), nonce.data(), &receive.cipher_->state) == 0;
    } else {
        auto* ctx = receive.cipher_->decrypt.get();
        int len = 0;
        // OpenSSL writes the plaintext before the final call compares the tag, so after a failure
        // `out` may hold unauthenticated bytes and the caller must discard them.
        good = EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
               EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
               EVP_DecryptUpdate(ctx, dst, &len, in, static_cast<int>(ciphertext.size())) == 1 &&
               EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tag_bytes, tag.data()) == 1 &&
               EVP_DecryptFinal_ex(ctx, dst + len, &len) == 1;
    }
    if (!good) return TransportError::channel(ChannelFault::AuthFailed);
    if (counter == last_counter) return TransportError::channel(ChannelFault::TooManyMessages);
    receive.counter_ = counter + 1;
    return {};
}

TransportResult<platform::SecretText> open_frame(ChannelHalf& receive, std::uint32_t length, std::string_view body) {
    // A body too short for the overhead gets an empty output instead of a size that wraps around;
    // `open_into` then refuses it before writing.
    std::size_t plain_size = body.size() >= limits::frame_overhead ? body.size() - limits::frame_overhead : 0;
    platform::SecretText plain{std::string(plain_size, '\0')};
    TRY(open_into(receive, length, body, plain.str().data()));
    return plain;
}

// Wipes the frame the last `open_in_place` left in the buffer and steps past it.
void release_opened(ChannelHalf& receive) {
    // Makes a second call harmless, so `open_in_place` can start with this whether or not the
    // caller has already released the frame.
    if (receive.opened_bytes_ == 0) return;
    auto& buffer = receive.read_buffer_;
    wipe_key_material(buffer.data() + receive.read_start_, receive.opened_bytes_);
    receive.read_start_ += receive.opened_bytes_;
    receive.opened_bytes_ = 0;
    // With nothing left over, the next frame can start at the front again and needs no move.
    if (receive.read_start_ == receive.read_end_) {
        receive.read_start_ = receive.read_end_ = 0;
        // A large frame's buffer is not kept for the small ones that usually follow.
        if (buffer.size() > limits::initial_body_bytes) {
            buffer.clear();
            buffer.shrink_to_fit();
        }
    }
}

asio::awaitable<TransportResult<std::string_view>> open_in_place(ChannelHalf& receive, wire::Socket& socket,
                                                                std::uint32_t max_length) {
    release_opened(receive);
    auto& buffer = receive.read_buffer_;
    // References to the members, not copies: bytes read so far and their offsets stay in the half
    // when this coroutine ends early or more than one frame has arrived.
    auto& start = receive.read_start_;
    auto& end = receive.read_end_;
    // One loop for the header and then the body: it reads until `need` bytes are buffered, `need` being
    // the header's 4 until the header is in. The buffer grows by at most what is already there (and a
    // first step), so an announced length alone never makes a large allocation.
    std::optional<std::uint32_t> length;
    for (;;) {
        if (!length && end - start >= 4) {
            auto const* head = reinterpret_cast<unsigned char const*>(buffer.data() + start);
            length = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) | (std::uint32_t(head[2]) << 8) |
                     std::uint32_t(head[3]);
            if (*length > max_length) co_return TransportError::channel(ChannelFault::TooLarge);
        }
        std::size_t need = length ? 4 + std::size_t(*length) : 4;
        if (end - start >= need) break;
        // Moves the unread bytes to the front when the buffer is empty or too short from `start`
        // on, then wipes what the move left behind. With `start` 100 and `end` 130, 30 bytes move
        // to the front and bytes 30 to 129 are zeroed.
        if (start > 0 && (end == start || buffer.size() - start < need)) {
            std::memmove(buffer.data(), buffer.data() + start, end - start);
            wipe_key_material(buffer.data() + (end - start), start);
            end -= start;
            start = 0;
        }
        // Grows only once the buffer is full. For an announced length of 1,000,000 the size goes
        // 4096, 8192, 16384 and so on as bytes arrive, ending at 1,000,004. Together with the move
        // above this leaves room for each read; a read of zero bytes would finish at once and the
        // loop would spin.
        if (buffer.size() < need && buffer.size() == end)
            buffer.resize(std::min(std::max(need, read_step_bytes), end + std::max(end, read_step_bytes)));
        boost::system::error_code ec;
        auto got = co_await socket.async_read_some(asio::buffer(buffer.data() + end, buffer.size() - end),
                                                   asio::redirect_error(asio::use_awaitable, ec));
        end += got;
        // An error matters only while the frame is incomplete; once its bytes are all here it is
        // still opened.
        if (ec && end - start < need) co_return wire::read_failure(ec);
    }
    // The plaintext takes the ciphertext's place, past the header and the counter.
    auto* body = buffer.data() + start + 4;
    // Set before opening, so that `release_opened` also wipes and steps past a frame that fails
    // the check.
    receive.opened_bytes_ = 4 + std::size_t(*length);
    auto opened = open_into(receive, *length, std::string_view(body, *length), body + 8);
    if (!opened) {
        release_opened(receive);
        co_return opened.error();
    }
    co_return std::string_view(body + 8, *length - limits::frame_overhead);
}

asio::awaitable<TransportResult<platform::SecretText>> open(ChannelHalf& receive, wire::Socket& socket,
                                                           std::uint32_t max_length) {
    auto opening = open_in_place(receive, socket, max_length);
    CO_TRY_ASSIGN(auto plain, co_await std::move(opening));
    // The copy must come before the release, because `plain` points into the buffer that is about
    // to be wiped.
    platform::SecretText out{std::string(plain)};
    release_opened(receive);
    co_return out;
}

TransportResult<bool> send_sealed_now(ChannelHalf& send, wire::Socket& socket, std::string_view plaintext) {
    auto& frame = send.write_buffer_;
    // The counter advances here, before anything is written, so a socket error below still uses up
    // this message's counter.
    TRY(seal_into(send, plaintext, frame));
    // A frame usually fits in the socket's buffer whole: it is written at once, without a wait, and only
    // what the socket could not take yet waits for it. The socket must not block for that write.
    boost::system::error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    std::size_t sent = 0;
    if (!ec) sent = socket.write_some(asio::buffer(frame), ec);
    // A full socket buffer is no failure: `sent` stays 0 and the answer is false, leaving the
    // frame in `write_buffer_` for `send_rest`. Sealing again before that would overwrite the
    // unsent part.
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
    if (ec) return TransportError::io(ec);
    send.write_sent_ = sent;
    if (sent < frame.size()) return false;
    // A large frame's buffer is not kept for the small ones that usually follow.
    if (frame.size() > limits::initial_body_bytes) {
        frame.clear();
        frame.shrink_to_fit();
    }
    return true;
}

asio::awaitable<TransportResult<void>> send_rest(ChannelHalf& send, wire::Socket& socket,
                                                 std::chrono::steady_clock::time_point* progress) {
    auto& frame = send.write_buffer_;
    boost::system::error_code ec;
    // Piece by piece, so each piece the socket takes is seen.
    while (!ec && send.write_sent_ < frame.size()) {
        auto taken = co_await socket.async_write_some(
            asio::buffer(frame.data() + send.write_sent_, frame.size() - send.write_sent_),
            asio::redirect_error(asio::use_awaitable, ec));
        send.write_sent_ += taken;
        if (taken > 0 && progress) *progress = std::chrono::steady_clock::now();
    }
    // Marks the frame as finished even after an error, so a later call does not resume it.
    send.write_sent_ = frame.size();
    if (frame.size() > limits::initial_body_bytes) {
        frame.clear();
        frame.shrink_to_fit();
    }
    if (ec) co_return TransportError::io(ec);
    co_return TransportResult<void>{};
}

asio::awaitable<TransportResult<void>> send_sealed(ChannelHalf& send, wire::Socket& socket, std::string_view plaintext) {
    CO_TRY_ASSIGN(auto whole, send_sealed_now(send, socket, plaintext));
    if (whole) co_return TransportResult<void>{};
    auto rest = send_rest(send, socket);
    co_return co_await std::move(rest);
}

}  // namespace orvo::remote::transport
