// What the Claude connection asks of the cloud account client and the chat engine, which are built on it: each
// fills its own entries at start-up. Until the cloud client does, credits count as not set up; until the chat
// engine does, there are no chat sessions to stop.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::claude {

class ConnectionHooks {
public:
    // The stored cloud token, or none; never fails and makes no request.
    using LoadCloudToken = std::function<std::optional<std::string>(App&)>;
    // The cloud service's base address (scheme, host and function path, no trailing slash).
    using CloudBaseAddress = std::function<std::string(App&)>;
    // The stored token, or registers this installation first; blocking (it may use the network).
    using EnsureCloudAccount = std::function<Result<std::string>(App&)>;
    // Stops every running Claude Code chat session and returns once they have stopped.
    using StopAllSessions = std::function<boost::asio::awaitable<void>(App&)>;

    void set_cloud(LoadCloudToken load, CloudBaseAddress base, EnsureCloudAccount ensure) {
        std::lock_guard lock(mutex_);
        load_cloud_token_ = std::move(load);
        cloud_base_address_ = std::move(base);
        ensure_cloud_account_ = std::move(ensure);
    }
    void set_stop_all_sessions(StopAllSessions stop) {
        std::lock_guard lock(mutex_);
        stop_all_sessions_ = std::move(stop);
    }

    LoadCloudToken load_cloud_token() const { return get(load_cloud_token_); }
    CloudBaseAddress cloud_base_address() const { return get(cloud_base_address_); }
    EnsureCloudAccount ensure_cloud_account() const { return get(ensure_cloud_account_); }
    StopAllSessions stop_all_sessions() const { return get(stop_all_sessions_); }

private:
    template <class F>
    F get(F const& f) const {
        std::lock_guard lock(mutex_);
        return f;
    }

    mutable std::mutex mutex_;
    LoadCloudToken load_cloud_token_;
    CloudBaseAddress cloud_base_address_;
    EnsureCloudAccount ensure_cloud_account_;
    StopAllSessions stop_all_sessions_;
};

}  // namespace orvo::claude
