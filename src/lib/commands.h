// Registers every subsystem's command handlers on the dispatcher.
#pragma once

namespace orvo::core {
class Dispatcher;
}

namespace orvo::lib {

void register_all_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::lib
