/*
 * Binds the desktop commands to the dispatcher: register_commands gives each name a handler that
 * gets the App and the caller's arguments and answers with JSON or an error. The three application
 * commands are coroutines that check their argument first, so a bad one is answered without using
 * a pool thread, and then await the work on the blocking pool. The other handlers run as plain
 * calls, and quick_expand passes its window work on to the main thread.
 */
#include "system/desktop/commands.h"

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "core/args.h"
#include "core/blocking.h"
#include "core/dispatcher.h"
#include "core/dispatcher_async.h"
#include "core/windows.h"
#include "system/apps/open.h"
#include "system/control/session.h"
#include "system/quick.h"
#include "system/tray.h"
#include "system/uia/uia.h"

namespace orvo::system::desktop {
namespace {

using nlohmann::json;

json app_items(std::vector<apps::AppEntry> const& entries) {
    auto items = json::array();
    for (auto const& e : entries)
        items.push_back(json{{"name", e.name}, {"path", e.path}});
    return items;
}

// The null answer only says that the arguments were good and the work was handed over; a failure
// to hide the quick window is not reported. The id is captured by value because the work may run
// after this call has returned. The chat event comes last, after the quick window is hidden and
// summon was called, and without an id there is no event.
Result<json> quick_expand(App& app, core::Args const& args) {
    auto id = TRY(args.optional<std::string>("conversationId"));
    auto work = [&app, id] {
        if (auto windows = app.state().try_get<core::Windows>(); windows && windows->exists(quick::label))
            (void)windows->hide(quick::label);
        summon(app, Listen::No);
        if (id)
            app.events().emit_to("main", "app://open-chat", json{{"conversationId", *id}});
    };
    on_main_thread(app, work);
    return nullptr;
}

// The application commands read the disk and start programs: their work runs on the blocking pool.
boost::asio::awaitable<Result<json>> system_list_apps(App& app, core::Args args) {
    // Two layers: the outer result fails on an unusable argument, while an absent one gives an
    // empty optional that goes on to list_apps as it is.
    auto query = args.optional<std::string>("query");
    if (!query)
        co_return query.error();
    auto work = [q = *query] { return app_items(apps::list_apps(q)); };
    auto answer = core::run_blocking(app, std::move(work));
    co_return co_await std::move(answer);
}

boost::asio::awaitable<Result<json>> system_open_app(App& app, core::Args args) {
    auto name = args.required<std::string>("name");
    if (!name)
        co_return name.error();
    auto work = [&app, n = *name]() -> Result<json> {
        auto opened = apps::open_app(app, n);
        if (!opened) return opened.error();
        return json(*opened);
    };
    auto answer = core::run_blocking(app, std::move(work));
    co_return co_await std::move(answer);
}

boost::asio::awaitable<Result<json>> system_open(App& app, core::Args args) {
    auto target = args.required<std::string>("target");
    if (!target)
        co_return target.error();
    auto work = [&app, t = *target]() -> Result<json> {
        auto opened = apps::open_target(app, t);
        if (!opened) return opened.error();
        return json(nullptr);
    };
    auto answer = core::run_blocking(app, std::move(work));
    co_return co_await std::move(answer);
}

}  // namespace

void control_stop(App& app) {
    control::stop(app);  // also advances the stop signal that requests to paired PCs watch
    uia::forget_trees();
}

void register_commands(core::Dispatcher& dispatcher) {
    // The ordered JSON type keeps the keys in the order activity_event wrote them. With no session
    // the event is built from no activity, so status still gets an answer.
    dispatcher.add_ordered("control_status", [](App& app, core::Args const&) -> Result<nlohmann::ordered_json> {
        auto session = control::session_state(app);
        return control::activity_event(session ? session->activity() : std::nullopt);
    });
    dispatcher.add("control_stop", [](App& app, core::Args const&) -> Result<json> {
        control_stop(app);
        return nullptr;
    });
    dispatcher.add("quick_expand", quick_expand);
    dispatcher.add("quick_take_pending", [](App& app, core::Args const&) -> Result<json> {
        // With nothing pending the answer is JSON null, a success and not an error.
        auto pending = quick::take_pending(app);
        return pending ? json(*pending) : json(nullptr);
    });
    core::add_coroutine(dispatcher, "system_list_apps", system_list_apps);
    core::add_coroutine(dispatcher, "system_open_app", system_open_app);
    core::add_coroutine(dispatcher, "system_open", system_open);
}

}  // namespace orvo::system::desktop
