/*
 * Registers the connection's commands and turns their arguments into calls on the account and
 * status functions. The status commands are coroutines that check their arguments, await the
 * operation and end with a ClaudeStatus or an error, which one shared wrapper turns into the
 * reply. Sign-in is the exception: a plain handler that starts the sign-in and answers null, so
 * its reply carries no status.
 */
#include "claude/commands.h"

#include <exception>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "claude/account.h"
#include "claude/mode.h"
#include "claude/status.h"
#include "core/app.h"
#include "core/dispatcher_async.h"
#include "core/args.h"
#include "core/dispatcher.h"
#include "common/log.h"
#include "core/runtime.h"

namespace orvo::claude {
namespace {

namespace asio = boost::asio;
using StatusTask = asio::awaitable<Result<ClaudeStatus>>;
using StatusCommand = std::function<StatusTask(App&, core::Args&)>;

// The status answers keep their members in the record's order, so these commands reply with ordered JSON.
void add_status_command(core::Dispatcher& dispatcher, std::string_view name, StatusCommand command) {
    // args is taken by value so that it lives in this coroutine's frame. The command gets it by
    // reference and may still read it after a suspension, so it must outlast the await below.
    core::add_ordered_coroutine(
        dispatcher, name,
        [command = std::move(command)](App& app, core::Args args) -> asio::awaitable<Result<nlohmann::ordered_json>> {
            // An asio awaitable starts lazily: the command's body, argument checks included, runs
            // only at the co_await.
            auto running = command(app, args);
            auto status = co_await std::move(running);
            if (!status)
                co_return status.error();
            co_return ClaudeStatus::to_value(*status);
        });
}

StatusTask claude_status(App& app, core::Args const& args) {
    auto refresh = args.required<bool>("refresh");
    if (!refresh) co_return refresh.error();
    // A forced refresh is downgraded when the start-up check can supply the answer, which saves a
    // second check right after it. With refresh false, take_startup_answer is not called at all.
    auto forced = *refresh;
    // Waits for the start-up check when it still runs, and answers with it once it is done.
    if (forced)
        if (auto state = app.state().try_get<ClaudeState>(); state && state->take_startup_answer()) forced = false;
    auto refreshed = refresh_status(app, forced);
    co_return co_await std::move(refreshed);
}

StatusTask claude_set_mode(App& app, core::Args const& args) {
    // A missing mode, or one that claude_mode_from_value rejects, ends the command here, before
    // set_mode is called.
    auto mode = args.required_with("mode", claude_mode_from_value);
    if (!mode) co_return mode.error();
    auto changed = set_mode(app, *mode);
    co_return co_await std::move(changed);
}

// Takes the arguments by non-const reference, unlike the other handlers, because take_secret is
// called on them. The key is then handed on with std::move instead of being copied.
StatusTask claude_save_api_key(App& app, core::Args& args) {
    auto key = args.take_secret("key");
    if (!key) co_return key.error();
    auto saved = save_api_key(app, std::move(*key));
    co_return co_await std::move(saved);
}

StatusTask claude_remove_api_key(App& app, core::Args const&) {
    auto removed = remove_api_key(app);
    co_return co_await std::move(removed);
}
StatusTask claude_install(App& app, core::Args const&) {
    auto installed = install(app);
    co_return co_await std::move(installed);
}
StatusTask claude_logout(App& app, core::Args const&) {
    auto signed_out = sign_out(app);
    co_return co_await std::move(signed_out);
}

}  // namespace

void register_commands(core::Dispatcher& dispatcher) {
    add_status_command(dispatcher, "claude_status", claude_status);
    add_status_command(dispatcher, "claude_install", claude_install);
    // TRY returns an error from start_sign_in to the caller; otherwise the reply is null as soon
    // as that call returns.
    dispatcher.add("claude_login", [](App& app, core::Args const&) -> Result<nlohmann::json> {
        TRY(start_sign_in(app));
        return nlohmann::json(nullptr);
    });
    add_status_command(dispatcher, "claude_logout", claude_logout);
    add_status_command(dispatcher, "claude_set_mode", claude_set_mode);
    add_status_command(dispatcher, "claude_save_api_key", claude_save_api_key);
    add_status_command(dispatcher, "claude_remove_api_key", claude_remove_api_key);
}

}  // namespace orvo::claude
