// The Claude connection's start-up step: registers its managed state and starts the first status check in the
// background; and the registration of its commands.
#pragma once

namespace orvo {
class App;
namespace lib {
class Dispatcher;
}
}  // namespace orvo

namespace orvo::claude {

void startup(App& app);
void register_commands(lib::Dispatcher& dispatcher);

}  // namespace orvo::claude
