#include "lib/commands.h"

#include "lib/app_commands.h"
#include "lib/dispatcher.h"

namespace orvo::lib {

void register_all_commands(Dispatcher& dispatcher) {
    register_app_commands(dispatcher);
}

}  // namespace orvo::lib
