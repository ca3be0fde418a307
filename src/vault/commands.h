// Registers the vault's UI commands with the dispatcher.
#pragma once

namespace orvo::lib {
class Dispatcher;
}

namespace orvo::vault {

void register_vault_commands(lib::Dispatcher& dispatcher);

}  // namespace orvo::vault
