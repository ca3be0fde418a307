// One lab agent attempt: the runs row, the run folder with system.md and mcp.json, the registered token,
// the Claude Code child, the reading loop with its watchdogs and cancellation, the handling of every output
// line (events, permission answers, the init values), and the end reported to the orchestrator.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lab/agents/runner/child.h"
#include "lab/agents/runner/types.h"
#include "lab/home/state.h"

namespace orvo {
class App;
}

namespace orvo::lab::runner {

// Where the Claude Code program can be had, named in the "not installed" text.
inline constexpr std::string_view claude_code_page = "https://claude.com/product/claude-code";

// Delivers RunFinished to the orchestrator; false when its loop has ended.
using RunFinishedSender = std::function<bool(RunFinished)>;

// Puts one interrupt request on the child's input unless one was sent already.
void send_interrupt(core::async::Queue<StdinItem>& stdin_queue,
                    std::optional<std::chrono::steady_clock::time_point>& interrupt_sent);

// Runs the whole attempt; every failure becomes the outcome, recorded once a runs row exists.
boost::asio::awaitable<AttemptResult> run_attempt(App& app, AttemptSpec spec, std::shared_ptr<RunHandle> handle);
// The attempt's task: runs it, then tells the orchestrator.
boost::asio::awaitable<void> attempt_task(App& app, AttemptSpec spec, RunFinishedSender send,
                                          std::shared_ptr<RunHandle> handle);

}  // namespace orvo::lab::runner
