// The orchestrator loop: its start at lab start-up on a strand of the asynchronous pool, the loop over the channel and
// the 2-second interval, one cycle per message or tick, the availability probes, and the exit steps that
// cancel the running attempts, checkpoint the session and join the loop. The attempts, the announcements
// and the probes go through seams a test replaces.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/clock.h"
#include "lab/orchestrator/inbox.h"
#include "lab/orchestrator/context.h"
#include "lab/home/roster.h"
#include "lab/agents/agents.h"

namespace orvo {
class App;
}

namespace orvo::lab::orchestrator {

inline constexpr std::string_view log_target = "mivor_lib::lab::orchestrator";
inline constexpr std::string_view closing_reason = "Orvo is closing";
inline constexpr std::string_view not_running_text =
    "The research orchestrator is not running, so sessions can't be started or changed.";
inline constexpr std::string_view shutting_down_text = "Orvo is closing; the session can't be changed now.";
inline constexpr char const* session_event = "lab://session";

// Starts one attempt; the real one spawns the runner's attempt task on the asynchronous runtime.
class Launcher {
public:
    virtual ~Launcher() = default;
    virtual void launch(App& app, runner::AttemptSpec spec, std::shared_ptr<RunHandle> handle,
                        runner::RunFinishedSender send) = 0;
};

// Where a cycle's announcements and notices go; the real one emits the lab events and notifies.
class Sink {
public:
    virtual ~Sink() = default;
    virtual Result<void> event(App& app, events::LabEvent const& event) = 0;
    virtual void changed(App& app, events::ChangeKind kind, std::optional<std::string> const& id) = 0;
    virtual Result<void> session(App& app, store::LabSession const& session) = 0;
    virtual void agents(App& app, std::vector<registry::AgentInfo> const& roster) = 0;
    virtual void notify(App& app, std::string const& title, std::string const& body) = 0;
};

// The loop's time: its period, the clock whose steady time the ticks follow, and the wait for a message until
// a deadline on that clock (none when the deadline passed or the channel closed).
struct LoopTiming {
    std::chrono::milliseconds period{2000};
    std::shared_ptr<orvo::core::Clock> clock;
    std::function<boost::asio::awaitable<std::optional<OrchestratorMsg>>(OrchestratorQueue&,
                                                                          std::chrono::steady_clock::time_point)>
        wait;
};
LoopTiming real_timing();

// Managed value a test registers before the lab starts; what it leaves empty takes the real behaviour.
struct Services {
    std::shared_ptr<Launcher> launcher;
    std::shared_ptr<Sink> sink;
    std::function<void(App&, ProbeKind)> probe;
    std::optional<LoopTiming> timing;
    BriefBuilder brief;
};

std::shared_ptr<Launcher> real_launcher();
std::shared_ptr<Sink> real_sink();

// Registers the lab exit steps (stopping the runs, the checkpoints, joining the loop); called before lab start-up.
void register_startup(App& app);

// The loop over the channel: one cycle per message, channel first, and one per interval tick; a missed tick
// is skipped to the next multiple of the period. Ends when the channel closes.
// The next message or tick waits until the cycle ends.
using LoopCycle = std::function<boost::asio::awaitable<void>(std::optional<OrchestratorMsg>)>;
boost::asio::awaitable<void> run_loop(OrchestratorQueue& channel, LoopTiming timing, LoopCycle cycle);
// Runs the loop of the app on a strand of the asynchronous pool; each cycle runs on the blocking pool.
void start_loop(App& app, std::shared_ptr<OrchestratorQueue> channel);
// Closes the channel and waits for the loop to end; nothing when it was never started.
void join_loop(App& app);

// Fills the env's agent definitions and brief templates from its paths (through their caches).
void read_agent_files(CycleEnv& env);
// One cycle for a message or, without one, a tick; errors are logged or answered inside.
void run_cycle(App& app, std::optional<OrchestratorMsg> message);

// What the part of a cycle that holds the lab store leaves: the answer to a session command, and what the
// step collected for after the store is released.
struct StepResult {
    std::optional<SessionAnswer> reply;
    CycleOutputs out;
};
// That part: the Massive check's state, the agent registry, and the step of the message (a tick without one).
StepResult locked_step(store::LabStore& store, LabSettings const& settings, std::optional<LabPaths> const& paths,
                       CycleEnv env, OrchestratorMsg* message);

// Asks the orchestrator to carry out a session command and waits for its answer.
boost::asio::awaitable<SessionAnswer> request(App& app, SessionCommand command);

// The probe task: checks Claude Code or the research runtime and reports through the channel.
boost::asio::awaitable<void> probe_task(App& app, std::shared_ptr<OrchestratorQueue> sender, ProbeKind kind);

// At exit: sets closing and cancels every running attempt; the number cancelled, none without a handle.
std::optional<std::size_t> shutdown(App& app);
// At exit: accounts and saves the latest active session's checkpoint.
void checkpoint_session(App& app);

// The data-source text agents are given (keys, contacts, runtime, indicator source, local datasets).
std::string build_sources_text(App& app, LabSettings const& settings, std::optional<runtime::RuntimeStatus> const& status,
                               std::optional<LabPaths> const& paths);
// The "Local datasets" line of a manifest.json's text (none when unreadable).
std::string datasets_line(std::optional<std::string> const& manifest);

}  // namespace orvo::lab::orchestrator
