/*
 * Answers the page's questions about the application itself and carries out its requests to open
 * the data folder, close the window or quit. The handlers keep no state of their own: they look up
 * paths, hooks, notices and the opener in the app's state at each call. Hooks and notices may be
 * absent and then have a fallback, while the paths must be in place before app_info or
 * open_data_dir runs.
 */
#include "lib/app_commands.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/args.h"
#include "core/dispatcher.h"
#include "core/startup_hooks.h"
#include "lib/setup.h"
#include "common/unicode.h"
#include "platform/opener.h"
#include "storage/paths.h"
#include "system/quit.h"

namespace orvo::lib {
namespace {

using nlohmann::json;

// Looks for the exact argument --autostart among those this process was started with.
bool started_at_login(App const& app) {
    for (auto const& arg : app.argv())
        if (arg == "--autostart")
            return true;
    return false;
}

// Builds an ordered object, so the keys reach the page in the order they are assigned here.
Result<nlohmann::ordered_json> app_info(App& app, core::Args const&) {
    auto paths = app.state().try_get<storage::AppPaths>();
    ORVO_VERIFY(paths);
    auto hooks = app.state().try_get<core::AppInfoSources>();
    // Both the set of hooks and each single hook may be missing; a missing one reads as false, or
    // as no port.
    bool start_minimized = hooks && hooks->start_minimized && hooks->start_minimized(app);
    std::optional<std::uint16_t> port = hooks && hooks->mcp_port ? hooks->mcp_port(app) : std::nullopt;
    nlohmann::ordered_json answer;
    answer["version"] = std::string(App::version);
    answer["dataDir"] = unicode::to_utf8_lossy(paths->data_dir.string());
    answer["logDir"] = unicode::to_utf8_lossy(paths->log_dir.string());
    answer["platform"] = "linux";
    // Both branches are wrapped in json because the conditional needs one common type; without a
    // port the page gets null.
    answer["mcpPort"] = port ? json(*port) : json(nullptr);
    // Hidden only when both hold: a start by hand shows the window even if starting minimized is
    // on.
    answer["startHidden"] = started_at_login(app) && start_minimized;
    answer["tradingProjectNextStart"] = hooks && hooks->trading_project_next_start && hooks->trading_project_next_start(app);
    // The key is present either way, null when there is no notice, so the page need not test for a
    // missing field.
    if (auto notice = app.state().try_get<UnwritableFolderNotice>())
        answer["unwritableFolder"] = {{"folder", unicode::to_utf8_lossy(notice->folder.string())},
                                      {"message", unicode::to_utf8_lossy(notice->message)}};
    else
        answer["unwritableFolder"] = nullptr;
    if (auto notice = app.state().try_get<RuntimeFolderNotice>())
        answer["runtimeFolder"] = {{"folder", unicode::to_utf8_lossy(notice->folder.string())},
                                   {"message", unicode::to_utf8_lossy(notice->message)}};
    else
        answer["runtimeFolder"] = nullptr;
    return answer;
}

Result<json> open_data_dir(App& app, core::Args const&) {
    auto paths = app.state().try_get<storage::AppPaths>();
    ORVO_VERIFY(paths);
    // Comes before the opener so that there is a folder to show; a failure here returns its own
    // error instead of open_failed.
    TRY(storage::create_private_folders(paths->data_dir));
    auto opener = app.state().try_get<platform::Opener>();
    if (!opener)
        return AppError::coded("open_failed", "Couldn't open the data folder in the file manager: no opener is available");
    if (auto opened = opener->open_folder(paths->data_dir); !opened)
        return AppError::coded("open_failed", "Couldn't open the data folder in the file manager: " + opened.error().text());
    return json(nullptr);
}

Result<json> window_close_requested(App& app, core::Args const&) {
    auto hooks = app.state().try_get<core::AppInfoSources>();
    // A registered hook decides what closing means; without one, closing the window quits the
    // program.
    if (hooks && hooks->close_requested)
        hooks->close_requested(app);
    else
        system::tray::request_quit(app);
    return json(nullptr);
}

Result<json> app_quit(App& app, core::Args const&) {
    system::tray::request_quit(app);
    return json(nullptr);
}

}  // namespace

void register_app_commands(core::Dispatcher& dispatcher) {
    // Registered apart from the others because its handler returns an ordered_json, not a plain
    // json.
    dispatcher.add_ordered("app_info", app_info);
    dispatcher.add("open_data_dir", open_data_dir);
    dispatcher.add("window_close_requested", window_close_requested);
    dispatcher.add("app_quit", app_quit);
}

}  // namespace orvo::lib
