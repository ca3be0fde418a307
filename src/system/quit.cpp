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

void request_quit(App& app) {
    auto state = quit_state(app);
    if (state->quitting.exchange(true))
        return;
    log::info("mivor_lib::system::tray", "quitting Orvo");
    app.runtime().post([&app, state] {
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
        if (auto* shell = app.shell())
            shell->exit(0);
    });
}

}  // namespace orvo::system::tray
