#include "lib/commands.h"

#include "approvals/approvals.h"
#include "chat/engine/engine.h"
#include "chat/store/commands.h"
#include "claude/startup.h"
#include "lib/app_commands.h"
#include "lab/settings_update.h"
#include "core/dispatcher.h"
#include "projects/commands.h"
#include "settings/settings.h"
#include "system/desktop/install.h"
#include "vault/commands.h"

namespace orvo::lib {

void register_all_commands(core::Dispatcher& dispatcher) {
    register_app_commands(dispatcher);
    // Each subsystem registers its commands here, one line each, in the order of the command table.
    settings::register_commands(dispatcher);
    vault::register_vault_commands(dispatcher);
    claude::register_commands(dispatcher);
    chat::store::register_commands(dispatcher);
    chat::engine::register_commands(dispatcher);
    approvals::register_commands(dispatcher);
    projects::register_commands(dispatcher);
    system::desktop::register_commands(dispatcher);
    lab::register_commands(dispatcher);
}

}  // namespace orvo::lib
