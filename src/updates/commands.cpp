/*
 * Connects the updater to the application: two dispatcher commands and one delayed start-up task
 * share the same check, and the install command goes on to replace the running program. The
 * blocking check and install are handed to run_blocking, and the coroutines await their results.
 * They read their options from the one UpdateState kept in the application's state, so init must
 * run before a command, finish_startup or check_at_startup; state_of verifies that it has.
 */
#include "updates/commands.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <memory>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "core/app.h"
#include "core/args.h"
#include "core/async/spawn.h"
#include "core/blocking.h"
#include "core/dispatcher.h"
#include "core/dispatcher_async.h"
#include "core/runtime.h"
#include "updates/codes.h"
#include "updates/updater.h"

namespace orvo::updates {
namespace {

namespace asio = boost::asio;
using ordered = nlohmann::ordered_json;
constexpr char const* log_target = "mivor_lib::updates";

std::shared_ptr<UpdateState> state_of(App& app) {
    auto state = app.state().try_get<UpdateState>();
    ORVO_VERIFY(state);
    return state;
}

std::string current_version(UpdateOptions const& options) {
    return options.current_version.empty() ? std::string(App::version) : options.current_version;
}

ordered info(Update const& update) {
    ordered value;
    value["version"] = update.version;
    value["notes"] = update.notes ? ordered(*update.notes) : ordered(nullptr);
    return value;
}

asio::awaitable<Result<std::optional<Update>>> check_now(App& app) {
    auto state = state_of(app);
    // The lambda holds its own shared_ptr to the state, so the options it reads stay alive for as
    // long as the blocking work runs.
    auto work = [state]() { return check(state->options(), current_version(state->options())); };
    auto task = core::run_blocking(app, std::move(work));
    co_return co_await std::move(task);
}

asio::awaitable<Result<ordered>> app_update_check(App& app, core::Args) {
    auto checking = check_now(app);
    auto found = co_await std::move(checking);
    // The result has two layers: a failed check is an error, while a check that found nothing
    // newer is an empty optional, answered as JSON null.
    if (!found) co_return found.error();
    if (!*found) co_return ordered(nullptr);
    co_return info(**found);
}

// Checks again instead of taking a version from the caller, so what gets installed is what the
// manifest names now, even if an earlier check announced another release.
asio::awaitable<Result<ordered>> app_update_install(App& app, core::Args) {
    auto checking = check_now(app);
    auto found = co_await std::move(checking);
    if (!found) co_return found.error();
    if (!*found) co_return AppError::coded(codes::no_update, "Orvo is already up to date.");
    log::info(log_target, "installing update {}", (*found)->version);
    auto state = state_of(app);
    // The update is copied into the closure, so the blocking work does not depend on this
    // coroutine's locals.
    auto work = [state, update = **found]() -> Result<void> {
        return install(state->options(), current_version(state->options()), update, state->shutdown());
    };
    auto task = core::run_blocking(app, std::move(work));
    auto installed = co_await std::move(task);
    if (!installed) co_return installed.error();
    co_return ordered(nullptr);
}

asio::awaitable<void> startup_check(App& app) {
    asio::steady_timer timer(app.runtime().io(), state_of(app)->options().check_delay);
    boost::system::error_code waited;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, waited));
    // A cancelled timer sets waited instead of throwing, and the task then ends without a check.
    if (waited) co_return;
    auto checking = check_now(app);
    auto found = co_await std::move(checking);
    if (!found) {
        log::warn(log_target, "{}", found.error().text());
        co_return;
    }
    if (!*found) co_return;
    log::info(log_target, "update available: {}", (*found)->version);
    auto announced = info(**found);
    // An installed tree this account cannot replace is not offered for an install that would only fail
    // after the download; the window says what to do instead. (A build folder is never replaced either,
    // but there the offer stays, for whoever runs it.)
    auto program = installed_program(state_of(app)->options());
    // With ec passed, exists answers false on a filesystem error instead of throwing; the offer
    // then goes out without installBlocked.
    std::error_code ec;
    if (!program.empty() && std::filesystem::exists(program.parent_path() / release_file_name, ec))
        if (auto replaceable = check_replaceable(program); !replaceable) {
            log::warn(log_target, "{}", replaceable.error().text());
            announced["installBlocked"] = replaceable.error().text();
        }
    app.events().emit_ordered("app://update-available", announced);
}

}  // namespace

void init(App& app) {
    if (!app.state().has<UpdateState>()) app.state().manage(std::make_shared<UpdateState>(UpdateOptions{}));
}

void register_commands(core::Dispatcher& dispatcher) {
    core::add_ordered_coroutine(dispatcher, "app_update_check", app_update_check);
    core::add_ordered_coroutine(dispatcher, "app_update_install", app_update_install);
}

void finish_startup(App& app) {
    auto const& options = state_of(app)->options();
    std::error_code ec;
    // If the link cannot be read, the path comes back empty and nothing is deleted.
    auto program = options.program.empty() ? std::filesystem::read_symlink("/proc/self/exe", ec) : options.program;
    if (!program.empty()) remove_previous_tree(program);
}

void check_at_startup(App& app) {
    core::async::spawn(app, startup_check(app), "update check");
}

}  // namespace orvo::updates
