// The research runtime's status and readiness: the last published status, the ready interpreter, the one
// check or set-up at a time, the start-up check, and the owner's set-up command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "lab/home/research_runtime.h"

namespace orvo {
class App;
}
namespace orvo::core {
class Dispatcher;
}

namespace orvo::lab::runtime {

inline constexpr char const* checking_detail = "Checking the Python research runtime…";

// The application's runtime state, created on first use.
RuntimeState& runtime_state(App& app);
std::optional<ReadyRuntime> ready_runtime(App& app);
void set_ready_runtime(App& app, std::optional<ReadyRuntime> ready);

// The first line of a status detail: what every place but Data Sources' "Full output" shows of it.
std::string detail_headline(std::string_view detail);

// The last status (or "checking") with the current worker counts; never waits.
RuntimeStatus status(App& app);
std::string status_json(RuntimeStatus const& status);
// Runs a check unless one or a set-up runs already; then waits (at most 90 s) for the other one's result.
boost::asio::awaitable<Result<RuntimeStatus>> ensure_ready(App& app);
boost::asio::awaitable<void> startup_check(App& app);
// The owner's Set up: the final status, or `runtime_busy`, `not_ready`, `lab_unavailable`, a paths error.
boost::asio::awaitable<Result<RuntimeStatus>> setup(App& app);

// The runtime's exit step, which closes its worker pools; registered before the lab starts.
void register_startup(App& app);
// Starts the runtime's background check and returns.
void start_check(App& app);
void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::lab::runtime
