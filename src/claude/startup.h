// The Claude connection's start-up step: registers its managed state and starts the first status check in the
// background.
#pragma once

namespace orvo {
class App;
}

namespace orvo::claude {

void init(App& app);

}  // namespace orvo::claude
