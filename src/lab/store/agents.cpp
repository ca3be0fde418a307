/*
 * Creates, finds and lists the agents kept in the `agents` table. `insert_agent` checks the input,
 * derives the id from the name and writes the row, then reads it back through the same mapping
 * that the lookups use. The column table in `agent_fields` drives both the insert and the reading
 * of rows, so the two stay in step when a column changes there.
 */
#include "lab/store/agents.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "lab/store/ids.h"
#include "common/unicode.h"

namespace orvo::lab::store {

namespace {
constexpr std::string_view count_sql = "SELECT COUNT(*) FROM agents";
constexpr std::string_view find_sql = "SELECT * FROM agents WHERE id = ?1";
// Counts the slug alone; with the "dyn-" prefix an id can reach 44 characters.
constexpr std::size_t slug_limit = 40;

// The index of the matching name becomes the enum value, so the names must stand in the order of
// the enumerators, counted from 0. The match is exact, including case.
template <class E, std::size_t N>
std::optional<E> parse_enum(std::string_view text, std::string_view const (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// The id and code are the two leading parameters, `enabled` is written as the literal 1, and the
// two times without a literal are bound last. `insert_agent` binds in that order.
std::string const& insert_sql() {
    static std::string const sql = record_fields::insert_sql(
        "agents", {"id", "code"}, agent_fields(),
        {{"enabled", "1"}, {"created_at", std::nullopt}, {"updated_at", std::nullopt}});
    return sql;
}

std::string trimmed(std::string const& text) { return std::string(unicode::trim_view(text)); }
}  // namespace

// Columns marked `given` are taken from the caller's `NewAgent`; those marked `field` (id, code,
// enabled and the two times) are supplied by the insert itself. The table is built once and shared
// by reference.
record_fields::Table<DynamicAgent, NewAgent> const& agent_fields() {
    using F = record_fields::Table<DynamicAgent, NewAgent>;
    using A = DynamicAgent;
    namespace c = record_fields;
    auto const text = c::text();
    auto const optional_text = c::optional_text();
    static F const table{{
        F::field("", "id", &A::id, text),
        F::field("", "code", &A::code, text),
        F::given("", "name", &A::name, text),
        F::given("", "title", &A::title, text),
        F::given("", "description", &A::description, text),
        F::given("", "department", &A::department, c::enumeration<Department, department_names>()),
        F::given("", "role", &A::role, c::enumeration<AgentRole, agent_role_names>()),
        F::given("", "reports_to", &A::reports_to, optional_text),
        F::given("", "critic_of", &A::critic_of, optional_text),
        F::given("", "model", &A::model, optional_text),
        F::given("", "effort", &A::effort, optional_text),
        F::given("", "profiles", &A::profiles, c::text_list()),
        F::given("", "system_prompt", &A::system_prompt, text),
        F::given("", "created_by", &A::created_by, text),
        F::given("", "created_reason", &A::created_reason, text),
        F::given("", "session_id", &A::session_id, optional_text),
        F::field("", "enabled", &A::enabled, c::flag()),
        F::field("", "created_at", &A::created_at, text),
        F::field("", "updated_at", &A::updated_at, text),
    }};
    return table;
}

// Keeps ASCII letters and digits and turns each run of other characters into one hyphen, with none
// at the start. "Supply & Demand!" becomes "supply-demand-" and, after the trim, "supply-demand".
// A name written wholly in another script gives an empty slug.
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
    // The cut can fall right after a hyphen, which is why the trim is repeated below. The slug is
    // plain ASCII, so cutting by bytes cannot split a character.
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

StoreResult<DynamicAgent> map_agent_row(Statement const& row) { return record_fields::read_row(row, agent_fields()); }

StoreResult<std::optional<DynamicAgent>> find_dynamic_agent(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(find_sql));
    TRY(stmt.bind(1, id));
    // No such agent is an empty optional, not an error; `insert_agent` relies on this to tell a
    // free id from a failed query.
    if (!TRY(stmt.step())) return std::optional<DynamicAgent>{};
    return std::optional<DynamicAgent>(TRY(map_agent_row(stmt)));
}

StoreResult<std::vector<DynamicAgent>> list_dynamic_agents(Connection& db) {
    // rowid keeps a fixed order among agents with the same creation time.
    auto stmt = TRY(db.cached("SELECT * FROM agents ORDER BY created_at, rowid"));
    return record_fields::read_rows(stmt, agent_fields());
}

StoreResult<DynamicAgent> insert_agent(LabStore& store, NewAgent agent) {
    // The id rests on the slug, so "Risk Desk" and "risk-desk" both lead to "dyn-risk-desk" and
    // the second one is refused below.
    auto slug = agent_slug(agent.name);
    if (slug.empty()) return LabStoreError::coded(codes::invalid_input, "The agent needs a name with letters or digits.");
    auto reason = std::string(unicode::trim_view(agent.created_reason));
    if (reason.empty()) return LabStoreError::coded(codes::invalid_input, "A new agent needs a documented reason.");
    // Trimmed only for this check; the prompt is stored with its outer whitespace, unlike the
    // name, title, description and reason.
    if (unicode::trim_view(agent.system_prompt).empty())
        return LabStoreError::coded(codes::invalid_input, "A new agent needs a system prompt.");
    auto id = "dyn-" + slug;
    agent.name = trimmed(agent.name);
    agent.title = trimmed(agent.title);
    agent.description = trimmed(agent.description);
    agent.created_reason = std::move(reason);
    auto& db = store.db();
    // Has to follow the trimming above, since the caller's values are taken from `agent` here. The
    // 2 leaves room for the id and code, which are known only inside the block.
    auto insert = TRY(record_fields::prepare_insert(db, insert_sql(), 2, agent, agent_fields()));
    return atomic(db, [&]() -> StoreResult<DynamicAgent> {
        {
            auto count = TRY(db.prepare(count_sql));
            if (!TRY(count.step())) return LabStoreError::sqlite("the count returned no row", 21);
            // Every row counts, disabled agents included. One below the maximum still passes, so
            // the table can be filled exactly to the limit.
            if (TRY(count.integer_at(0)) >= max_dynamic_agents)
                return LabStoreError::coded(
                    codes::limit_reached,
                    fmt::format("The lab already has {} dynamic agents (the maximum).", max_dynamic_agents));
        }
        if (TRY(find_dynamic_agent(store, id)))
            return LabStoreError::coded(codes::already_exists, fmt::format("An agent with the id {} already exists.", id));
        // Taken only after the limit and duplicate checks, so a refused agent uses up no number. A
        // counter value of 3 gives the code X-3.
        auto code = fmt::format("X-{}", TRY(bump_counter(store, "dynamic_agent_code")));
        auto now = store.now_text();
        TRY(record_fields::bind_from(insert.stmt, 1, id, code));
        // Both times come from one reading of the clock, so a new row has equal creation and
        // update times.
        TRY(record_fields::bind_from(insert.stmt, insert.after, now, now));
        TRY(insert.stmt.execute());
        // Read back so the caller gets the row as stored, including the `enabled` value that only
        // the SQL sets.
        auto found = TRY(find_dynamic_agent(store, id));
        if (!found) return LabStoreError::not_found(fmt::format("Agent {}", id));
        return std::move(*found);
    });
}

}  // namespace orvo::lab::store
