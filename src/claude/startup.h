// The Claude connection's start-up step: registers its managed state and starts the first status check in the
// background; and the registration of its commands.
#pragma once

namespace orvo {
class App;
namespace core {
class Dispatcher;
}
}  // namespace orvo

namespace orvo::claude {

void startup(App& app);
void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::claude
