// The owner's session commands: lab_session_start checks what would make a session fail at once (the
// length, the mission, an active session, the Claude connection and billing consent, the research runtime
// and Claude Code), then hands the start to the orchestrator loop; pause, resume and stop go to the loop
// as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "lab/orchestrator/inbox.h"
#include "lab/store/sessions.h"

namespace orvo {
class App;
}
namespace orvo::core {
class Dispatcher;
}

namespace orvo::lab::orchestrator {

// The start command's argument.
struct SessionStartInput {
    std::string mission_id;
    store::SessionLength duration = store::SessionLength::OneHour;
    std::optional<std::string> name;
    std::optional<bool> confirm_api_billing;
    std::optional<std::int64_t> test_duration_secs;
};
// Object with the camelCase keys (unknown keys ignored) or the array of the five values in that order.
Result<SessionStartInput> read_start_input(nlohmann::json const& value);

// The orchestrator's side of the start: the length resolved, the mission and active session checked in one
// step on the store lane, the Claude mode decided, the runtime and Claude Code made ready, then the loop's answer.
boost::asio::awaitable<SessionAnswer> start_session(App& app, SessionStartInput input);

void register_commands(::orvo::core::Dispatcher& dispatcher);

}  // namespace orvo::lab::orchestrator
