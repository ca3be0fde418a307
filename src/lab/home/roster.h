// The agent roster: every agent of the registry with what it is doing now and counts of its work, its JSON
// form, and the `lab://agents` event that announces it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/home/registry.h"
#include "lab/store/record_fields.h"

namespace orvo {
class App;
}

namespace orvo::lab::registry {

enum class AgentStatus { Idle, Researching, RunningBacktest, Reviewing, Waiting, Blocked, Completed, Failed };
inline constexpr std::string_view agent_status_names[] = {"idle",    "researching", "running_backtest", "reviewing",
                                                          "waiting", "blocked",     "completed",        "failed"};
inline std::string_view status_text(AgentStatus s) { return agent_status_names[static_cast<int>(s)]; }

struct AgentStats {
    std::optional<std::string> last_active_at;
    std::int64_t tasks_done = 0;
    std::int64_t tasks_failed = 0;
    std::int64_t hypotheses_submitted = 0;
    std::int64_t approved = 0;
    std::int64_t rejected = 0;
    std::int64_t reviews = 0;
};

// A registry entry without its system prompt, with its current work and statistics.
struct AgentInfo {
    AgentDefinition agent;  // system_prompt left empty
    std::optional<std::string> current_task_id;
    std::optional<std::string> current_task_title;
    AgentStatus status = AgentStatus::Idle;
    AgentStats stats;
};

// The roster from the store the caller holds; the building blocks of `agent_roster`.
store::StoreResult<std::vector<AgentInfo>> roster_from_store(store::LabStore& store, Definitions const& definitions,
                                                             LabSettings const& settings);
Result<std::vector<AgentInfo>> agent_roster(App& app);

nlohmann::ordered_json write_agent(AgentInfo const& info);
// The agent record's fields as the page reads them.
store::record_fields::Table<AgentInfo> const& agent_info_fields();

}  // namespace orvo::lab::registry

namespace orvo::lab::events {

inline constexpr char const* agents_event = "lab://agents";

void emit_agents(App& app, std::vector<registry::AgentInfo> const& roster);
// Builds the roster and emits it; a failure is only logged.
void publish_agents(App& app);

}  // namespace orvo::lab::events
