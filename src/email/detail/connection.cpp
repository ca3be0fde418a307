/*
 * Runs IMAP commands one at a time over a TLS stream. command() writes a tagged line, then calls
 * read_response() until the answer bearing that tag arrives, gathering the untagged ones on the
 * way. read_response() takes responses out of buffer_, with framer_ finding their ends, and reads
 * the socket when no whole one is there. Bytes left over stay in buffer_ for the next call, so two
 * commands must not overlap. The byte and memory counters add up over all responses to one
 * command.
 */
#include "email/detail/connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/core.h>

#include <algorithm>

#include "common/wipe.h"
#include "email/limits.h"

namespace orvo::email::imap {
namespace asio = boost::asio;

namespace {

constexpr std::size_t read_chunk = 64 * 1024;
// Bytes already handed out are dropped from the front of the buffer once there are this many.
constexpr std::size_t compact_after = 1 << 20;

Failure failure(Failure::Kind kind, std::string description) { return Failure{kind, std::move(description), {}}; }

}  // namespace

// The stream is built on the member context_, since the parameter is empty after the move. This
// relies on context_ being declared before stream_.
Connection::Connection(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> context)
    : context_(std::move(context)), stream_(std::move(socket), *context_) {}

Failure Connection::io_failure(boost::system::error_code const& error) const {
    // stream_truncated is a peer that hung up without TLS's closing message. Closed is told apart
    // from Io because command() adds the server's BYE text to it.
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated ||
        error == asio::error::connection_reset || error == asio::error::broken_pipe)
        return failure(Failure::Kind::Closed, "the server closed the connection");
    return failure(Failure::Kind::Io, fmt::format("I/O error: {}", error.message()));
}

asio::awaitable<Outcome<Response>> Connection::read_response() {
    while (true) {
        // Taken anew each round, because the resize below may move the buffer. The framer's
        // positions count from consumed_, which therefore changes only together with its reset.
        std::string_view pending(buffer_);
        pending.remove_prefix(consumed_);
        auto status = framer_.scan(pending);
        if (status == ResponseFramer::Status::TooLong)
            co_return failure(Failure::Kind::TooLarge, fmt::format("response too large: {}", framer_.failure()));
        if (status == ResponseFramer::Status::Complete) {
            auto bytes = pending.substr(0, framer_.end());
            consumed_ += framer_.end();
            framer_.reset();
            response_bytes_ += bytes.size();
            std::size_t held = 0;
            // The last response may have pushed the count past the limit; the min makes that 0
            // bytes left instead of a wrapped, huge number.
            auto left = limits::max_response_memory - std::min(response_memory_, limits::max_response_memory);
            auto parsed = parse_response(bytes, left, held);
            response_memory_ += held;
            // Only after parsing, as "bytes" points into the buffer. Erasing is put off until
            // enough is consumed, so a run of small responses does not shift the rest each time.
            if (consumed_ == buffer_.size()) {
                buffer_.clear();
                consumed_ = 0;
            } else if (consumed_ > compact_after) {
                buffer_.erase(0, consumed_);
                consumed_ = 0;
            }
            if (!parsed && parsed.error().over_budget)
                co_return failure(Failure::Kind::TooLarge,
                                  fmt::format("response too large: the answers to one command would hold more than "
                                              "the {} bytes of memory accepted",
                                              limits::max_response_memory));
            if (!parsed)
                co_return failure(Failure::Kind::Parse, fmt::format("unparsable response: {}", parsed.error().what));
            co_return std::move(parsed).release_value();
        }
        // Tested only before another read, so the total can pass the limit by at most one chunk.
        if (response_bytes_ + pending.size() > limits::max_response_bytes)
            co_return failure(Failure::Kind::TooLarge,
                              fmt::format("response too large: the server sent more than the {} bytes accepted for "
                                          "one command",
                                          limits::max_response_bytes));
        auto old_size = buffer_.size();
        buffer_.resize(old_size + read_chunk);
        auto reading = stream_.async_read_some(asio::buffer(buffer_.data() + old_size, read_chunk),
                                               asio::as_tuple(asio::use_awaitable));
        auto [error, got] = co_await std::move(reading);
        // Cuts off the unfilled part of the chunk, which the framer would otherwise scan as server
        // data.
        buffer_.resize(old_size + got);
        // Bytes that came along with an error are scanned first; a lasting error shows again at
        // the next read.
        if (error && got == 0)
            co_return io_failure(error);
    }
}

asio::awaitable<Outcome<Completion>> Connection::command(std::string text) {
    auto tag = fmt::format("a{}", next_tag_++);
    std::string line = fmt::format("{} {}\r\n", tag, text);
    wipe(text);
    response_bytes_ = 0;
    response_memory_ = 0;
    auto writing = asio::async_write(stream_, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
    auto [wrote_error, wrote] = co_await std::move(writing);
    // The write reads from this string, so it is wiped after completion, but before the error
    // check so that a failed write clears it too.
    wipe(line);
    if (wrote_error)
        co_return io_failure(wrote_error);

    Completion done;
    std::string farewell;  // a BYE explains the close that follows it
    while (true) {
        auto reading = read_response();
        auto response = co_await std::move(reading);
        if (!response) {
            auto failed = std::move(response).release_error();
            // After "* BYE Too busy" and a close, the description reads "the server closed the
            // connection: Too busy".
            if (failed.kind == Failure::Kind::Closed && !farewell.empty())
                failed.description = fmt::format("the server closed the connection: {}", farewell);
            co_return failed;
        }
        auto& r = *response;
        if (r.tag == tag) {
            if (r.status == "OK") {
                done.text = std::move(r.text);
                co_return done;
            }
            // The parser lets a tagged answer be only OK, NO or BAD, so what is left here is BAD.
            auto kind = r.status == "NO" ? Failure::Kind::No : Failure::Kind::Bad;
            co_return Failure{kind, fmt::format("{} response: {}", r.status, r.text), r.text};
        }
        // The command went out whole in one line, so there is nothing to continue with.
        if (r.tag == "+")
            co_return failure(Failure::Kind::Parse, "unparsable response: the server asked for more of the command");
        if (r.tag != "*")
            co_return failure(Failure::Kind::Parse,
                              fmt::format("unparsable response: an answer tagged for another command"));
        // Not a failure by itself: LOGOUT is answered with a BYE before its tagged OK. The text is
        // copied before the answer is moved away below.
        if (r.status == "BYE")
            farewell = r.text.empty() ? "BYE" : r.text;
        if (done.untagged.size() >= limits::max_untagged)
            co_return failure(Failure::Kind::TooLarge,
                              fmt::format("response too large: more than {} untagged answers", limits::max_untagged));
        done.untagged.push_back(std::move(r));
    }
}

// The error_code overloads do not throw, so closing a socket the peer has already dropped is
// harmless.
void Connection::close() {
    boost::system::error_code ignored;
    stream_.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
}

}  // namespace orvo::email::imap
