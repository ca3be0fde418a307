/*
 * Reads a pipe in chunks and cuts it into lines without letting one line grow memory past the
 * caller's limit. `fill_buf` lends out the buffered bytes and `consume` marks them used; bytes
 * behind a line feed stay buffered for the next `read_bounded_line`, so all reads of a pipe must
 * go through the same reader.
 */
#include "lab/research/worker/stream.h"

#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/unicode.h"

namespace orvo::lab::worker {

namespace asio = boost::asio;

namespace {
// What a line buffer keeps after it held an over-long line.
constexpr std::size_t shrunk_capacity = 65536;
}  // namespace

// Takes over `fd` and closes it at the end. `buffer_size` must not be zero: an empty read would
// look like the end of the stream.
PipeReader::PipeReader(asio::any_io_executor ex, int fd, std::size_t buffer_size) : pipe_(ex, fd), buffer_(buffer_size) {}

// The view points into the buffer and holds only until the next refill.
asio::awaitable<Result<std::string_view>> PipeReader::fill_buf() {
    if (begin_ == end_) {
        begin_ = end_ = 0;
        auto [ec, n] = co_await pipe_.async_read_some(asio::buffer(buffer_), asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::eof) co_return std::string_view();
        if (ec) co_return AppError::io(std::error_code(ec.value(), std::generic_category()));
        end_ = n;
    }
    co_return std::string_view(buffer_.data() + begin_, end_ - begin_);
}

asio::awaitable<Result<LineRead>> read_bounded_line(PipeReader& reader, std::string& line, std::size_t limit) {
    line.clear();
    std::size_t length = 0;
    for (;;) {
        auto filled = co_await reader.fill_buf();
        if (!filled) co_return std::move(filled).release_error();
        auto chunk = *filled;
        if (chunk.empty()) {
            // A last line without a line feed is still delivered; the call after it reports the
            // end.
            if (length == 0) co_return LineRead{LineRead::Kind::End, 0};
            co_return LineRead{length <= limit ? LineRead::Kind::Line : LineRead::Kind::TooLong, length};
        }
        auto feed = static_cast<char const*>(std::memchr(chunk.data(), '\n', chunk.size()));
        auto piece = feed ? static_cast<std::size_t>(feed - chunk.data()) + 1 : chunk.size();
        if (length + piece <= limit) {
            line.append(chunk.data(), piece);
        } else if (length <= limit) {
            // Runs once, when the limit is first crossed. With a limit of 10 and two pieces of 8,
            // the first is kept, the second makes 16 and clears the line; later pieces are only
            // counted.
            line.clear();
            if (line.capacity() > shrunk_capacity) {
                line.shrink_to_fit();
                line.reserve(shrunk_capacity);
            }
        }
        length += piece;
        // Only after the append, since `chunk` points into the reader's buffer.
        reader.consume(piece);
        if (feed) co_return LineRead{length <= limit ? LineRead::Kind::Line : LineRead::Kind::TooLong, length};
    }
}

asio::awaitable<void> pause(std::chrono::milliseconds how_long) {
    asio::steady_timer timer(co_await asio::this_coro::executor, how_long);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The result is valid only while the storage behind `bytes` and `repaired` stays unchanged.
// Trimming also removes the line feed that `read_bounded_line` keeps.
std::string_view decode_line(std::string_view bytes, std::string& repaired) {
    if (unicode::is_valid_utf8(bytes)) return unicode::trim_view(bytes);
    repaired = unicode::to_utf8_lossy(bytes);
    return unicode::trim_view(repaired);
}

}  // namespace orvo::lab::worker
