/*
 * Opens a path and hands out its descriptor in an owning handle only if it is a regular file. The
 * kind is checked on the opened descriptor, so swapping the path afterwards can't change the
 * answer.
 */
#include "storage/regular_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::storage {
namespace {

// A folder gives EISDIR, anything else EINVAL, such as a FIFO with the text "<path> is a FIFO".
AppError refused(std::filesystem::path const& path, mode_t mode) {
    int code = S_ISDIR(mode) ? EISDIR : EINVAL;
    return AppError::io(code, path.string() + " is " + file_kind_words(mode));
}

}  // namespace

// Closes its own descriptor first, then empties the source, so that each descriptor is closed
// once.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

int FileHandle::close() {
    if (fd_ < 0)
        return 0;
    int rc = ::close(fd_);
    // Forgotten even when the close failed: the number may already belong to another file, so it
    // must not be closed again.
    fd_ = -1;
    return rc == 0 ? 0 : errno;
}

std::string file_kind_words(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

Result<FileHandle> open_regular(std::filesystem::path const& path, int flags, mode_t mode) {
    // Without blocking: opening a FIFO for writing would otherwise wait for a reader, for reading for a writer.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) {
        // Saved because the stat below can overwrite errno.
        int error = errno;
        if (error == ENXIO || error == EISDIR) {  // a FIFO with no reader, a folder opened for writing
            struct stat info {};
            if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
                return refused(path, info.st_mode);
        }
        return AppError::io(error);
    }
    // From here on every return closes the descriptor.
    FileHandle owned(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return AppError::io(errno);
    if (!S_ISREG(info.st_mode))
        return refused(path, info.st_mode);
    // Non-blocking mode was for the open alone and is taken off unless the caller asked for it.
    if ((flags & O_NONBLOCK) == 0)
        if (int now = ::fcntl(fd, F_GETFL); now >= 0)
            ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    return owned;
}

}  // namespace orvo::storage
