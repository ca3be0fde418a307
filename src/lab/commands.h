// The lab's UI commands: `lab_settings_update`.
#pragma once

namespace orvo::core {
class Dispatcher;
}

namespace orvo::lab {

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::lab
