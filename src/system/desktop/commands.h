// Desktop control's UI commands: `control_status` and `control_stop`.
#pragma once

namespace orvo::core {
class Dispatcher;
}

namespace orvo::system::desktop {

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::system::desktop
