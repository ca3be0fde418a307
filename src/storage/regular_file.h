// Stored files are opened only when a regular file stands at their path: a FIFO, socket, device or folder
// in a file's place is refused with an error naming the file and what was found, and never blocks the
// caller (the open itself does not wait for a FIFO's other end).
#pragma once

#include <filesystem>
#include <string>

#include <sys/types.h>

#include "common/result.h"

namespace orvo::storage {

// An owned file descriptor, closed when it goes.
class FileHandle {
public:
    explicit FileHandle(int fd = -1) : fd_(fd) {}
    ~FileHandle() { close(); }
    FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(FileHandle const&) = delete;
    FileHandle& operator=(FileHandle const&) = delete;

    int get() const { return fd_; }
    // Gives the descriptor up to the caller, who closes it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // 0, or the errno of a failed close.
    int close();

private:
    int fd_;
};

// What a file type is called in errors: "a FIFO", "a socket", "a folder", "a device", "a regular file".
std::string file_kind_words(mode_t mode);

// Opens `path` with `flags` (O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, …; O_CLOEXEC is added) and `mode` for a
// file it creates. Anything but a regular file is an Io error "{path} is a FIFO" (os_error EISDIR for a
// folder, EINVAL for the rest); other failures are the plain errno error (ENOENT for a missing file).
Result<FileHandle> open_regular(std::filesystem::path const& path, int flags, mode_t mode = 0600);

}  // namespace orvo::storage
