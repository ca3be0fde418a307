#include "lib/shell/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/json_parse.h"
#include "common/log.h"
#include "common/sha256.h"
#include "storage/paths.h"
#include "storage/regular_file.h"

namespace orvo::lib::shell {
namespace {

constexpr auto instance_log_target = "mivor_lib";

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

// {"args": [...], "cwd": "..."}; the arguments that are not strings are left out.
std::optional<HandOver> read_hand_over(std::string_view line) {
    auto doc = json_parse::parse_or_discard(line);
    if (!doc.is_object() || !doc.contains("args") || !doc["args"].is_array())
        return std::nullopt;
    HandOver message;
    for (auto const& arg : doc["args"])
        if (arg.is_string())
            message.args.push_back(arg.get<std::string>());
    if (auto cwd = doc.find("cwd"); cwd != doc.end() && cwd->is_string())
        message.cwd = cwd->get<std::string>();
    return message;
}

void set_receive_limit(int fd, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The lock file holds the socket path of the instance that holds the lock, one line.
void record_socket(int lock_fd, std::filesystem::path const& socket_path) {
    auto line = socket_path.string() + "\n";
    if (::ftruncate(lock_fd, 0) == 0)
        (void)!::pwrite(lock_fd, line.data(), line.size(), 0);
}

// What the lock file says of the running instance's socket: its path, none (an empty line: it does not listen),
// or nothing yet (the instance took the lock a moment ago and has not written it).
struct RecordedSocket {
    std::optional<std::filesystem::path> path;
    bool none = false;
};

RecordedSocket recorded_socket(int lock_fd) {
    char buffer[512];
    auto n = ::pread(lock_fd, buffer, sizeof buffer, 0);
    if (n <= 0)
        return {};
    std::string_view text(buffer, static_cast<std::size_t>(n));
    auto end = text.find('\n');
    if (end == 0)
        return {.none = true};
    if (end == std::string_view::npos || text.front() != '/')
        return {};
    return {.path = std::filesystem::path(std::string(text.substr(0, end)))};
}

// A lock file opened and tried; `held` when another start has it.
struct TakenLock {
    int fd = -1;
    bool held = false;
    bool writable = true;
};

bool refused_by_folder(int err) { return err == EACCES || err == EROFS || err == EPERM; }

// Opens the lock at `path` in `folder` (created private when missing, refused when it is not ours as `reuse`
// says) and tries it. A lock file the folder lets us read but not write is still taken, through a read-only
// descriptor.
Result<TakenLock> try_lock(std::filesystem::path const& folder, std::filesystem::path const& path,
                           storage::FolderReuse reuse) {
    auto cannot_open = [&](AppError const& error) {
        return AppError::io_text(fmt::format("cannot open the instance lock {}: {}", path.string(), error.text()));
    };
    if (auto made = storage::create_private_folders(folder, reuse); !made)
        return cannot_open(made.error());
    TakenLock lock;
    auto opened = storage::open_regular(path, O_RDWR | O_CREAT | O_NOFOLLOW);
    if (!opened && refused_by_folder(opened.error().os_error())) {
        if (auto read_only = storage::open_regular(path, O_RDONLY | O_NOFOLLOW)) {
            lock.fd = read_only->release();
            lock.writable = false;
        }
    }
    if (lock.fd < 0) {
        if (!opened) return cannot_open(opened.error());
        lock.fd = opened->release();
    }
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        if (err != EWOULDBLOCK) {
            ::close(lock.fd);
            return AppError::io_text(fmt::format("cannot take the instance lock {}: {}", path.string(), std::strerror(err)));
        }
        lock.held = true;
    }
    return lock;
}

// The runtime folder's lock for one data folder: its name carries a digest of the data folder's path.
std::string runtime_lock_name(std::filesystem::path const& data_folder, std::string const& name) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(data_folder, ec);
    auto key = sha256_hex((ec ? data_folder : absolute).lexically_normal().string()).substr(0, 16);
    return fmt::format("{}.{}.lock", name, key);
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::secondary(int lock_fd, std::filesystem::path socket_path) {
    // The running instance wrote where its socket is: a start with another runtime folder still finds it.
    auto recorded = recorded_socket(lock_fd);
    if (recorded.path)
        socket_path = *recorded.path;
    auto made = std::unique_ptr<SingleInstance>(new SingleInstance(Role::Secondary, lock_fd, -1, socket_path));
    // The arguments go only to a socket in a folder of our own that nobody else may change; the running
    // instance made none when it refused that folder itself.
    if (auto folder = storage::check_folder_owner(socket_path.parent_path(), storage::FolderReuse::OwnerOnly); !folder)
        made->unreachable_ = folder.error().text();
    else if (recorded.none)
        made->unreachable_ = "it listens for no later start (its log says why)";
    return made;
}

std::filesystem::path SingleInstance::default_folder() {
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return runtime;
    if (char const* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        return std::filesystem::path(cache) / "app.orvo.desktop" / "run";
    if (char const* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".cache" / "app.orvo.desktop" / "run";
    if (auto* account = ::getpwuid(::getuid()); account && account->pw_dir && *account->pw_dir == '/')
        return std::filesystem::path(account->pw_dir) / ".cache" / "app.orvo.desktop" / "run";
    // One folder per account right in /tmp, not below a folder there that any account could have made
    // first; acquire() refuses it when another account holds the name.
    return std::filesystem::path("/tmp") / fmt::format("orvo-{}", ::getuid());
}

SingleInstance::SingleInstance(Role role, int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : role_(role), lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

void SingleInstance::close_socket() {
    stop_serving();
    if (listen_fd_ < 0) return;
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_path_.c_str());
}

SingleInstance::~SingleInstance() {
    close_socket();
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
    if (runtime_lock_fd_ >= 0)
        ::close(runtime_lock_fd_);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(std::filesystem::path const& folder,
                                                                std::string const& name) {
    return acquire(folder, name, folder);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(std::filesystem::path const& lock_folder,
                                                                std::string const& name,
                                                                std::filesystem::path const& socket_folder) {
    // The socket's folder is the owner's alone: whoever may write there could put a socket of theirs in
    // place of ours and be handed the next start's arguments.
    auto same_folder = socket_folder.empty() || socket_folder == lock_folder;
    auto lock_path = lock_folder / (name + ".lock");
    auto socket_path = socket_folder / (name + ".sock");
    auto lock_reuse = same_folder ? storage::FolderReuse::OwnerOnly : storage::FolderReuse::NotShared;
    // A folder of another account, or one open to them, is refused outright: a lock there proves nothing.
    if (std::error_code ec; std::filesystem::is_directory(lock_folder, ec))
        TRY(storage::check_folder_owner(lock_folder, lock_reuse));
    auto beside_data = try_lock(lock_folder, lock_path, lock_reuse);
    if (beside_data && beside_data->held)
        return secondary(beside_data->fd, socket_path);
    // A second lock in the runtime folder, named after the data folder, keeps later starts out when the data
    // folder allows no lock of its own (read-only, not ours) and when it begins to allow one.
    std::optional<Result<TakenLock>> in_runtime;
    if (!same_folder)
        in_runtime = try_lock(socket_folder, socket_folder / runtime_lock_name(lock_folder, name),
                              storage::FolderReuse::NotShared);
    if (in_runtime && *in_runtime && (*in_runtime)->held) {
        if (beside_data) ::close(beside_data->fd);
        return secondary((*in_runtime)->fd, socket_path);
    }
    if (!beside_data && !(in_runtime && *in_runtime)) {
        auto why = beside_data.error().text();
        if (in_runtime) why += "; " + in_runtime->error().text();
        return AppError::io_text(why + "; later starts are not kept out");
    }
    int lock_fd = beside_data ? beside_data->fd : -1;
    int runtime_lock_fd = in_runtime && *in_runtime ? (*in_runtime)->fd : -1;
    Result<void> socket_folder_ok = ok();
    if (!same_folder)
        socket_folder_ok = storage::create_private_folders(socket_folder, storage::FolderReuse::OwnerOnly);
    // A later start must not be sent to a socket in a folder that is not ours, nor to one named before.
    auto recorded = socket_folder_ok ? socket_path : std::filesystem::path{};
    if (beside_data && beside_data->writable) record_socket(lock_fd, recorded);
    if (runtime_lock_fd >= 0 && (*in_runtime)->writable) record_socket(runtime_lock_fd, recorded);
    // From here on this start is the running instance: the lock decides, whatever becomes of the socket.
    auto primary = [&](int fd) {
        auto made = std::unique_ptr<SingleInstance>(new SingleInstance(Role::Primary, lock_fd, fd, socket_path));
        made->runtime_lock_fd_ = runtime_lock_fd;
        if (!beside_data)
            made->lock_error_ = fmt::format("{}; only starts with this runtime folder are kept out",
                                            beside_data.error().text());
        return made;
    };
    auto without_socket = [&](std::string why) {
        auto made = primary(-1);
        made->listen_error_ = fmt::format("later starts cannot hand over to this one: {}", why);
        return made;
    };
    if (!socket_folder_ok) {
        auto made = without_socket(socket_folder_ok.error().text());
        made->refused_folder_ = socket_folder_ok.error().text();
        return made;
    }
    // We hold the lock, so a socket file left there belongs to an instance that is gone.
    ::unlink(socket_path.c_str());
    auto addr = socket_address(socket_path);
    if (!addr)
        return without_socket(addr.error().text());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return without_socket(fmt::format("cannot make a socket: {}", std::strerror(errno)));
    auto old_mask = ::umask(0077);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr);
    ::umask(old_mask);
    if (bound != 0 || ::listen(fd, 8) != 0) {
        int err = errno;
        ::close(fd);
        struct stat info{};
        if (::lstat(socket_path.c_str(), &info) == 0 && !S_ISSOCK(info.st_mode))
            return without_socket(fmt::format("{} is taken by a {} that is not ours to remove",
                                              socket_path.string(), S_ISDIR(info.st_mode) ? "folder" : "file"));
        return without_socket(fmt::format("cannot listen on {}: {}", socket_path.string(), std::strerror(err)));
    }
    return primary(fd);
}

Result<void> SingleInstance::hand_over(HandOver const& message, std::chrono::milliseconds limit) const {
    auto addr = TRY(socket_address(socket_path_));
    auto deadline = std::chrono::steady_clock::now() + limit;
    nlohmann::json doc = {{"args", message.args}, {"cwd", message.cwd}};
    auto line = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    int last_error = 0;
    if (unreachable_)
        return AppError::io_text(fmt::format("the running instance cannot be reached: {}", *unreachable_));
    // A folder there is never removed, so the running instance cannot listen: no point in waiting for it.
    if (struct stat info{}; ::lstat(socket_path_.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return AppError::io_text(fmt::format("the running instance cannot be reached: {} is a folder",
                                             socket_path_.string()));
    // The running instance may hold the lock a moment before its socket listens, so connecting is retried.
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return AppError::io(errno);
        if (::connect(fd, reinterpret_cast<sockaddr const*>(&addr), sizeof addr) == 0) {
            // The arguments and working folder go to our own account's instance only.
            ucred peer{};
            socklen_t peer_size = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer.uid != ::getuid()) {
                ::close(fd);
                return AppError::io_text(fmt::format(
                    "{} is served by another account (uid {}), so nothing was handed over to it",
                    socket_path_.string(), peer.uid));
            }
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
        // No socket there, or a stale one, in a folder that takes no writes: the running instance can never
        // listen at it, so there is nothing to wait for.
        if ((last_error == ENOENT || last_error == ECONNREFUSED) && ::access(socket_path_.parent_path().c_str(), W_OK) != 0)
            return AppError::io_text(fmt::format(
                "the running instance cannot be reached: nothing listens at {} and its folder cannot be written ({})",
                socket_path_.string(), std::strerror(errno)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return AppError::io_text(
        fmt::format("could not reach the running instance within {} ms (os error {})", limit.count(), last_error));
}

void SingleInstance::serve(std::function<void(HandOver)> handle, std::chrono::milliseconds read_limit) {
    if (listen_fd_ < 0 || server_.joinable())
        return;
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        log::warn(instance_log_target, "single instance: cannot serve hand-overs: {}", std::strerror(errno));
        return;
    }
    server_ = std::thread([this, handle = std::move(handle), read_limit] {
        pthread_setname_np(pthread_self(), "hand-over");
        serve_loop(handle, read_limit);
    });
}

void SingleInstance::stop_serving() {
    if (!server_.joinable())
        return;
    std::uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {}
    server_.join();
    ::close(wake_fd_);
    wake_fd_ = -1;
}

void SingleInstance::serve_loop(std::function<void(HandOver)> const& handle, std::chrono::milliseconds read_limit) const {
    using Steady = std::chrono::steady_clock;
    struct Waiting {
        int fd;
        Steady::time_point deadline;
        std::string bytes;
    };
    std::deque<Waiting> waiting;  // oldest first
    // A flood of peers of other users is one record a minute with its count, not a line each.
    log::RunOfRecords refusals(log::Level::Warn, instance_log_target);
    auto close_at = [&](std::size_t i) {
        ::close(waiting[i].fd);
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
    };
    // After a failed accept (out of descriptors, say) the listener rests a moment; the failure is logged once.
    Steady::time_point accept_again{};
    bool accept_failing = false;
    for (;;) {
        auto now = Steady::now();
        std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}};
        bool listening = now >= accept_again;
        if (listening)
            fds.push_back({listen_fd_, POLLIN, 0});
        auto first_peer = fds.size();
        auto wake_at = listening ? Steady::time_point::max() : accept_again;
        for (auto const& w : waiting) {
            fds.push_back({w.fd, POLLIN, 0});
            wake_at = std::min(wake_at, w.deadline);
        }
        int timeout = -1;
        if (wake_at != Steady::time_point::max())
            timeout = static_cast<int>(
                std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count()));
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            log::warn(instance_log_target, "single instance: hand-over serving stopped: {}", std::strerror(errno));
            break;
        }
        if (fds[0].revents)
            break;

        // Peers first, from the back so that positions stay valid while closing.
        now = Steady::now();
        for (std::size_t i = waiting.size(); i-- > 0;) {
            auto& w = waiting[i];
            if (fds[first_peer + i].revents) {
                char buffer[4096];
                auto n = ::recv(w.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (n <= 0) {
                    close_at(i);
                    continue;
                }
                w.bytes.append(buffer, static_cast<std::size_t>(n));
                if (auto end = w.bytes.find('\n'); end != std::string::npos) {
                    // Acknowledged once handed on, so that a second start that saw "ok" was heard.
                    if (auto message = read_hand_over(std::string_view(w.bytes).substr(0, end))) {
                        handle(std::move(*message));
                        write_all(w.fd, "ok\n");
                    }
                    close_at(i);
                    continue;
                }
                if (w.bytes.size() > hand_over_max_bytes) {
                    close_at(i);
                    continue;
                }
            }
            if (now >= w.deadline)
                close_at(i);
        }

        if (!listening || !(fds[1].revents & POLLIN))
            continue;
        for (;;) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    if (!accept_failing)
                        log::warn(instance_log_target, "single instance: accepting a hand-over failed: {}", std::strerror(errno));
                    accept_failing = true;
                    accept_again = Steady::now() + std::chrono::milliseconds(200);
                }
                break;
            }
            accept_failing = false;
            ucred peer{};
            socklen_t len = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
                refusals.record(fmt::format("single instance: refused a hand-over from another user (uid {})", peer.uid));
                ::close(fd);
                continue;
            }
            if (waiting.size() >= hand_over_max_waiting)
                close_at(0);
            waiting.push_back({fd, Steady::now() + read_limit, {}});
        }
    }
    for (auto const& w : waiting)
        ::close(w.fd);
}

}  // namespace orvo::lib::shell
