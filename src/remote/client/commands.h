// The device commands of the controller side.
#pragma once

#include <string_view>

#include "common/result.h"
#include "remote/records.h"
#include "remote/remote.h"

namespace orvo::core {
class Dispatcher;
}

namespace orvo::remote::client {

// Gives a paired PC the owner's name for it; nothing is sent to that PC.
Result<PairedDevice> rename_device(RemoteState& state, std::string_view id, std::string_view wanted);

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::remote::client
