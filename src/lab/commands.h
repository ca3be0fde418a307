// The lab's UI commands: the settings update, the list and detail commands and the lab snapshot.
#pragma once

namespace orvo::core {
class Dispatcher;
}

namespace orvo::lab {

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::lab
