// One running instance per data folder: a lock file beside the data, a second one for that data folder in
// the runtime folder, plus a Unix socket in the runtime folder. The lock beside the data decides which start
// runs, whatever runtime folder a start was given; the runtime folder's lock holds where the data folder
// allows no lock file. A later start hands its arguments and working folder to the running one over the
// socket (whose path the lock files hold), and the peer check admits only the same user. The socket is
// served on a thread of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"

namespace orvo::lib::shell {

struct HandOver {
    std::vector<std::string> args;
    std::string cwd;
};

inline constexpr std::chrono::milliseconds hand_over_limit{10'000};       // how long a second start tries
inline constexpr std::chrono::milliseconds hand_over_read_limit{1'000};   // a connection's time to send its message
inline constexpr std::size_t hand_over_max_bytes = 256 * 1024;            // far above any real command line
inline constexpr std::size_t hand_over_max_waiting = 16;                  // connections read at once; the oldest goes

class SingleInstance {
public:
    enum class Role { Primary, Secondary };

    // Takes the lock in `folder` (created private when missing; an existing one must be the account's). The
    // holder is the primary even when its socket cannot listen; `listen_error()` then tells why later starts
    // cannot hand over. A later start hands over only to a socket served by its own account.
    static Result<std::unique_ptr<SingleInstance>> acquire(std::filesystem::path const& folder, std::string const& name);
    // The lock in `lock_folder`, the socket in `socket_folder`; a later start reads the running instance's
    // socket path from the lock file, so it reaches it from any runtime folder. When `socket_folder` is
    // another folder, a lock there named after `lock_folder` is taken as well: either one found held makes
    // this start the second; only when neither can be taken is it an error (which says so).
    static Result<std::unique_ptr<SingleInstance>> acquire(std::filesystem::path const& lock_folder,
                                                           std::string const& name,
                                                           std::filesystem::path const& socket_folder);
    // $XDG_RUNTIME_DIR, else a private folder under the cache folder (of $XDG_CACHE_HOME, $HOME or the
    // account's home), else /tmp/orvo-<uid>. The socket's folder must be the account's own and closed to
    // everyone else, or the socket is not made.
    static std::filesystem::path default_folder();
    ~SingleInstance();
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;

    Role role() const { return role_; }
    // Primary only: why the socket does not listen; none when it does.
    std::optional<std::string> const& listen_error() const { return listen_error_; }
    // Primary only: why the lock beside the data was not taken (the runtime folder's one holds instead).
    std::optional<std::string> const& lock_error() const { return lock_error_; }
    // Primary only: why the socket's folder was refused (another account's, open to others, reached through
    // another account's link); `listen_error()` says it too.
    std::optional<std::string> const& refused_folder() const { return refused_folder_; }

    // Secondary: sends the hand-over and waits for the running instance's acknowledgement. It fails at once,
    // saying why, when the running instance has no socket or the socket's folder is refused.
    Result<void> hand_over(HandOver const& message, std::chrono::milliseconds limit = hand_over_limit) const;

    // Primary: reads hand-overs on a thread of its own and calls `handle` there with each well-formed one
    // from the same user. Silent or slow peers are closed after `read_limit`. Nothing when not listening.
    void serve(std::function<void(HandOver)> handle, std::chrono::milliseconds read_limit = hand_over_read_limit);
    // Ends serving and joins the thread; `handle` is not called after it returns.
    void stop_serving();
    // Primary: ends serving, closes the socket and removes its file, as the destructor does, for an exit that
    // does not reach it (the display gone). Once; later calls do nothing.
    void close_socket();

private:
    SingleInstance(Role role, int lock_fd, int listen_fd, std::filesystem::path socket_path);
    // The later start that found `lock_fd` held; it reaches the socket path that lock file names.
    static std::unique_ptr<SingleInstance> secondary(int lock_fd, std::filesystem::path socket_path);
    void serve_loop(std::function<void(HandOver)> const& handle, std::chrono::milliseconds read_limit) const;

    Role role_;
    int lock_fd_;
    int runtime_lock_fd_ = -1;
    int listen_fd_;
    int wake_fd_ = -1;
    std::filesystem::path socket_path_;
    std::optional<std::string> listen_error_;
    std::optional<std::string> lock_error_;
    std::optional<std::string> refused_folder_;
    // Secondary: why the running instance cannot be reached, known before trying.
    std::optional<std::string> unreachable_;
    std::thread server_;
};

}  // namespace orvo::lib::shell
