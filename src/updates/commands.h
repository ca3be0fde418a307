// The update commands (check on request, install) and the one check after start that tells the windows.
#pragma once

namespace orvo {
class App;
}
namespace orvo::core {
class Dispatcher;
}

namespace orvo::updates {

// Registers the updater state (keeping one a test registered first).
void init(App& app);
void register_commands(core::Dispatcher& dispatcher);
// Once, `UpdateOptions::check_delay` after it is called: a check that sends `app://update-available` when it
// finds an update and only logs a failure.
void check_at_startup(App& app);
// At the end of start-up: deletes the previous version an update left beside the installed tree.
void finish_startup(App& app);

}  // namespace orvo::updates
