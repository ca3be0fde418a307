// The device commands of the controller side.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "remote/records.h"
#include "remote/remote.h"

namespace orvo::core {
class Dispatcher;
}

namespace orvo::remote::client {

// Gives a paired PC the owner's name for it; nothing is sent to that PC.
Result<PairedDevice> rename_device(RemoteState& state, std::string_view id, std::string_view wanted);

// A peer's display list, each value checked or bounded; none when the value holds no usable list.
std::optional<std::vector<MonitorDesc>> monitors_from_value(nlohmann::json const& value);
// Asks the PC for "info" (and "listMonitors" when info has no displays), stores its displays and
// operating system in the record and answers the info.
boost::asio::awaitable<Result<nlohmann::json>> refresh_device_info(std::shared_ptr<RemoteState> state, std::string id);

// Forgets a paired PC: tells it when it can be reached, then drops its record, session and key.
boost::asio::awaitable<Result<void>> remove_device(std::shared_ptr<RemoteState> state, std::string id);

// The ASCII digits of a typed code when there are exactly six of them.
std::optional<std::string> pairing_digits(std::string_view code);
// Drops the kept session to a PC, so the next request opens a new one.
boost::asio::awaitable<void> forget_session(RemoteState& state, std::string device_id);
// Pairs with the PC at `address` by the code it shows, stores its key and record and reads its
// displays; answers the stored record.
boost::asio::awaitable<Result<PairedDevice>> pair(std::shared_ptr<RemoteState> state, std::string address,
                                                  std::string code);

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::remote::client
