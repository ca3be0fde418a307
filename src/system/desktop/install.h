// Desktop control's start-up step and its UI commands (`control_status`, `control_stop`).
#pragma once

namespace orvo {
class App;
namespace core {
class Dispatcher;
}
}  // namespace orvo

namespace orvo::system::desktop {

// Registers the control session (and the X11 services when a display is there); safe to call twice.
void install(App& app);

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::system::desktop
