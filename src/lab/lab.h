// The lab's entrance: its start-up, the tasks that start once the local MCP server listens, and the
// registration of every lab command.
#pragma once

#include <functional>
#include <memory>

#include "common/result.h"
#include "lab/agents/inbox.h"

namespace orvo {
class App;
}
namespace orvo::core {
class Dispatcher;
}

namespace orvo::lab {

inline constexpr char const* trading_project_kind = "trading-lab";

// What `start_tasks` starts: the orchestrator loop (on a strand of the asynchronous runtime, each cycle on the
// store lane) and the research runtime's check (on the runtime as well); each entry starts its task and
// returns. Start-up fills in the real ones where nothing was registered before it, so a test can put its own in
// their place.
struct LabTasks {
    std::function<void(App&, std::shared_ptr<orchestrator::OrchestratorQueue>)> orchestrator_loop;
    std::function<void(App&)> research_runtime;
};

// Called once by the start-up routine: the lab's exit steps, its data connectors and tasks, its folders,
// lab.db with its repair, settings and missions, the lab state and the owner's Trading project. On failure
// only the lab is left out, and it answers `lab_unavailable` from then on.
Result<void> start(App& app);
// Starts the orchestrator, whose first cycle resumes the sessions a restart interrupted, and the research
// runtime's check; nothing when the lab did not start. Start-up calls it once the local MCP server listens, so
// that every resumed run is handed the lab tools.
void start_tasks(App& app);
// Adds the Trading project unless a project of its kind exists; failures are only logged.
void ensure_trading_project(App& app);

// Every lab command: the settings update, lists and details, the snapshot, the checks, the research runtime,
// the data and the session commands.
void register_commands(core::Dispatcher& dispatcher);

}  // namespace orvo::lab
