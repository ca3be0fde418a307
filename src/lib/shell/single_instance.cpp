#include "lib/shell/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "lib/json_parse.h"
#include "lib/log.h"
#include "storage/paths.h"

namespace orvo::lib::shell {
namespace {

constexpr auto target = "mivor_lib";

Result<sockaddr_un> socket_address(std::filesystem::path const& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    auto text = path.string();
    if (text.size() >= sizeof(addr.sun_path))
        return AppError::io_text("single-instance socket path is too long: " + text);
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads up to the first line feed; the socket carries a receive time limit.
std::optional<std::string> read_line(int fd) {
    std::string line;
    char buffer[4096];
    while (line.size() <= hand_over_max_bytes) {
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(n));
        if (auto end = line.find('\n'); end != std::string::npos)
            return line.substr(0, end);
    }
    return std::nullopt;
}

void set_receive_limit(int fd, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

std::filesystem::path SingleInstance::default_folder() {
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return runtime;
    if (char const* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        return std::filesystem::path(cache) / "app.orvo.desktop" / "run";
    char const* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".cache" / "app.orvo.desktop" / "run";
}

SingleInstance::SingleInstance(Role role, int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : role_(role), lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(std::filesystem::path const& folder,
                                                                std::string const& name) {
    TRY(storage::create_private_folders(folder));
    auto lock_path = folder / (name + ".lock");
    auto socket_path = folder / (name + ".sock");
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0)
        return AppError::io(errno);
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        if (err != EWOULDBLOCK) {
            ::close(lock_fd);
            return AppError::io(err);
        }
        return std::unique_ptr<SingleInstance>(new SingleInstance(Role::Secondary, lock_fd, -1, socket_path));
    }
    // We hold the lock, so a socket file left there belongs to an instance that is gone.
    ::unlink(socket_path.c_str());
    auto addr = TRY(socket_address(socket_path));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        int err = errno;
        ::close(lock_fd);
        return AppError::io(err);
    }
    auto old_mask = ::umask(0077);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old_mask);
    if (bound != 0 || ::listen(fd, 8) != 0) {
        int err = errno;
        ::close(fd);
        ::close(lock_fd);
        return AppError::io(err);
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(Role::Primary, lock_fd, fd, socket_path));
}

Result<void> SingleInstance::hand_over(HandOver const& message, std::chrono::milliseconds limit) const {
    auto addr = TRY(socket_address(socket_path_));
    auto deadline = std::chrono::steady_clock::now() + limit;
    nlohmann::json doc = {{"args", message.args}, {"cwd", message.cwd}};
    auto line = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    int last_error = 0;
    // The running instance may hold the lock a moment before its socket listens, so connecting is retried.
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return AppError::io(errno);
        if (::connect(fd, reinterpret_cast<sockaddr const*>(&addr), sizeof addr) == 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            set_receive_limit(fd, std::max(left, std::chrono::milliseconds(1)));
            bool sent = write_all(fd, line);
            auto answer = sent ? read_line(fd) : std::nullopt;
            int err = errno;
            ::close(fd);
            if (answer && *answer == "ok")
                return ok();
            return AppError::io_text(fmt::format("the running instance did not answer within {} ms (os error {})",
                                                 limit.count(), err));
        }
        last_error = errno;
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return AppError::io_text(
        fmt::format("could not reach the running instance within {} ms (os error {})", limit.count(), last_error));
}

std::optional<HandOver> SingleInstance::accept_one() const {
    if (listen_fd_ < 0)
        return std::nullopt;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
        log::warn(target, "single instance: refused a hand-over from another user (uid {})", peer.uid);
        return std::nullopt;
    }
    set_receive_limit(fd, std::chrono::milliseconds(2000));
    auto line = read_line(fd);
    if (!line)
        return std::nullopt;
    auto doc = json_parse::parse_or_discard(*line);
    if (!doc.is_object() || !doc.contains("args") || !doc["args"].is_array())
        return std::nullopt;
    HandOver message;
    for (auto const& arg : doc["args"])
        if (arg.is_string())
            message.args.push_back(arg.get<std::string>());
    if (auto cwd = doc.find("cwd"); cwd != doc.end() && cwd->is_string())
        message.cwd = cwd->get<std::string>();
    write_all(fd, "ok\n");
    return message;
}

}  // namespace orvo::lib::shell
