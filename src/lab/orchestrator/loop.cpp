/*
 * Runs the orchestrator's single loop and ties it to the application's start and exit. Messages
 * from the channel and periodic ticks both become cycles, which run one after another on the store
 * lane, so two cycles never overlap. Requests and probe results enter through the same channel. At
 * exit, shutdown cancels the agent runs, the session's progress is saved, the loop is joined, and
 * then the database log is checkpointed; the join has to come before that last step.
 */
#include <mutex>

#include <boost/asio/io_context.hpp>

#include "claude/status.h"
#include "common/log.h"
#include "core/app.h"
#include "core/async/event.h"
#include "core/async/spawn.h"
#include "core/clock.h"
#include "lab/home/with_store.h"
#include "core/exit_steps.h"
#include "core/runtime.h"
#include "lab/orchestrator/core/checkpoint.h"
#include "lab/orchestrator/orchestrator.h"
#include "lab/research/research.h"
#include "lab/home/state.h"

namespace orvo::lab::orchestrator {

namespace asio = boost::asio;
using std::chrono::steady_clock;

namespace {

// The loop's task on a strand of the asynchronous pool, waited for at exit, or when the application goes away
// without its exit steps.
struct LoopTask {
    // The end event is tied to the runtime's executor, so the runtime must exist before the loop's
    // task is made.
    LoopTask(std::shared_ptr<OrchestratorQueue> channel, Runtime& runtime)
        : channel(std::move(channel)), runtime(&runtime), ended(runtime.io().get_executor()) {}

    std::shared_ptr<OrchestratorQueue> channel;
    Runtime* runtime = nullptr;
    orvo::core::async::Event ended;

    // Once the runtime has stopped nothing of the loop runs any more, and it is not waited for.
    void join() {
        // Closing comes first: it is what brings a waiting loop to its exit, and waiting before it
        // would block on a loop that still expects messages. The call blocks its thread, so it
        // must not come from the loop itself. Both exit steps and the teardown can call it.
        channel->close_and_clear();
        if (runtime->stopped()) return;
        ended.wait_blocking();
    }
};

// Marks the loop ended when its task finishes, or when the runtime drops it unfinished.
struct EndsLoop {
    // Shared ownership keeps the event alive until the destructor has set it, even if the
    // application state has let go of the task.
    std::shared_ptr<LoopTask> task;
    ~EndsLoop() { task->ended.set(); }
};

asio::awaitable<void> loop_task(App& app, std::shared_ptr<LoopTask> task, LoopTiming timing) {
    // Declared first so that it is destroyed last among the locals: the loop counts as ended only
    // once the cycle and the loop coroutine are gone.
    EndsLoop ends{task};
    // A cycle works on the store and reads files: it runs on the store lane while the loop waits.
    auto cycle = [&app](std::optional<OrchestratorMsg> message) -> asio::awaitable<void> {
        auto one = [&app, message = std::move(message)]() mutable { run_cycle(app, std::move(message)); };
        auto running = on_store_lane(app, std::move(one));
        co_await std::move(running);
    };
    // The closure moves into run_loop, which keeps it for its whole run. That matters because the
    // cycle's coroutine reads the captured app through the closure, not from its own frame.
    auto loop = run_loop(*task->channel, std::move(timing), std::move(cycle));
    co_await std::move(loop);
}

}  // namespace

LoopTiming real_timing() {
    // The wait's timers run on the system's steady time, so the ticks read that clock too.
    return {std::chrono::milliseconds(2000), orvo::core::make_system_clock(),
            [](OrchestratorQueue& channel, steady_clock::time_point deadline) { return channel.receive_until(deadline); }};
}

// Waiting messages go before ticks, and each cycle is awaited before the next begins. The first
// tick is due at once when the queue is empty, since next_tick starts at the current time.
asio::awaitable<void> run_loop(OrchestratorQueue& channel, LoopTiming timing, LoopCycle cycle) {
    auto const first = timing.clock->now();
    auto next_tick = first;
    for (;;) {
        // After each message the loop starts over, so a tick that is due waits until the queue is
        // empty.
        if (auto message = channel.try_pop()) {
            auto running = cycle(std::move(message));
            co_await std::move(running);
            continue;
        }
        if (channel.closed()) break;
        if (timing.clock->now() >= next_tick) {
            auto running = cycle(std::nullopt);
            co_await std::move(running);
            auto now = timing.clock->now();
            // Ticks stay on the grid of first plus whole periods and do not drift with the length
            // of a cycle. With first at 0 and a period of 2000 ms, a tick due at 2000 whose cycle
            // ends at 7500 moves next_tick to 4000; that is past, so 7500 / 2000 = 3, plus 1,
            // gives 8000.
            next_tick += timing.period;
            // Ticks missed while a cycle ran long are skipped, not delivered in a burst.
            if (next_tick <= now) next_tick = first + timing.period * ((now - first) / timing.period + 1);
            continue;
        }
        // A wait that brings no message, because the deadline came or the channel closed, needs no
        // handling here: the next round checks for both.
        auto waiting = timing.wait(channel, next_tick);
        if (auto message = co_await std::move(waiting)) {
            auto running = cycle(std::move(message));
            co_await std::move(running);
        }
    }
    log::info(log_target, "lab orchestrator loop ended");
}

void start_loop(App& app, std::shared_ptr<OrchestratorQueue> channel) {
    // A second call while a loop is registered does nothing, so there is one loop per application.
    if (app.state().try_get<LoopTask>()) return;
    auto services = app.state().try_get<Services>();
    // Services can carry a timing of their own, which replaces the real clock and wait.
    auto timing = services && services->timing ? *services->timing : real_timing();
    auto task = std::make_shared<LoopTask>(channel, app.runtime());
    // A loop still running when the application goes away without its exit steps is waited for before any
    // state it reads is dropped.
    app.at_teardown([weak = std::weak_ptr<LoopTask>(task)] {
        // The hook holds only a weak pointer, so it does not keep the task alive and does nothing
        // if the task is already gone.
        if (auto running = weak.lock()) running->join();
    });
    // The task is registered before it is spawned, so join_loop can find it as soon as it runs.
    app.state().manage(task);
    orvo::core::async::spawn(app, loop_task(app, task, std::move(timing)), "lab orchestrator loop");
}

void join_loop(App& app) {
    if (auto task = app.state().try_get<LoopTask>()) task->join();
}

// Sends a command and waits for its answer through a one-off reply slot. No handle, a failed send
// and a slot that ends without an answer all give the same not_ready error, so the caller has one
// case to handle.
asio::awaitable<SessionAnswer> request(App& app, SessionCommand command) {
    auto not_running = [] { return AppError::coded("not_ready", std::string(not_running_text)); };
    auto handle = app.state().try_get<OrchestratorHandle>();
    if (!handle) co_return not_running();
    auto slot = std::make_shared<SessionReply>();
    if (!handle->send(Control{std::move(command), SessionReply::Sender(slot)})) co_return not_running();
    auto taking = slot->receive();
    auto answer = co_await std::move(taking);
    if (!answer) co_return not_running();
    co_return std::move(*answer);
}

// Reports back through the channel whether the check succeeds or fails: an error leaves available
// at false and puts its text in the detail. The result of the push is ignored, as a closed channel
// has no loop left to tell.
asio::awaitable<void> probe_task(App& app, std::shared_ptr<OrchestratorQueue> sender, ProbeKind kind) {
    ProbeResult result{std::nullopt, kind, false};
    if (kind == ProbeKind::Claude) {
        auto refreshing = claude::refresh_status(app, true);
        auto status = co_await std::move(refreshing);
        if (status) {
            result.available = status->ready;
            result.detail = status->message;
        } else {
            result.detail = status.error().text();
        }
    } else {
        auto ensuring = runtime::ensure_ready(app);
        auto status = co_await std::move(ensuring);
        if (status) {
            result.available = status->state == "ready";
            result.detail = status->detail;
        } else {
            result.detail = status.error().text();
        }
    }
    (void)sender->push(std::move(result));
}

// Returns nothing when there is no orchestrator, and 0 when there is one without runs. It only
// asks the runs to stop and does not wait for them.
std::optional<std::size_t> shutdown(App& app) {
    auto handle = app.state().try_get<OrchestratorHandle>();
    if (!handle) return std::nullopt;
    // Raised before the map is emptied, so code that finds the map empty under the lock also sees
    // the flag.
    handle->closing.exchange(true);
    std::unordered_map<std::string, std::shared_ptr<RunHandle>> taken;
    {
        // The lock covers only the swap. The runs are cancelled outside it, so one that needs the
        // same lock while ending cannot deadlock with this loop.
        std::lock_guard lock(handle->running_mutex);
        taken.swap(handle->running);
    }
    for (auto& [task_id, run] : taken) {
        // The reason and the flag are set before the wake, so a run that wakes up finds both in
        // place.
        run->cancel(std::string(closing_reason));
        run->closing.store(true);
        run->wake();
    }
    return taken.size();
}

void checkpoint_session(App& app) {
    auto lab = lab_state(app);
    if (!lab) return;
    // The store is held until the function returns, so the session is read and written back under
    // one hold.
    LabState::LaneHold store(**lab, app.runtime());
    auto id = store::latest_active_session_id(*store);
    if (!id || !*id) return;
    auto row = store::get_session_full(*store, **id);
    if (!row) return;
    auto state = core::read_checkpoint(*row);
    store::SessionPatch patch;
    // A paused session gathers no running time. The accounting must come before checkpoint_value,
    // so that the state written to the patch includes it.
    if (row->session.status != store::SessionStatus::Paused) core::account_time(*store, *row, state, patch);
    patch.state = core::checkpoint_value(state);
    // A failed save is only logged, so it does not stop the exit.
    if (auto saved = store::update_session(*store, **id, patch); !saved)
        log::warn(log_target, "could not checkpoint session {} at exit: {}", **id, saved.error().fmt());
}

namespace {

void checkpoint_database(App& app) {
    auto lab = lab_state(app);
    if (!lab) return;
    LabState::LaneHold store(**lab, app.runtime());
    auto failed = [](std::string const& error) { log::warn("mivor_lib::lab", "lab.db checkpoint failed: {}", error); };
    // Moves the write-ahead log into the database file. A failure is only logged.
    if (auto done = store::checkpoint_wal(*store); !done) failed(done.error().fmt());
}

class RealLauncher : public Launcher {
public:
    void launch(App& app, runner::AttemptSpec spec, std::shared_ptr<RunHandle> handle,
                runner::RunFinishedSender send) override {
        // Returns at once; the attempt runs on its own and reports its end through the sender. The
        // launcher keeps no hold on the run.
        orvo::core::async::spawn(app, runner::attempt_task(app, std::move(spec), std::move(send), std::move(handle)),
                                 "lab agent attempt");
    }
};

}  // namespace

std::shared_ptr<Launcher> real_launcher() { return std::make_shared<RealLauncher>(); }

void register_startup(App& app) {
    auto steps = app.state().try_get<::orvo::core::ExitSteps>();
    if (!steps) {
        // Created here only if no other part has registered the exit steps yet, so steps already
        // set on a shared instance are kept. The lambdas hold the application by reference, so it
        // must outlive them.
        app.state().manage(std::make_shared<::orvo::core::ExitSteps>());
        steps = app.state().try_get<::orvo::core::ExitSteps>();
    }
    steps->lab_started = [&app] { return static_cast<bool>(app.state().try_get<LabState>()); };
    steps->cancel_agent_runs = [&app] { return shutdown(app); };
    // The checkpoint first; the loop, which then only drops what it gets, is joined after it.
    steps->checkpoint_session = [&app] {
        checkpoint_session(app);
        join_loop(app);
    };
    steps->checkpoint_database = [&app] {
        // Joined again so that this step does not depend on the session step having run: the
        // loop's last writes must be in the log before it is checkpointed.
        join_loop(app);
        checkpoint_database(app);
    };
}

}  // namespace orvo::lab::orchestrator
