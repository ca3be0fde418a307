#include "lib/commands.h"

#include "lib/app_commands.h"
#include "lib/dispatcher.h"

namespace orvo::lib {

void register_all_commands(Dispatcher& dispatcher) {
    register_app_commands(dispatcher);
    // Each subsystem registers its commands here, one line each, in the order of the command table.
}

}  // namespace orvo::lib
