#include "system/quit.h"

#include <future>
#include <memory>
#include <thread>

#include "core/app.h"
#include "common/log.h"
#include "core/runtime.h"

namespace orvo::system::tray {

void request_quit(App& app) {
    auto state = app.state().try_get<QuitState>();
    if (!state) {
        state = std::make_shared<QuitState>();
        app.state().manage(state);
        state = app.state().try_get<QuitState>();
    }
    if (state->quitting.exchange(true))
        return;
    log::info("mivor_lib", "quitting Orvo");
    app.runtime().post([&app, state] {
        if (state->stop_chat_sessions) {
            auto stopped = std::make_shared<std::promise<void>>();
            auto done = stopped->get_future();
            // The stop runs apart from this task so that a session that never ends only costs the limit.
            std::thread([stop = state->stop_chat_sessions, stopped] {
                stop();
                stopped->set_value();
            }).detach();
            if (done.wait_for(state->stop_limit) == std::future_status::timeout)
                log::warn("mivor_lib", "Claude sessions did not stop within {}s",
                          std::chrono::duration_cast<std::chrono::seconds>(state->stop_limit).count());
        }
        if (auto* shell = app.shell())
            shell->exit(0);
    });
}

}  // namespace orvo::system::tray
