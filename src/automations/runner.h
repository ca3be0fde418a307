// Running one automation now: the one way every trigger, the owner and the assistant's tool start a run.
// It refuses unknown ids and a second concurrent run, announces "automation://fired", carries out the actions
// in order (a failed one never stops the next), stores the result as `lastRun`, logs the run and tells the
// owner about unattended runs that failed.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "automations/model.h"
#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::automations {

inline constexpr char const* fired_event = "automation://fired";
inline constexpr char const* already_running = "already_running";

// Why a run started. `Tool` is the assistant's run tool: it is logged as "manually" like the owner's
// own run, but only the owner's run counts as the owner's OK for a vault entry set to "ask".
enum class RunOrigin { Scheduled, Manual, Startup, Tool };
std::string_view origin_text(RunOrigin origin);

// The assistant's answer to one question, trimmed and never empty; the failure is one sentence for the run.
// A question still unanswered after `limit` is stopped: its child is killed at once and the failure says so.
inline constexpr auto ask_limit = std::chrono::seconds(300);
boost::asio::awaitable<Result<std::string>> ask_claude(App& app, std::string prompt, std::string system_prompt,
                                                       std::chrono::milliseconds limit = ask_limit);

// Fails only before any action ran: `not_ready`, `not_found` or `already_running`.
boost::asio::awaitable<Result<AutomationRun>> run_automation(App& app, std::string id, RunOrigin origin);

}  // namespace orvo::automations
