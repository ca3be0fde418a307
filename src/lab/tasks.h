// The tasks the lab starts once the local MCP server listens, as start-up holds them.
#pragma once

#include <functional>
#include <memory>

#include "lab/agents/inbox.h"

namespace orvo {
class App;
}

namespace orvo::lab {

// What `start_tasks` starts: the orchestrator loop (on a strand of the asynchronous runtime, each cycle on the
// store lane) and the research runtime's check (on the runtime as well); each entry starts its task and
// returns. Start-up fills in the real ones where nothing was registered before it, so a test can put its own in
// their place.
struct LabTasks {
    std::function<void(App&, std::shared_ptr<inbox::OrchestratorQueue>)> orchestrator_loop;
    std::function<void(App&)> research_runtime;
};

}  // namespace orvo::lab
