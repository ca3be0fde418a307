// The presence refresh that keeps the paired PCs' online flags current and closes idle sessions.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "remote/remote.h"

namespace orvo::remote::client {

// A kept session unused for longer than this is closed instead of pinged.
inline constexpr std::chrono::seconds idle_session_limit{120};
// `devices.json` is written at least this often while only `lastSeen` changes.
inline constexpr std::chrono::seconds presence_save_interval{300};

// One refresh: pings each kept session (one in use counts as reachable), scans for the PCs not
// confirmed, then sets every record's online flag, saving and notifying when one flipped.
boost::asio::awaitable<void> refresh_presence_once(std::shared_ptr<RemoteState> state);
// Refreshes at once and then once a period, for the life of the program.
boost::asio::awaitable<void> refresh_presence(std::shared_ptr<RemoteState> state);

}  // namespace orvo::remote::client
