// The vault's UI commands: status, the entries, reveal and copy, the access log and the reset.
#pragma once

namespace orvo::core {
class Dispatcher;
}

namespace orvo::vault {

void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::vault
