// Reading a child's output pipe on the asynchronous runtime: a buffered byte reader and the bounded line read
// that every reader of lab child output shares.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "common/result.h"

namespace orvo::lab::worker {

// A pipe end read through a buffer of fixed size.
class PipeReader {
public:
    PipeReader(boost::asio::any_io_executor ex, int fd, std::size_t buffer_size);
    // The buffered bytes, refilled when empty; empty at the end of the stream.
    boost::asio::awaitable<Result<std::string_view>> fill_buf();
    void consume(std::size_t n) { begin_ += n; }
    boost::asio::posix::stream_descriptor& descriptor() { return pipe_; }

private:
    boost::asio::posix::stream_descriptor pipe_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The outcome of one bounded line read: the line's length in bytes with its line feed, a too long line's
// length (its bytes were dropped), or the end of the stream with nothing read.
struct LineRead {
    enum class Kind { Line, TooLong, End } kind = Kind::End;
    std::size_t length = 0;
};

// Reads up to and including the next line feed (or to the end of the stream) into `line`. A line longer than
// `limit` is read to its end but not kept; the buffer then shrinks back to 64 KiB.
boost::asio::awaitable<Result<LineRead>> read_bounded_line(PipeReader& reader, std::string& line, std::size_t limit);

// Sleeps without holding a thread.
boost::asio::awaitable<void> pause(std::chrono::milliseconds how_long);

// A line decoded and trimmed: a view of `bytes`, or of `repaired` when invalid UTF-8 in it had to be
// replaced, so a well-formed line is never copied.
std::string_view decode_line(std::string_view bytes, std::string& repaired);

}  // namespace orvo::lab::worker
