// Desktop control's start-up step.
#pragma once

namespace orvo {
class App;
}

namespace orvo::system::desktop {

// Registers the control session (and the X11 services when a display is there); safe to call twice.
void init(App& app);

}  // namespace orvo::system::desktop
