#include "lib/setup.h"

#include <csignal>
#include <memory>

#include "chat/store/store.h"
#include "lib/app.h"
#include "lib/log.h"
#include "lib/startup_hooks.h"
#include "platform/folders.h"
#include "projects/store.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "system/desktop/install.h"
#include "system/tray.h"
#include "vault/state.h"

namespace orvo::lib {

Result<void> setup_paths(App& app) {
    auto folders = app.state().try_get<platform::KnownFolders>();
    ORVO_VERIFY(folders);
    auto paths = TRY(storage::AppPaths::resolve(*folders, App::identifier));
    TRY(paths.create_folders());
    app.state().manage(std::make_shared<storage::AppPaths>(std::move(paths)));
    return ok();
}

Result<void> setup(App& app) {
    auto fatal = [](AppError error) -> Result<void> {
        log::error("mivor_lib", "backend init failed: {}", error.text());
        return error;
    };
    // A write to a peer that went away (a child's pipe, a socket, the X server) must fail with EPIPE
    // rather than end the process.
    std::signal(SIGPIPE, SIG_IGN);
    app.state().manage(std::make_shared<AppInfoSources>());
    if (auto paths = setup_paths(app); !paths)
        return fatal(std::move(paths).release_error());

    // Settings, then the vault; neither can fail start-up.
    settings::init(app, *app.state().try_get<storage::AppPaths>());
    vault::startup(app);

    // The other subsystems, strictly in this order; each returns its error, and the first one ends start-up
    // (the shortcuts and the lab only log theirs).
    if (auto projects = projects::init(app); !projects)
        return fatal(std::move(projects).release_error());
    if (auto conversations = chat::store::init(app); !conversations)
        return fatal(std::move(conversations).release_error());
    if (auto tray = system::tray::install(app); !tray)
        return fatal(std::move(tray).release_error());
    system::desktop::install(app);

    // Background tasks: the update check, the price prefetch and the local MCP server.
    return ok();
}

}  // namespace orvo::lib
