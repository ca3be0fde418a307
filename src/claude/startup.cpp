#include "claude/startup.h"

#include <exception>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "claude/hooks.h"
#include "claude/log_target.h"
#include "claude/status.h"
#include "core/app.h"
#include "common/log.h"
#include "core/async/spawn.h"
#include "core/runtime.h"

namespace orvo::claude {
namespace {

boost::asio::awaitable<void> initial_check(App& app) {
    // A status already there (the window's first request may have run the check first) is the start-up one.
    auto refreshing = refresh_status(app, false);
    auto checked = co_await std::move(refreshing);
    if (!checked) log::warn(log_target, "initial Claude status check failed: {}", checked.error().text());
}

}  // namespace

void init(App& app) {
    // Either may have been registered by a test already, with its own options; that one is kept.
    app.state().manage(std::make_shared<ConnectionHooks>());
    app.state().manage(std::make_shared<ClaudeState>());
    if (auto state = app.state().try_get<ClaudeState>()) state->arm_startup_answer();
    follow_vault(app);
    core::async::spawn(app, initial_check(app), "initial Claude status check");
}

}  // namespace orvo::claude
