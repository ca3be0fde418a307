#include "lab/store/agents.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "lab/store/ids.h"
#include "lab/store/json_lists.h"
#include "common/unicode.h"

namespace orvo::lab::store {

namespace {
constexpr std::string_view count_sql = "SELECT COUNT(*) FROM agents";
constexpr std::string_view find_sql = "SELECT * FROM agents WHERE id = ?1";
constexpr std::string_view insert_sql =
    "INSERT INTO agents (id, code, name, title, description, department, role, reports_to, critic_of, model,\n"
    "                    effort, profiles, system_prompt, created_by, created_reason, session_id, enabled,\n"
    "                    created_at, updated_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, 1, ?17, ?17)";
constexpr std::size_t slug_limit = 40;

template <class E, std::size_t N>
std::optional<E> parse_enum(std::string_view text, std::string_view const (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

}  // namespace

std::string agent_slug(std::string_view name) {
    std::string slug;
    auto add = [&](char32_t c) {
        bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (ascii_alnum) {
            slug += static_cast<char>(c);
        } else if (!slug.empty() && slug.back() != '-') {
            slug += '-';
        }
    };
    // Each character lowered alone ("İ" gives "i" and a combining dot, the Kelvin sign gives "k").
    for (char32_t c : unicode::decode(unicode::lower_each(name))) add(c);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    if (slug.size() > slug_limit) slug.resize(slug_limit);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug;
}

std::optional<Department> parse_department(std::string_view text) {
    return parse_enum<Department>(text, department_names);
}

std::optional<AgentRole> parse_agent_role(std::string_view text) { return parse_enum<AgentRole>(text, agent_role_names); }

StoreResult<Department> decode_department_column(Statement const& row) {
    return enum_column<Department>(row, "department", department_names);
}

StoreResult<AgentRole> decode_agent_role_column(Statement const& row) {
    return enum_column<AgentRole>(row, "role", agent_role_names);
}

nlohmann::json role_name(AgentRole role) { return std::string(role_text(role)); }

StoreResult<DynamicAgent> map_agent_row(Statement const& row) {
    DynamicAgent a;
    a.id = TRY(row.text("id"));
    a.code = TRY(row.text("code"));
    a.name = TRY(row.text("name"));
    a.title = TRY(row.text("title"));
    a.description = TRY(row.text("description"));
    a.department = TRY(decode_department_column(row));
    a.role = TRY(decode_agent_role_column(row));
    a.reports_to = TRY(row.optional_text("reports_to"));
    a.critic_of = TRY(row.optional_text("critic_of"));
    a.model = TRY(row.optional_text("model"));
    a.effort = TRY(row.optional_text("effort"));
    a.profiles = TRY(json_column<std::vector<std::string>>(row, "profiles"));
    a.system_prompt = TRY(row.text("system_prompt"));
    a.created_by = TRY(row.text("created_by"));
    a.created_reason = TRY(row.text("created_reason"));
    a.session_id = TRY(row.optional_text("session_id"));
    a.enabled = TRY(row.integer("enabled")) != 0;
    a.created_at = TRY(row.text("created_at"));
    a.updated_at = TRY(row.text("updated_at"));
    return a;
}

StoreResult<std::optional<DynamicAgent>> find_dynamic_agent(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(find_sql));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return std::optional<DynamicAgent>{};
    return std::optional<DynamicAgent>(TRY(map_agent_row(stmt)));
}

StoreResult<std::vector<DynamicAgent>> list_dynamic_agents(Connection& db) {
    auto stmt = TRY(db.cached("SELECT * FROM agents ORDER BY created_at, rowid"));
    std::vector<DynamicAgent> rows;
    while (TRY(stmt.step())) rows.push_back(TRY(map_agent_row(stmt)));
    return rows;
}

StoreResult<DynamicAgent> insert_agent(LabStore& store, NewAgent agent) {
    auto slug = agent_slug(agent.name);
    if (slug.empty()) return LabStoreError::coded(codes::invalid_input, "The agent needs a name with letters or digits.");
    auto reason = std::string(unicode::trim_view(agent.created_reason));
    if (reason.empty()) return LabStoreError::coded(codes::invalid_input, "A new agent needs a documented reason.");
    if (unicode::trim_view(agent.system_prompt).empty())
        return LabStoreError::coded(codes::invalid_input, "A new agent needs a system prompt.");
    auto id = "dyn-" + slug;
    auto profiles = TRY(string_list_json(agent.profiles));

    auto& db = store.db();
    return atomic(db, [&]() -> StoreResult<DynamicAgent> {
        {
            auto count = TRY(db.prepare(count_sql));
            if (!TRY(count.step())) return LabStoreError::sqlite("the count returned no row", 21);
            if (TRY(count.integer_at(0)) >= max_dynamic_agents)
                return LabStoreError::coded(
                    codes::limit_reached,
                    fmt::format("The lab already has {} dynamic agents (the maximum).", max_dynamic_agents));
        }
        if (TRY(find_dynamic_agent(store, id)))
            return LabStoreError::coded(codes::already_exists, fmt::format("An agent with the id {} already exists.", id));
        auto code = fmt::format("X-{}", TRY(bump_counter(store, "dynamic_agent_code")));
        auto now = store.now_text();
        {
            auto insert = TRY(db.prepare(insert_sql));
            TRY(insert.bind_all(id, code, std::string(unicode::trim_view(agent.name)),
                                std::string(unicode::trim_view(agent.title)),
                                std::string(unicode::trim_view(agent.description)),
                                department_text(agent.department), role_text(agent.role), agent.reports_to,
                                agent.critic_of, agent.model, agent.effort, profiles, agent.system_prompt,
                                agent.created_by, reason, agent.session_id, now));
            TRY(insert.execute());
        }
        auto found = TRY(find_dynamic_agent(store, id));
        if (!found) return LabStoreError::not_found(fmt::format("Agent {}", id));
        return std::move(*found);
    });
}

}  // namespace orvo::lab::store
