// Runs a check in a child of its own where a folder is mounted read-only, so that even root is refused there.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace orvo::test {

namespace detail {

inline bool write_whole_file(char const* path, std::string const& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

}  // namespace detail

// What `check` answers (its exit code) with `folder` made read-only in a mount namespace of a child's own, where
// root too is refused; none when this system lets no process make such a namespace.
template <class Check>
std::optional<int> in_read_only_mount(std::filesystem::path const& folder, Check check) {
    constexpr int cannot_isolate = 255;
    auto uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
    pid_t child = ::fork();
    if (child == 0) {
        // A user namespace of its own lets a process that is not root mount too.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !detail::write_whole_file("/proc/self/setgroups", "deny") ||
            !detail::write_whole_file("/proc/self/uid_map", "0 " + uid + " 1") ||
            !detail::write_whole_file("/proc/self/gid_map", "0 " + gid + " 1") ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            ::_exit(cannot_isolate);
        ::_exit(check());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == cannot_isolate)
        return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace orvo::test
