// Registers every subsystem's command handlers on the dispatcher.
#pragma once

namespace orvo::lib {

class Dispatcher;

void register_all_commands(Dispatcher& dispatcher);

}  // namespace orvo::lib
