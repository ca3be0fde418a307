// What every child process of the lab relies on: removing secrets from the text it wrote before that text is
// logged or shown, and ending its whole process tree (its process group).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace orvo::process {
class Child;
}

namespace orvo::lab::worker {

inline constexpr std::string_view redacted_text = "[redacted]";

// Every occurrence of a known value longer than 5 bytes, then every value after a key-like marker ("apikey=",
// "api_key=", "\"api_key\":", "\"apikey\":", "token=", "bearer ", any letter case) longer than 5 bytes,
// becomes "[redacted]".
std::string redact(std::string_view text, std::vector<std::string> const& known);

// Kills the child's process group (the child and everything it started) without waiting.
void kill_worker_tree(process::Child& child);

// Kills the group and waits, at most `limit`, until the child has ended; a child still there is logged.
boost::asio::awaitable<void> terminate(process::Child& child,
                                       std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace orvo::lab::worker
