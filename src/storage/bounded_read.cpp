#include "storage/bounded_read.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "storage/regular_file.h"

namespace orvo::storage {
namespace {

// EFBIG tells the refusal apart: no read of a regular file answers it.
constexpr int over_bound_code = EFBIG;

AppError too_large(std::filesystem::path const& path, std::uint64_t size, std::uint64_t bound) {
    return AppError::io(over_bound_code,
                        fmt::format("{} is {} bytes, more than the {} bytes it may hold; it was not read",
                                    path.string(), size, bound));
}

// Reads from `offset` up to `most` bytes, `expected` of them taken from the file's size; a file that grew
// since is cut at `most`, and `more` tells whether bytes were left.
Result<std::string> read_from(int fd, std::uint64_t offset, std::uint64_t expected, std::uint64_t most, bool& more) {
    std::string out;
    out.reserve(static_cast<std::size_t>(std::min(expected, most)));
    char buffer[65536];
    more = false;
    for (;;) {
        std::uint64_t room = most - out.size();
        std::size_t want = room < sizeof buffer ? static_cast<std::size_t>(room) + 1 : sizeof buffer;
        ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(offset + out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io(errno);
        }
        if (n == 0) break;
        auto got = static_cast<std::uint64_t>(n);
        if (got > room) {
            out.append(buffer, static_cast<std::size_t>(room));
            more = true;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

Result<std::uint64_t> size_of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return AppError::io(errno);
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

Result<std::string> read_bounded(std::filesystem::path const& path, std::uint64_t bound) {
    auto file = TRY(open_regular(path, O_RDONLY));
    auto size = TRY(size_of(file.get()));
    if (size > bound) return too_large(path, size, bound);
    bool more = false;
    auto bytes = TRY(read_from(file.get(), 0, size, bound, more));
    if (more) return too_large(path, bound + 1, bound);
    return bytes;
}

bool over_bound(AppError const& error) {
    return error.kind() == AppError::Kind::Io && error.os_error() == over_bound_code;
}

Result<Tail> read_tail(std::filesystem::path const& path, std::uint64_t window) {
    auto file = TRY(open_regular(path, O_RDONLY));
    auto size = TRY(size_of(file.get()));
    std::uint64_t start = size > window ? size - window : 0;
    bool more = false;
    Tail tail;
    tail.bytes = TRY(read_from(file.get(), start, size - start, window, more));
    tail.whole = start == 0 && !more;
    if (start > 0) {
        // The byte before the window says whether its first line starts whole.
        char before = 0;
        bool line_starts = ::pread(file.get(), &before, 1, static_cast<off_t>(start - 1)) == 1 && before == '\n';
        if (!line_starts) {
            auto feed = tail.bytes.find('\n');
            tail.bytes.erase(0, feed == std::string::npos ? tail.bytes.size() : feed + 1);
        }
    }
    return tail;
}

}  // namespace orvo::storage
