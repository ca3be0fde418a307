/*
 * Forks a child that moves itself into new user and mount namespaces, runs a callback there and
 * sends the resulting string back through a pipe. The parent reads to the end of the pipe, then
 * reaps the child and turns its exit status into the answer, a fixed text or nothing. The
 * read-only variant is built on top: it mounts inside the child, runs an integer check and passes
 * the number through the same pipe as decimal text.
 */
#include "support/mount_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvo::test {
namespace {

constexpr int cannot_isolate = 255;

bool write_whole_file(char const* path, std::string const& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

}  // namespace

std::optional<std::string> in_mount_namespace(std::function<std::string()> const& body) {
    // Read before the fork, since after `unshare` the child sees the overflow ids until its maps
    // are written.
    auto uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // A user namespace of its own lets a process that is not root mount too.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_whole_file("/proc/self/setgroups", "deny") ||
            !write_whole_file("/proc/self/uid_map", "0 " + uid + " 1") ||
            !write_whole_file("/proc/self/gid_map", "0 " + gid + " 1") ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(cannot_isolate);
        auto answer = body();
        for (std::size_t at = 0; at < answer.size();) {
            auto n = ::write(pipe_fds[1], answer.data() + at, answer.size() - at);
            if (n <= 0) ::_exit(1);
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string answer;
    char buffer[4096];
    // Reading has to come before `waitpid`: an answer larger than the pipe holds would leave the
    // child blocked in `write` while the parent waited for its exit.
    for (ssize_t n; child > 0 && (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return std::nullopt;
    if (WIFEXITED(status) && WEXITSTATUS(status) == cannot_isolate) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended abnormally";
    return answer;
}

bool make_read_only(std::filesystem::path const& folder) {
    // The bind makes the folder a mount point of its own, which the remount needs in order to
    // change its flags.
    return ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

bool make_writable_again(std::filesystem::path const& folder) { return ::umount2(folder.c_str(), 0) == 0; }

std::optional<int> in_read_only_mount(std::filesystem::path const& folder, std::function<int()> const& check) {
    auto answer = in_mount_namespace([&]() -> std::string {
        if (!make_read_only(folder)) return "no read-only mount";
        return std::to_string(check());
    });
    if (!answer || *answer == "no read-only mount") return std::nullopt;
    // "12" becomes 12; a negative result or "child ended abnormally" holds other characters and
    // becomes -1.
    bool number = !answer->empty() && answer->find_first_not_of("0123456789") == std::string::npos;
    return number ? std::stoi(*answer) : -1;
}

}  // namespace orvo::test
