// A research worker's output pipe as the lab reads it: bounded lines through a small buffer (the first
// byte sets its size and the line limit, so lines cross refills and pass the limit), each decoded and
// parsed as the exchange does.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "common/json_parse.h"
#include "core/async/spawn.h"
#include "lab/research/worker/stream.h"

namespace asio = boost::asio;
namespace worker = orvo::lab::worker;

namespace {

asio::awaitable<void> read_all(worker::PipeReader& reader, std::size_t limit, std::size_t size) {
    std::string line;
    std::string repaired;
    std::size_t total = 0;
    for (;;) {
        auto read = co_await worker::read_bounded_line(reader, line, limit);
        if (!read) co_return;
        if (read->kind == worker::LineRead::Kind::End) break;
        total += read->length;
        if (read->kind == worker::LineRead::Kind::TooLong) {
            if (read->length <= limit) __builtin_trap();
            continue;
        }
        if (line.size() != read->length || line.size() > limit) __builtin_trap();
        auto value = orvo::json_parse::parse_or_discard(worker::decode_line(line, repaired));
        if (value.is_object()) (void)value.find("id");
    }
    if (total != size) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    // The pipe holds the whole input before it is read.
    if (size == 0 || size > (1 << 20)) return 0;
    std::size_t buffer_size = std::size_t(data[0] % 64) + 1;
    std::size_t limit = std::size_t(data[0]) * 4;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    if (auto capacity = ::fcntl(fds[1], F_GETPIPE_SZ); capacity < 0 || std::size_t(capacity) < size) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    for (std::size_t off = 0; off < size;) {
        auto n = ::write(fds[1], data + off, size - off);
        if (n <= 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return 0;
        }
        off += std::size_t(n);
    }
    ::close(fds[1]);
    asio::io_context io;
    worker::PipeReader reader(io.get_executor(), fds[0], buffer_size);
    orvo::core::async::spawn(io.get_executor(), read_all(reader, limit, size), "fuzz read_all");
    io.run();
    return 0;
}
