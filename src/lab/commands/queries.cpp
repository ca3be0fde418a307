/*
 * Turns JSON command arguments into typed store queries and adds up an agent's tool calls by name.
 * The three readers work alike: the argument is opened against a table of field names, then each
 * optional field is read under its own key. The first failure returns at once, so a caller gets a
 * whole query or an error, not a half-filled one. The tally works in a name-keyed map before it is
 * ranked and cut.
 */
#include "lab/commands/queries.h"

#include <algorithm>
#include <array>
#include <map>

#include "common/json_read.h"
#include "common/unicode.h"
#include "lab/agents/agents.h"

namespace orvo::lab::commands {

using nlohmann::json;

namespace {

// Order matters in these tables: arguments may come as an array, where position decides the field,
// so moving a name changes what such a caller sends.
constexpr std::array<std::string_view, 4> task_query_fields{"sessionId", "agentId", "status", "limit"};
constexpr std::array<std::string_view, 7> event_query_fields{"sessionId", "agentId", "taskId", "kinds",
                                                             "beforeId",  "afterId", "limit"};
constexpr std::array<std::string_view, 4> experiment_query_fields{"agentId", "sessionId", "kind", "limit"};

}  // namespace

Result<TaskQuery> read_task_query(json const& value) {
    auto r = TRY(json_read::Record::open(value, "TaskQuery", task_query_fields));
    TaskQuery q;
    q.session_id = TRY(r.optional_field<std::string>("sessionId"));
    q.agent_id = TRY(r.optional_field<std::string>("agentId"));
    q.status = TRY(r.optional_variant<store::TaskStatus>("status", store::task_status_names));
    q.limit = TRY(r.optional_field<std::int64_t>("limit"));
    return q;
}

Result<EventQuery> read_event_query(json const& value) {
    auto r = TRY(json_read::Record::open(value, "EventQuery", event_query_fields));
    EventQuery q;
    q.session_id = TRY(r.optional_field<std::string>("sessionId"));
    q.agent_id = TRY(r.optional_field<std::string>("agentId"));
    q.task_id = TRY(r.optional_field<std::string>("taskId"));
    q.kinds = TRY(r.optional_field<std::vector<std::string>>("kinds"));
    q.before_id = TRY(r.optional_field<std::int64_t>("beforeId"));
    q.after_id = TRY(r.optional_field<std::int64_t>("afterId"));
    q.limit = TRY(r.optional_field<std::int64_t>("limit"));
    return q;
}

Result<ExperimentQuery> read_experiment_query(json const& value) {
    auto r = TRY(json_read::Record::open(value, "ExperimentQuery", experiment_query_fields));
    ExperimentQuery q;
    q.agent_id = TRY(r.optional_field<std::string>("agentId"));
    q.session_id = TRY(r.optional_field<std::string>("sessionId"));
    q.kind = TRY(r.optional_field<std::string>("kind"));
    q.limit = TRY(r.optional_field<std::int64_t>("limit"));
    return q;
}

store::StoreResult<std::vector<SourceUse>> sources_used(store::LabStore& store, std::string_view agent_id) {
    // The transparent comparator std::less<> lets find() take a string_view, so a std::string is
    // built only for a name seen first.
    std::map<std::string, std::int64_t, std::less<>> totals;
    for (auto const& tally : TRY(store::agent_tool_tallies(store, agent_id))) {
        auto name = unicode::trim_view(tally.name);
        // Prefixed and bare names fold into one entry: "mcp__lab__x" called 3 times and "x" called
        // 2 times give x = 5. A name that is only the prefix ends up empty and is skipped.
        if (name.starts_with(runner::lab_prefix)) name.remove_prefix(runner::lab_prefix.size());
        if (name.empty()) continue;
        auto found = totals.find(name);
        if (found == totals.end()) totals.emplace(std::string(name), tally.count);
        else found->second += tally.count;
    }
    std::vector<SourceUse> out;
    out.reserve(totals.size());
    for (auto& [name, count] : totals) out.push_back({name, count});
    // The map yields names in ascending order and the stable sort keeps that order for ties: a=2,
    // b=5, c=2 becomes b, a, c. The cut must follow the sort so that it drops the smallest counts.
    std::stable_sort(out.begin(), out.end(), [](SourceUse const& a, SourceUse const& b) { return a.count > b.count; });
    if (out.size() > max_sources_used) out.resize(max_sources_used);
    return out;
}

}  // namespace orvo::lab::commands
