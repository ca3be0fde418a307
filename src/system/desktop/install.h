// Desktop control's start-up step and its UI commands (`control_status`, `control_stop`).
#pragma once

namespace orvo {
class App;
namespace lib {
class Dispatcher;
}
}  // namespace orvo

namespace orvo::system::desktop {

// Registers the control session (and the X11 services when a display is there); safe to call twice.
void install(App& app);

void register_commands(lib::Dispatcher& dispatcher);

}  // namespace orvo::system::desktop
