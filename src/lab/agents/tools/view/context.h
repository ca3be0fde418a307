// The lab_context brief: who the caller is in the lab organisation, its task and what that task produced, the
// session and mission, the frozen holdout, the cycle, the tool-call budget and two lab permissions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/agents/tools/rules.h"
#include "lab/home/run_context.h"
#include "lab/store/refs.h"
#include "lab/store/tasks.h"

namespace orvo::lab::tools {
struct AgentBrief;
}

namespace orvo::lab::tools::view {

struct ContextInput {
    LabToolCall const& call;
    std::vector<AgentBrief> const& roster;
    AgentBrief const& self;
    std::int64_t max_tasks_per_cycle = 0;
    bool allow_web = false;
    bool allow_custom_code = false;
    std::uint32_t calls_used = 0;
    std::uint32_t budget = 0;
};

inline constexpr std::size_t instructions_chars = 6000;
inline constexpr std::int64_t delegation_cap = 5;

// On the store lane.
Checked<nlohmann::json> context(ContextInput const& input, store::LabStore& store);
// {"hypothesisId": …} with only the ids that are set.
nlohmann::json refs_value(Refs const& refs);
// Whole minutes from `from` to `to`, truncated toward zero; none when either is no RFC 3339 time.
std::optional<std::int64_t> minutes_between(std::string_view from, std::string_view to);
std::int64_t wall_time_limit_minutes(store::TaskKind kind);

}  // namespace orvo::lab::tools::view
