// The two tools that frame every agent attempt: lab_context (who and where the agent is) and lab_finish_task
// (its report, kept in the run context); and the compact roster the tools find the caller in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lab/agents/tools/endpoint.h"
#include "lab/store/agents.h"

namespace orvo::lab::tools {

struct AgentBrief {
    std::string id;
    std::string code;
    std::string title;
    std::vector<std::string> profiles;
    std::optional<std::string> reports_to;
    std::optional<std::string> critic_of;
    std::optional<std::string> critic_id;
    bool enabled = true;
    bool dynamic = false;
    AgentRole role = AgentRole::Analyst;
    Department department = Department::Other;
};

inline constexpr std::size_t summary_limit = 30000;
inline constexpr std::size_t report_summary_limit = 100000;
inline constexpr std::size_t next_steps_limit = 8000;
inline constexpr std::string_view finish_outcomes[] = {"completed", "blocked", "failed"};

// Every agent of the roster in roster order, or the roster's error text.
Checked<std::vector<AgentBrief>> agent_roster_brief(App& app);

ToolAnswer context(LabToolCall const& call);
ToolAnswer finish_task(LabToolCall const& call, nlohmann::json const& args);

}  // namespace orvo::lab::tools
