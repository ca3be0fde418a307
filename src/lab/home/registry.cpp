// The registry: built-in definitions followed by the dynamic agents, merged with the owner's overrides.
#include "lab/home/registry.h"

#include "lab/home/paths.h"
#include "lab/home/state.h"
#include "common/log.h"

namespace orvo::lab::registry {

namespace {

// The pointer leads into `settings.agentOverrides`, so it is valid only while `settings` lives and
// that map keeps the entry. Null means the owner changed nothing for this agent.
AgentOverride const* override_of(LabSettings const& settings, std::string_view id) {
    auto it = settings.agentOverrides.find(std::string(id));
    return it == settings.agentOverrides.end() ? nullptr : &it->second;
}

// Reverse lookup: a dynamic agent names the agent it criticises, and this finds the critic from
// the criticised side. If several rows name the same agent, the first in list order wins.
std::optional<std::string> dynamic_critic_of(std::vector<store::DynamicAgent> const& dynamic, std::string_view id) {
    for (auto const& row : dynamic)
        if (row.critic_of && *row.critic_of == id) return row.id;
    return std::nullopt;
}

}  // namespace

store::StoreResult<std::vector<store::DynamicAgent>> load_dynamic_agents(store::Connection& db) {
    return store::list_dynamic_agents(db);
}

// Precedence is the owner's override, then the agent's own value, then the lab-wide setting. With
// override "a", own "b" and setting "c" the result is "a"; without the override "b"; with neither
// "c".
std::string effective_model(LabSettings const& settings, std::string_view id, std::optional<std::string> const& own) {
    if (auto const* o = override_of(settings, id); o && o->model) return *o->model;
    if (own) return *own;
    return settings.model;
}

std::string effective_effort(LabSettings const& settings, std::string_view id, std::optional<std::string> const& own) {
    if (auto const* o = override_of(settings, id); o && o->effort) return *o->effort;
    if (own) return *own;
    return settings.effort;
}

AgentRegistry merge_agents(std::vector<BuiltinDefinition> const& builtins, std::vector<store::DynamicAgent> const& dynamic,
                           LabSettings const& settings) {
    AgentRegistry result;
    result.reserve(builtins.size() + dynamic.size());
    // Scans what has been merged so far, so a dynamic row is compared with the built-in agents and
    // with the dynamic rows accepted before it.
    auto known = [&](std::string_view id) {
        for (auto const& a : result)
            if (a.id == id) return true;
        return false;
    };
    for (auto const& d : builtins) {
        AgentDefinition a;
        a.id = d.id;
        a.code = d.code;
        a.name = d.name;
        a.title = d.title;
        a.description = d.description;
        // A built-in definition carries no model or effort of its own, hence the `nullopt`: only
        // an override or the lab-wide setting can supply them.
        a.model = effective_model(settings, d.id, std::nullopt);
        a.effort = effective_effort(settings, d.id, std::nullopt);
        a.profiles = d.profiles;
        a.system_prompt = d.system_prompt;
        a.reports_to = d.reports_to;
        a.critic_of = d.critic_of;
        // A critic named by the definition wins; a dynamic critic only fills the gap when none is
        // named.
        a.critic_id = d.critic_id ? d.critic_id : dynamic_critic_of(dynamic, d.id);
        a.origin = AgentOrigin::Builtin;
        auto const* o = override_of(settings, d.id);
        a.enabled = o && o->enabled ? *o->enabled : true;
        a.department = d.department;
        a.role = d.role;
        result.push_back(std::move(a));
    }
    // Built-in agents are already in `result` at this point, which is what lets them win an id
    // clash.
    for (auto const& row : dynamic) {
        if (known(row.id)) {
            log::warn(log_target, "dynamic agent {} shadows a built-in agent; ignored", row.id);
            continue;
        }
        AgentDefinition a;
        a.id = row.id;
        a.code = row.code;
        a.name = row.name;
        a.title = row.title;
        a.description = row.description;
        a.model = effective_model(settings, row.id, row.model);
        a.effort = effective_effort(settings, row.id, row.effort);
        a.profiles = row.profiles;
        a.system_prompt = row.system_prompt;
        a.reports_to = row.reports_to;
        a.critic_of = row.critic_of;
        a.critic_id = dynamic_critic_of(dynamic, row.id);
        a.created_by = row.created_by;
        a.created_reason = row.created_reason;
        a.origin = AgentOrigin::Dynamic;
        auto const* o = override_of(settings, row.id);
        // Both sides must agree: an override of false disables an enabled row, but an override of
        // true can't enable a row stored as disabled. Without an override the row decides alone.
        a.enabled = row.enabled && (o && o->enabled ? *o->enabled : true);
        a.department = row.department;
        a.role = row.role;
        result.push_back(std::move(a));
    }
    return result;
}

store::StoreResult<AgentRegistry> build(store::Connection& db, LabSettings const& settings,
                                        std::optional<std::filesystem::path> const& agents_folder) {
    return build(db, settings, load_definitions(agents_folder));
}

store::StoreResult<AgentRegistry> build(store::Connection& db, LabSettings const& settings,
                                        Definitions const& definitions) {
    auto dynamic = TRY(load_dynamic_agents(db));
    return merge_agents(*definitions, dynamic, settings);
}

Result<AgentRegistry> load(App& app) {
    auto settings = settings::current(app);
    auto paths = TRY(paths::current(app));
    // Definitions are fetched before the store guard is taken, so reading their files doesn't keep
    // other users of the store waiting.
    auto definitions = load_definitions(paths.agents);
    auto state = TRY(lab_state(app));
    auto guard = state->store();
    auto built = build(guard->db(), settings, definitions);
    if (!built) return store::into_app_error(built.error());
    return std::move(built).release_value();
}

}  // namespace orvo::lab::registry
