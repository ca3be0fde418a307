// The automations' UI commands: the store, the templates, the run log, the briefings and the alarm.
#pragma once

namespace orvo::core {
class Dispatcher;
}

namespace orvo::automations {

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::automations
