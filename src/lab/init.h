// Lab start-up: folders, lab.db with its repair, settings and missions, the lab state, the owner's
// Trading project, and the orchestrator and research-runtime tasks. A failure leaves only the lab out.
#pragma once

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::lab {

inline constexpr char const* trading_project_kind = "trading-lab";

// Called once by the start-up routine; on failure the lab answers `lab_unavailable` from then on.
Result<void> init(App& app);
// Starts the orchestrator, whose first cycle resumes the sessions a restart interrupted, and the research
// runtime's check; nothing when the lab did not start. Start-up calls it once the local MCP server listens, so
// that every resumed run is handed the lab tools.
void start_tasks(App& app);
// Adds the Trading project unless a project of its kind exists; failures are only logged.
void ensure_trading_project(App& app);

}  // namespace orvo::lab
