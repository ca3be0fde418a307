/*
 * Connects the dispatcher to the handlers of the whole program, one call per subsystem. run calls
 * this once, right after building the dispatcher and before creating the GTK shell that receives
 * it, so the handlers are in place before a page can send a command. Nothing is decided here: the
 * dispatcher is only passed on, and each subsystem binds its own handlers. A subsystem left out of
 * this list would have its commands go without them.
 */
#include "lib/commands.h"

#include "approvals/commands.h"
#include "automations/commands.h"
#include "chat/engine/commands.h"
#include "chat/commands/commands.h"
#include "claude/commands.h"
#include "cloud/commands.h"
#include "core/dispatcher.h"
#include "email/commands.h"
#include "lab/lab.h"
#include "lib/app_commands.h"
#include "projects/commands.h"
#include "remote/control.h"
#include "settings/commands.h"
#include "shortcuts/shortcuts.h"
#include "system/system.h"
#include "updates/commands.h"
#include "vault/commands.h"
#include "voice/commands.h"

namespace orvo::lib {

void register_all_commands(core::Dispatcher& dispatcher) {
    register_app_commands(dispatcher);
    // Each subsystem registers its commands here, one line each, in the order of the command table.
    settings::register_commands(dispatcher);
    vault::register_commands(dispatcher);
    claude::register_commands(dispatcher);
    chat::commands::register_commands(dispatcher);
    chat::engine::register_commands(dispatcher);
    approvals::register_commands(dispatcher);
    projects::register_commands(dispatcher);
    system::desktop::register_commands(dispatcher);
    shortcuts::register_commands(dispatcher);
    voice::register_commands(dispatcher);
    email::register_commands(dispatcher);
    automations::register_commands(dispatcher);
    lab::register_commands(dispatcher);
    remote::client::register_commands(dispatcher);
    remote::agent::register_commands(dispatcher);
    cloud::register_commands(dispatcher);
    updates::register_commands(dispatcher);
}

}  // namespace orvo::lib
