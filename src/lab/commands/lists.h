// The lab's read-only list and detail commands: missions, sessions, events, tasks, agents, hypotheses, the
// knowledge base, experiments, strategies and backtests. Each runs on the store lane, reads lab.db in one step
// and writes its answer as JSON text.
#pragma once

#include <string>

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::core {
class Dispatcher;
}

namespace orvo::lab::commands {

void register_lists(core::Dispatcher& dispatcher);

// The agent's page: roster entry, system prompt, recent tasks, events, hypotheses, reviews, outputs and the
// tools it used.
Result<std::string> agent_detail(App& app, std::string const& agent_id);

}  // namespace orvo::lab::commands
