// Desktop control's UI commands: the quick window's hand-over and pending prompt, the control HUD's stop
// and status, and the application list and opener of the owner's own screens.
#pragma once

namespace orvo {
class App;
}

namespace orvo::core {
class Dispatcher;
}

namespace orvo::system::desktop {

void register_commands(core::Dispatcher& dispatcher);

// The owner's stop: computer control stops, requests to paired PCs end, kept element trees are dropped.
void control_stop(App& app);

}  // namespace orvo::system::desktop
