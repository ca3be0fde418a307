// Registers the vault's UI commands with the dispatcher.
#pragma once

namespace orvo::core {
class Dispatcher;
}

namespace orvo::vault {

void register_vault_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::vault
