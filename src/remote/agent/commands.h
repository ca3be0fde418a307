// The agent side's commands: its status, the pairing window and forgetting controllers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "remote/remote.h"

namespace orvo::core {
class Dispatcher;
}

namespace orvo::remote::agent {

inline constexpr std::chrono::seconds pairing_window_life{300};

// The six digits of a value drawn without bias from 32 random bits; none when the value is refused.
std::optional<std::string> code_from_random(std::uint32_t value);
// Opens (or reopens) the pairing window with a new code; `agent_off` while the agent is not running.
// Answers the window's number. Blocking: for the synchronous command, on the shell's thread.
Result<std::uint64_t> open_pairing(RemoteState& state);
// Closes the window when it is still the one opened under `number`; true when it did.
boost::asio::awaitable<bool> close_pairing_if_current(RemoteState& state, std::uint64_t number);
// Blocking, like `open_pairing`.
void close_pairing(RemoteState& state);
// Removes the matching controllers, saves the list, deletes their keys and ends their sessions; answers
// how many went.
std::size_t remove_controllers(RemoteState& state, std::function<bool(ControllerRecord const&)> const& matches);
// Removes every controller whose id is `name` or whose folded name matches it, with its key and sessions.
Result<void> forget_controller(RemoteState& state, std::string_view name);

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::remote::agent
