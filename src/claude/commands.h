// The Claude connection commands: status, install, sign-in and sign-out, the connection mode and the API key.
#pragma once

namespace orvo::core {
class Dispatcher;
}

namespace orvo::claude {

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::claude
