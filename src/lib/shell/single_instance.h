// One running instance per user: a lock file plus a Unix socket in the runtime folder. A later start
// hands its arguments and working folder to the running one, whose peer check admits only the same user.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace orvo::lib::shell {

struct HandOver {
    std::vector<std::string> args;
    std::string cwd;
};

inline constexpr std::chrono::milliseconds hand_over_limit{10'000};  // how long a second start tries
inline constexpr std::size_t hand_over_max_bytes = 256 * 1024;       // far above any real command line

class SingleInstance {
public:
    enum class Role { Primary, Secondary };

    // Takes the lock in `folder` (created private when missing); the holder listens on the socket.
    static Result<std::unique_ptr<SingleInstance>> acquire(std::filesystem::path const& folder, std::string const& name);
    // $XDG_RUNTIME_DIR, else a private folder under the cache folder.
    static std::filesystem::path default_folder();
    ~SingleInstance();
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;

    Role role() const { return role_; }
    // The listening socket (primary only), for the event loop's watch; non-blocking.
    int listen_fd() const { return listen_fd_; }

    // Secondary: sends the hand-over and waits for the running instance's acknowledgement.
    Result<void> hand_over(HandOver const& message, std::chrono::milliseconds limit = hand_over_limit) const;
    // Primary: takes one waiting connection. Nothing when none waits, the peer is another user, or the
    // message is malformed.
    std::optional<HandOver> accept_one() const;

private:
    SingleInstance(Role role, int lock_fd, int listen_fd, std::filesystem::path socket_path);
    Role role_;
    int lock_fd_;
    int listen_fd_;
    std::filesystem::path socket_path_;
};

}  // namespace orvo::lib::shell
