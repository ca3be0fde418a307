// The lab's UI commands: the settings update and the list and detail commands.
#pragma once

namespace orvo::core {
class Dispatcher;
}

namespace orvo::lab {

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::lab
