#include "system/quit.h"

#include <future>
#include <memory>

#include <fmt/core.h>

#include "common/log.h"
#include "core/app.h"
#include "core/runtime.h"

namespace orvo::system::tray {

std::shared_ptr<QuitState> quit_state(App& app) {
    app.state().manage(std::make_shared<QuitState>());
    return app.state().try_get<QuitState>();
}

namespace {

// Ends the child runs at once (each holds a worker of the runtime, which the exit waits for) and gives the chat sessions their bounded stop.
void stop_children(App& app, std::shared_ptr<QuitState> const& state) {
    if (state->stop_child_runs)
        state->stop_child_runs();
    if (state->stop_chat_sessions) {
        auto stopped = std::make_shared<std::promise<void>>();
        auto done = stopped->get_future();
        // The stop runs apart from this task so that a session that never ends only costs the limit; the
        // work holds nothing of the application but the stop itself, and the runtime waits for it at exit.
        app.runtime().post_blocking([stop = state->stop_chat_sessions, stopped] {
            stop();
            stopped->set_value();
        });
        if (done.wait_for(state->stop_limit) == std::future_status::timeout) {
            auto ms = state->stop_limit.count();
            auto limit = ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{}ms", ms);
            log::warn("mivor_lib::system::tray", "Claude sessions did not stop within {}; exiting anyway", limit);
        }
    }
    state->sessions_waited = true;
}

}  // namespace

void request_quit(App& app) {
    auto state = quit_state(app);
    if (state->quitting.exchange(true))
        return;
    log::info("mivor_lib::system::tray", "quitting Orvo");
    app.runtime().post([&app, state] {
        stop_children(app, state);
        if (auto* shell = app.shell())
            shell->exit(0);
    });
}

void quit_without_loop(App& app, std::string_view why) {
    auto state = quit_state(app);
    state->quitting = true;
    log::info("mivor_lib::system::tray", "quitting Orvo: {}", why);
    stop_children(app, state);
}

}  // namespace orvo::system::tray
