// The lab's agents: the table of the 18 built-in agents, their Markdown definition files, the dynamic
// agents of `agents`, and the registry that merges them with the owner's per-agent overrides.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "lab/home/settings.h"
#include "lab/store/agents.h"
#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::lab::registry {

inline constexpr std::string_view log_target = "mivor_lib::lab::registry";
inline constexpr std::string_view dynamic_prefix = "dyn-";
// Edits to definition files and the charter reach new runs after this long without a restart.
inline constexpr std::chrono::seconds cache_lifetime{30};

std::optional<AgentRole> parse_role(std::string_view text);

// One row of the built-in table; every text is a constant.
struct BuiltinAgent {
    std::string_view id;
    std::string_view code;
    std::string_view name;
    std::string_view title;
    std::optional<std::string_view> reports_to;
    std::optional<std::string_view> critic_of;
    std::optional<std::string_view> critic_id;
    Department department;
    AgentRole role;
    std::vector<std::string_view> profiles;
    std::string_view description;
};

// The 18 built-in agents in organisation-chart order.
std::vector<BuiltinAgent> const& builtin_agents();

// One agent as its definition file (or, failing that, the table) defines it.
struct BuiltinDefinition {
    std::string id;
    std::string code;
    std::string name;
    std::string title;
    std::string description;
    std::vector<std::string> profiles;
    std::string system_prompt;  // empty when the agent comes from the table alone
    std::optional<std::string> reports_to;
    std::optional<std::string> critic_of;
    std::optional<std::string> critic_id;
    Department department = Department::Other;
    AgentRole role = AgentRole::Analyst;

    friend bool operator==(BuiltinDefinition const&, BuiltinDefinition const&) = default;
};

using Definitions = std::shared_ptr<std::vector<BuiltinDefinition> const>;

BuiltinDefinition table_definition(BuiltinAgent const& agent);
// Reads and checks `{file_name}` in `folder`; the agent id is the file's stem. The error is one sentence.
Result<BuiltinDefinition, std::string> parse_definition_file(std::filesystem::path const& folder,
                                                             std::string_view file_name, std::string_view id);
// Reads and checks "{id}.md" in `folder`.
Result<BuiltinDefinition, std::string> parse_definition(std::filesystem::path const& folder, std::string_view id);

// The built definitions list of one folder, kept for `cache_lifetime`; one instance per process in use,
// others in tests with their own clock.
class DefinitionsCache {
public:
    explicit DefinitionsCache(std::shared_ptr<core::Clock> clock);
    // The 18 built-in agents in table order, then the extra definitions in byte order of their stems.
    Definitions load(std::optional<std::filesystem::path> const& folder);

private:
    std::shared_ptr<core::Clock> clock_;
    std::mutex mutex_;
    bool filled_ = false;
    std::optional<std::filesystem::path> folder_;
    std::chrono::steady_clock::time_point built_at_;
    Definitions list_;
};

// Through the process-wide cache.
Definitions load_definitions(std::optional<std::filesystem::path> const& folder);

enum class AgentOrigin { Builtin, Dynamic };
inline constexpr std::string_view agent_origin_names[] = {"builtin", "dynamic"};

// One agent of the registry, with its model and effort resolved.
struct AgentDefinition {
    std::string id;
    std::string code;
    std::string name;
    std::string title;
    std::string description;
    std::string model;
    std::string effort;
    std::vector<std::string> profiles;
    std::string system_prompt;
    std::optional<std::string> reports_to;
    std::optional<std::string> critic_of;
    std::optional<std::string> critic_id;
    std::optional<std::string> created_by;
    std::optional<std::string> created_reason;
    AgentOrigin origin = AgentOrigin::Builtin;
    bool enabled = true;
    Department department = Department::Other;
    AgentRole role = AgentRole::Analyst;
};

using AgentRegistry = std::vector<AgentDefinition>;

// Every row of `agents` in creation order, mapped by store::map_agent_row; the caller runs on the store lane.
store::StoreResult<std::vector<store::DynamicAgent>> load_dynamic_agents(store::Connection& db);

std::string effective_model(LabSettings const& settings, std::string_view id, std::optional<std::string> const& own);
std::string effective_effort(LabSettings const& settings, std::string_view id, std::optional<std::string> const& own);

AgentRegistry merge_agents(std::vector<BuiltinDefinition> const& builtins, std::vector<store::DynamicAgent> const& dynamic,
                           LabSettings const& settings);

// Definitions of the folder, then the dynamic agents of the connection, merged; only the dynamic agents
// can make it fail.
store::StoreResult<AgentRegistry> build(store::Connection& db, LabSettings const& settings,
                                        std::optional<std::filesystem::path> const& agents_folder);
// The same with definitions read beforehand, so that the store step reads no file.
store::StoreResult<AgentRegistry> build(store::Connection& db, LabSettings const& settings,
                                        Definitions const& definitions);
// The registry of the running lab.
Result<AgentRegistry> load(App& app);

}  // namespace orvo::lab::registry
