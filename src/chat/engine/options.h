// What the chat engine takes from outside at start-up: its time spans, its clock and the parts of the Claude
// Code connection it calls. Start-up uses the defaults; a test registers its own `EngineOptions` first.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "chat/engine/limits.h"
#include "common/result.h"
#include "core/clock.h"
#include "settings/types.h"

namespace orvo {
class App;
}

namespace orvo::chat::engine {

using SteadyTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

struct Timings {
    Millis stop_grace = limits::stop_grace;
    Millis close_wait = limits::close_wait;
    Millis kill_wait = limits::kill_wait;
    Millis idle_check_period = limits::idle_check_period;
    Millis idle_limit = limits::idle_limit;
    Millis input_closed_grace = limits::input_closed_grace;
    Millis exit_grace = limits::exit_grace;
    Millis snapshot_interval = limits::snapshot_interval;
};

using ChildEnv = std::vector<std::pair<std::string, std::string>>;

// The Claude Code connection as the engine sees it.
struct ClaudeAccess {
    // Succeeds when Claude Code can answer; otherwise the error the owner sees.
    std::function<boost::asio::awaitable<Result<void>>(App&)> ensure_ready;
    // The executable to run, or none when Claude Code cannot be found.
    std::function<std::optional<std::filesystem::path>(App&)> cli_path;
    // The child's complete environment for a connection mode.
    std::function<Result<ChildEnv>(App&, ClaudeMode)> child_env;
    // The owner-facing explanation of a failure text reported by Claude Code, with an optional code hint.
    std::function<std::string(std::string_view text, std::optional<std::string_view> code)> explain_failure;
};

struct EngineOptions {
    Timings timings;
    // The clock of streaming-answer snapshots (its steady time).
    std::shared_ptr<core::Clock> clock;
    ClaudeAccess claude;
    // Runs on the turn's task after a new session was started and before the turn is handed to it; `alive`
    // tells whether the session still runs. Lets a test hand a turn to a child that has already died.
    std::function<void(std::function<bool()> const& alive)> after_launch;
};

// The options start-up uses: real time spans, the steady clock and the Claude Code connection.
EngineOptions default_options();

}  // namespace orvo::chat::engine
