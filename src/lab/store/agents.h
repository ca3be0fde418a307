// Dynamic agents in `agents`: the agents that senior agents create during research, with their naming rule,
// required texts, uniqueness and cap; the row record and its mapper, which the agent registry turns into
// its own agent records; the department and role enumerations with their texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lab/store/record_fields.h"
#include "lab/store/store.h"

namespace orvo::lab {

enum class Department { Management, Fundamental, Technical, Backtesting, Other };
inline constexpr std::string_view department_names[] = {"management", "fundamental", "technical", "backtesting",
                                                         "other"};
enum class AgentRole { Manager, Analyst, Critic, Engineer, Auditor };
inline constexpr std::string_view agent_role_names[] = {"manager", "analyst", "critic", "engineer", "auditor"};

inline std::string_view department_text(Department d) { return department_names[static_cast<int>(d)]; }
inline std::string_view role_text(AgentRole r) { return agent_role_names[static_cast<int>(r)]; }

}  // namespace orvo::lab

namespace orvo::lab::store {

inline constexpr std::int64_t max_dynamic_agents = 6;

struct NewAgent {
    std::string name;
    std::string title;
    std::string description;
    Department department = Department::Other;
    AgentRole role = AgentRole::Analyst;
    std::optional<std::string> reports_to;
    std::optional<std::string> critic_of;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::vector<std::string> profiles;
    std::string system_prompt;
    std::string created_by;
    std::string created_reason;
    std::optional<std::string> session_id;
};

// One row of `agents`: what its creator gave, with its id, code and state.
struct DynamicAgent : NewAgent {
    std::string id;
    std::string code;
    bool enabled = true;
    std::string created_at;
    std::string updated_at;
};

// Lower-case ASCII letters and digits with single inner hyphens, at most 40 characters; empty when the
// name has no ASCII letter or digit.
std::string agent_slug(std::string_view name);

// Creates the agent "dyn-{slug}" with the next "X-{n}" code; refused with `invalid_input`, `limit_reached`
// (six rows, disabled ones included) or `already_exists`. A refusal leaves the table and the code counter
// as they were.
StoreResult<DynamicAgent> insert_agent(LabStore& store, NewAgent agent);
StoreResult<std::optional<DynamicAgent>> find_dynamic_agent(LabStore& store, std::string_view id);
// Every dynamic agent, oldest first.
StoreResult<std::vector<DynamicAgent>> list_dynamic_agents(Connection& db);
// Every column of an `agents` row; department and role decoded, profiles read as a list of strings.
StoreResult<DynamicAgent> map_agent_row(Statement const& row);
// The row's fields: its columns and what the creator gives. The agent registry writes its own agent records.
record_fields::Table<DynamicAgent, NewAgent> const& agent_fields();

std::optional<Department> parse_department(std::string_view text);
std::optional<AgentRole> parse_agent_role(std::string_view text);
StoreResult<Department> decode_department_column(Statement const& row);
StoreResult<AgentRole> decode_agent_role_column(Statement const& row);
// The role text as a JSON string value.
nlohmann::json role_name(AgentRole role);

}  // namespace orvo::lab::store
