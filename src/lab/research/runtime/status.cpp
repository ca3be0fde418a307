/*
 * Keeps one app-wide record of whether a Python interpreter is usable, and runs the two operations
 * that change it: a check and a full set-up. Both hold the same setup lock while they work, so
 * they cannot overlap; a check that finds it taken waits a limited time, while a set-up is
 * refused. Each stores the ready interpreter first and then emits the status that describes it.
 * Readers take copies under short mutexes and never need the setup lock.
 */
#include "lab/research/runtime/status.h"

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "common/log.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/async/spawn.h"
#include "core/dispatcher_async.h"
#include "core/exit_steps.h"
#include "core/runtime.h"
#include "lab/home/events.h"
#include "lab/home/paths.h"
#include "lab/research/runtime/check.h"
#include "lab/home/state.h"
#include "lab/home/with_store.h"
#include "lab/research/worker/pool.h"

namespace orvo::lab::runtime {

namespace asio = boost::asio;

namespace {

std::mutex creation;

// The result is a view into the argument, so that text must outlive it. Without a newline, find
// gives npos and the whole text comes back.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

asio::awaitable<void> record(App& app, std::string kind, std::string title, events::EventLevel level) {
    auto event = events::NewEvent::of(std::move(kind), std::move(title));
    event.level = level;
    // The result is dropped on purpose of the flow: an event that cannot be recorded does not stop
    // the set-up around it.
    auto recording = record_event_on_lane(app, std::move(event));
    (void)co_await std::move(recording);
}

}  // namespace

// The state is created on first use. The second look under the lock matters: two threads can both
// miss it at first, and without that look the later one would manage a second state.
RuntimeState& runtime_state(App& app) {
    if (auto state = app.state().try_get<RuntimeState>()) return *state;
    std::lock_guard lock(creation);
    if (!app.state().has<RuntimeState>()) app.state().manage(std::make_shared<RuntimeState>());
    return *app.state().try_get<RuntimeState>();
}

// Returns a copy, so a caller can go on using it while a check or set-up replaces the stored one.
std::optional<ReadyRuntime> ready_runtime(App& app) {
    auto& state = runtime_state(app);
    std::lock_guard lock(state.ready_mutex);
    return state.ready;
}

void set_ready_runtime(App& app, std::optional<ReadyRuntime> ready) {
    auto& state = runtime_state(app);
    std::lock_guard lock(state.ready_mutex);
    state.ready = std::move(ready);
}

// Trimming comes before the cut so that leading blank lines do not give an empty headline: "\n uv
// failed \nmore" becomes "uv failed". The second trim removes the space left before the newline.
std::string detail_headline(std::string_view detail) {
    auto text = unicode::trim_view(detail);
    return unicode::trim(text.substr(0, text.find('\n')));
}

RuntimeStatus status(App& app) {
    auto& state = runtime_state(app);
    RuntimeStatus out;
    {
        std::lock_guard lock(state.mutex);
        if (state.status) {
            out = *state.status;
        } else {
            // Nothing has been stored yet, so callers see a check in progress rather than an empty
            // status.
            out.state = "checking";
            out.detail = checking_detail;
        }
    }
    // Worker counts are read afresh on each call, after the status mutex is released, and replace
    // those in the stored copy.
    out.workers = worker::pool_counts(app);
    return out;
}

std::string status_json(RuntimeStatus const& status) { return status.serialize().dump(); }

asio::awaitable<Result<RuntimeStatus>> ensure_ready(App& app) {
    if (auto lab = lab_state(app); !lab) co_return std::move(lab).release_error();
    auto& state = runtime_state(app);
    // The guard lives until the co_return, so the lock covers the check, the stored interpreter
    // and the emitted status.
    if (auto guard = state.setup_lock.try_lock()) {
        auto checking = check(app);
        auto outcome = co_await std::move(checking);
        set_ready_runtime(app, outcome.ready);
        co_return events::emit_runtime(app, std::move(outcome.status));
    }
    auto current = status(app);
    // A set-up in progress is reported at once instead of being waited for.
    if (current.state == "provisioning") co_return current;
    // The lock is wanted only as a signal that the other holder is done, so it is released
    // immediately. Whether or not the wait succeeded, the answer is the status as it stands then.
    auto waiting = state.setup_lock.lock_for(state.other_check_wait);
    { auto guard = co_await std::move(waiting); }
    co_return status(app);
}

asio::awaitable<void> startup_check(App& app) {
    auto checking = ensure_ready(app);
    auto checked = co_await std::move(checking);
    if (!checked) log::warn(log_target, "research runtime check failed: {}", checked.error().text());
}

asio::awaitable<Result<RuntimeStatus>> setup(App& app) {
    if (auto lab = lab_state(app); !lab) co_return std::move(lab).release_error();
    auto& state = runtime_state(app);
    auto guard = state.setup_lock.try_lock();
    if (!guard) co_return AppError::coded(codes::runtime_busy, "The research runtime is already being checked or set up.");
    auto paths = paths::current(app);
    if (!paths) co_return std::move(paths).release_error();

    // A usable override ends the set-up here, without touching the lab venv. An unusable one falls
    // through to provisioning.
    if (python_override()) {
        auto checking = check(app);
        auto outcome = co_await std::move(checking);
        if (outcome.ready) {
            set_ready_runtime(app, outcome.ready);
            co_return events::emit_runtime(app, std::move(outcome.status));
        }
    }
    log::info(log_target, "research runtime set-up started in {}", paths->venv.string());
    auto noting =
        record(app, "runtime_setup_started", "Setting up the Python research runtime", events::EventLevel::Info);
    co_await std::move(noting);
    auto provisioning = provision(app, *paths);
    auto provisioned = co_await std::move(provisioning);
    if (!provisioned) {
        auto failure = std::move(provisioned).release_error();
        log::warn(log_target, "research runtime set-up failed: {}", first_line(failure.error.text()));
        // The event's title is the failure's first line; the status keeps the tool's whole output.
        auto noted = record(app, "runtime_setup_failed",
                            fmt::format("Research runtime setup failed: {}", first_line(failure.error.text())),
                            events::EventLevel::Error);
        co_await std::move(noted);
        // Clears any interpreter an earlier check stored, so ready_runtime stops offering it after
        // the failed set-up.
        set_ready_runtime(app, std::nullopt);
        RuntimeStatus failed;
        failed.state = failure.state;
        failed.detail = failure.error.text();
        // A provisioning failure is returned as a status, not as an error; errors cover earlier
        // refusals such as a busy lock.
        co_return events::emit_runtime(app, std::move(failed));
    }
    auto method = *provisioned;
    // Both pools are drained once provisioning has succeeded and before the new interpreter is
    // checked and published.
    worker::drain_pool(app, worker::PoolKind::Compute);
    worker::drain_pool(app, worker::PoolKind::Data);
    auto checking = check(app);
    auto outcome = co_await std::move(checking);
    if (outcome.status.state == "ready") {
        // Replaces the check's own method with the tool that did the work, for example "lab venv
        // (uv)".
        outcome.status.method = fmt::format("lab venv ({})", method);
        log::info(log_target, "research runtime set-up finished: Python {} with {}", outcome.status.pythonVersion.value_or("?"),
                  method);
        auto noted = record(app, "runtime_setup_finished",
                            fmt::format("Python research runtime ready (Python {}, {})",
                                        outcome.status.pythonVersion.value_or("?"), method),
                            events::EventLevel::Success);
        co_await std::move(noted);
    } else {
        log::warn(log_target, "research runtime set-up installed its packages, but the check failed: {}",
                  first_line(outcome.status.detail.value_or("unknown")));
        auto noted = record(app, "runtime_setup_failed",
                            fmt::format("The research runtime was installed but its check failed: {}",
                                        outcome.status.detail.value_or("unknown")),
                            events::EventLevel::Error);
        co_await std::move(noted);
    }
    // Runs for both outcomes, so a check that yields no interpreter also clears the previous one.
    set_ready_runtime(app, outcome.ready);
    co_return events::emit_runtime(app, std::move(outcome.status));
}

void register_startup(App& app) {
    // At exit both pools are closed (the step runs once the orchestrator has registered its own).
    auto steps = app.state().try_get<core::ExitSteps>();
    if (!steps) {
        app.state().manage(std::make_shared<core::ExitSteps>());
        steps = app.state().try_get<core::ExitSteps>();
    }
    // An existing step is kept, so repeated calls do not replace it. The lambda holds a reference,
    // so the app must still exist when it runs.
    if (!steps->end_workers) steps->end_workers = [&app] { worker::close_pools(app); };
}

void start_check(App& app) {
    core::async::spawn(app, startup_check(app), "research runtime check");
}

void register_commands(core::Dispatcher& dispatcher) {
    core::add_ordered_coroutine(dispatcher, "lab_runtime_setup",
                                [](App& app, core::Args) -> asio::awaitable<Result<nlohmann::ordered_json>> {
                                    auto running = setup(app);
                                    auto done = co_await std::move(running);
                                    if (!done) co_return done.error();
                                    co_return done->serialize();
                                });
}

}  // namespace orvo::lab::runtime
