// The settings commands: `settings_get` and `settings_set`.
#pragma once

namespace orvo::core {
class Dispatcher;
}

namespace orvo::settings {

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::settings
