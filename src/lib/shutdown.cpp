#include "lib/shutdown.h"

#include "core/app.h"
#include "common/log.h"

namespace orvo::lib {

void on_exit(App& app) {
    auto steps = app.state().try_get<core::ExitSteps>();
    if (!steps)
        return;
    if (steps->stop_wake_listener)
        steps->stop_wake_listener();
    if (steps->lab_started && steps->lab_started()) {
        auto cancelled = steps->cancel_agent_runs ? steps->cancel_agent_runs() : std::nullopt;
        if (cancelled) {
            if (steps->end_workers)
                steps->end_workers();
            if (steps->checkpoint_session)
                steps->checkpoint_session();
            if (*cancelled > 0)
                log::info("mivor_lib::lab::orchestrator",
                          "lab: {} agent run(s) stopped at exit; they resume at the next start", *cancelled);
        }
        if (steps->checkpoint_database)
            steps->checkpoint_database();
    }
    if (steps->stop_chat_sessions)
        steps->stop_chat_sessions();
    if (steps->remove_temp_files)
        steps->remove_temp_files();
}

}  // namespace orvo::lib
