/*
 * Runs the registered exit steps in a fixed order, and separately bounds the exit with a watching
 * thread that ends the process when an announced step overruns. Each exit_step call replaces the
 * shared name, limit and deadline under one mutex and wakes that thread. on_exit sets no deadline
 * itself.
 */
#include "lib/shutdown.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "core/app.h"
#include "common/log.h"

namespace orvo::lib {

namespace {

// The mutex guards every field below it. A non-null step also marks the watch as armed, and the
// largest time point means that no deadline is set.
struct ExitDeadline {
    std::mutex mutex;
    std::condition_variable changed;
    int code = 0;
    char const* step = nullptr;
    std::chrono::milliseconds limit{0};
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max();

    void watch() {
        pthread_setname_np(pthread_self(), "orvo-exit");
        std::unique_lock lock(mutex);
        for (;;) {
            auto deadline = until;
            if (deadline == std::chrono::steady_clock::time_point::max()) {
                changed.wait(lock, [&] { return until != deadline; });
                continue;
            }
            // False means the time ran out with the deadline unchanged. The mutex is held again by
            // then, so the name and limit reported belong to the step that overran.
            if (changed.wait_until(lock, deadline, [&] { return until != deadline; }))
                continue;
            // Past the step's time: what it waits for may never come.
            log::error("mivor_lib", "exit: \"{}\" was still under way after {} ms; the process ends without it",
                       step, limit.count());
            std::fprintf(stderr, "Orvo: exit step \"%s\" overran its %lld ms; ending the process\n", step,
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            log::shutdown();
            // Skips destructors and atexit handlers, which could block in turn; the log is
            // therefore shut down beforehand.
            std::_Exit(code);
        }
    }
};

// Never destroyed: the watch runs until the process ends, whichever destructor it is in.
ExitDeadline& exit_deadline() {
    static ExitDeadline* const deadline = new ExitDeadline;
    return *deadline;
}

}  // namespace

// Call before the first exit_step. A repeated call returns early, keeping the first exit code and
// the single watching thread.
void arm_exit_deadline(int code) {
    auto& deadline = exit_deadline();
    {
        std::lock_guard lock(deadline.mutex);
        if (deadline.step)
            return;
        deadline.code = code;
        deadline.step = "the exit";
    }
    std::thread([&deadline] { deadline.watch(); }).detach();
}

void exit_step(char const* name, std::chrono::milliseconds limit) {
    auto& deadline = exit_deadline();
    std::lock_guard lock(deadline.mutex);
    // Only the pointer is stored, so the name must outlive its use by the watch, as a string
    // literal does.
    deadline.step = name;
    deadline.limit = limit;
    // Time left over is not carried on: a 500 ms step announced 300 ms into a 2000 ms one is due
    // at 800 ms.
    deadline.until = std::chrono::steady_clock::now() + limit;
    deadline.changed.notify_all();
}

void on_exit(App& app) {
    auto steps = app.state().try_get<core::ExitSteps>();
    if (!steps)
        return;
    if (steps->stop_wake_listener)
        steps->stop_wake_listener();
    if (steps->lab_started && steps->lab_started()) {
        auto cancelled = steps->cancel_agent_runs ? steps->cancel_agent_runs() : std::nullopt;
        // An empty result skips the workers and the session but not the database checkpoint; a
        // count of zero still runs them all, just without the log line.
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
