/*
 * Serves the lab's list and detail pages as ready-made JSON text. Most commands follow one path:
 * read the arguments, run one store read under the guard, let the guard go, then write the rows.
 * The agent page is put together from the roster, the registry, the prompt builder and the store,
 * and the experiment page from a loader that works on the app. Nothing here changes a record.
 * Large answers are appended straight to one string, and smaller objects go through ordered JSON
 * so that their fields keep a fixed order.
 */
#include "lab/commands/lists.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "common/json_read.h"
#include "common/unicode.h"
#include "core/args.h"
#include "core/dispatcher.h"
#include "lab/commands/queries.h"
#include "lab/commands/records.h"
#include "lab/home/lane_commands.h"
#include "lab/home/errors.h"
#include "lab/home/lookups.h"
#include "lab/agents/agents.h"
#include "lab/store/session_record.h"
#include "lab/home/paths.h"
#include "lab/home/prompt.h"
#include "lab/home/registry.h"
#include "lab/home/roster.h"
#include "lab/home/state.h"
#include "lab/store/audits.h"
#include "lab/store/cycle_queries.h"
#include "lab/store/error.h"

namespace orvo::lab::commands {

using nlohmann::json;
using ojson = nlohmann::ordered_json;
using core::JsonText;

namespace {

// These are the keys each query record is opened with. The matching reader below asks for the same
// names, so a new filter has to be added in both places.
constexpr std::array<std::string_view, 3> kb_query_fields{"kind", "search", "limit"};
constexpr std::array<std::string_view, 4> hypothesis_query_fields{"status", "agentId", "search", "limit"};
constexpr std::array<std::string_view, 3> backtest_query_fields{"strategyId", "verdict", "limit"};

// Caps for the agent page only. The list commands use the limit sent by the caller instead.
constexpr std::int64_t detail_tasks = 50;
constexpr std::int64_t detail_events = 100;
constexpr std::int64_t detail_hypotheses = 100;
constexpr std::int64_t detail_reviews = 100;
constexpr std::int64_t detail_outputs = 50;
// Only fills in the prompt text shown on the page; nothing in this file counts tool calls against
// it.
constexpr std::uint32_t detail_tool_budget = 60;

// Reading stops at the first bad field, so the store never sees a half-read query. The limit is
// passed on as sent, with no range applied here.
Result<store::KbQuery> read_kb_query(json const& value) {
    auto r = TRY(json_read::Record::open(value, "KbQuery", kb_query_fields));
    store::KbQuery q;
    q.kind = TRY(r.optional_variant<store::KbKind>("kind", store::kb_kind_names));
    q.search = TRY(r.optional_field<std::string>("search"));
    q.limit = TRY(r.optional_field<std::int64_t>("limit"));
    return q;
}

Result<store::HypothesisQuery> read_hypothesis_query(json const& value) {
    auto r = TRY(json_read::Record::open(value, "HypothesisQuery", hypothesis_query_fields));
    store::HypothesisQuery q;
    // The status is matched against the store's own name table, so the query carries an enum value
    // and not free text.
    q.status = TRY(r.optional_variant<store::HypothesisStatus>("status", store::hypothesis_status_names));
    q.agent_id = TRY(r.optional_field<std::string>("agentId"));
    q.search = TRY(r.optional_field<std::string>("search"));
    q.limit = TRY(r.optional_field<std::int64_t>("limit"));
    return q;
}

Result<store::BacktestQuery> read_backtest_query(json const& value) {
    auto r = TRY(json_read::Record::open(value, "BacktestQuery", backtest_query_fields));
    store::BacktestQuery q;
    q.strategy_id = TRY(r.optional_field<std::string>("strategyId"));
    q.verdict = TRY(r.optional_variant<store::BacktestVerdict>("verdict", store::backtest_verdict_names));
    q.limit = TRY(r.optional_field<std::int64_t>("limit"));
    return q;
}

// Runs `read` on the store, then writes what it read with `write`.
template <class Read, class Write>
Result<JsonText> read_then_write(App& app, Read&& read, Write&& write) {
    // An unavailable lab returns here, before `read` or `write` has run.
    auto state = TRY(lab_state(app));
    // The guard lives only inside this lambda, so the store is free again before the rows are
    // turned into JSON. `read` must therefore return values that own their data, never references
    // into the store.
    auto rows = [&] {
        auto guard = state->store();
        return read(*guard);
    }();
    // Store errors are turned into the app's error type in this one place, so the `read` callbacks
    // can return the store's own results unchanged.
    if (!rows) return store::into_app_error(rows.error());
    JsonText out;
    write(*rows, out.text);
    return out;
}

// The filters arrive as one object under "query", and the argument itself is required even where
// its fields are optional.
template <class Reader>
auto query_arg(core::Args const& args, Reader&& reader) {
    return args.required_with("query", std::forward<Reader>(reader));
}

void write_experiment_view(tools::view::ExperimentResults const& results, std::string& out) {
    ojson view;
    view["experiment"] = store::experiment_value(results.experiment);
    // Starts as an object, so an experiment without tables gives {} and not null; the same goes
    // for each table's list of rows.
    auto tables = ojson::object();
    for (auto const& [name, rows] : results.tables) {
        auto list = ojson::array();
        // Each row goes through sorted_value before it joins the view, because `ojson` alone would
        // keep whatever order it was given.
        for (auto const& row : rows) list.push_back(store::sorted_value(row));
        tables.emplace(name, std::move(list));
    }
    view["tables"] = std::move(tables);
    view["warnings"] = results.warnings;
    out += view.dump();
}

void write_hypothesis_detail(store::HypothesisDetail const& d, std::string& out) {
    // Takes the function that turns one item into JSON, so objections, experiments and child
    // hypotheses share the same loop. Starting from array() makes an empty list [] and not null.
    auto list_of = [](auto const& items, auto value_of) {
        auto list = ojson::array();
        for (auto const& item : items) list.push_back(value_of(item));
        return list;
    };
    ojson o;
    o["hypothesis"] = store::hypothesis_value(d.hypothesis);
    store::write_reviews_field(d.reviews, o);
    o["objections"] = list_of(d.objections, store::objection_value);
    // The store reads them oldest first; the page shows the newest first.
    std::vector<store::Decision> newest_first(d.decisions.rbegin(), d.decisions.rend());
    store::write_decisions_field("decisions", newest_first, o);
    o["experiments"] = list_of(d.experiments, store::experiment_value);
    o["children"] = list_of(d.children, store::hypothesis_value);
    // A missing statement is written as an explicit null, so the key is present in every answer.
    o["authorStatement"] = d.author_statement ? ojson(*d.author_statement) : ojson(nullptr);
    o["criticStatement"] = d.critic_statement ? ojson(*d.critic_statement) : ojson(nullptr);
    out += o.dump();
}

// The system prompt an agent's runs are given, with the tool budget of the detail page.
Result<std::string> detail_prompt(App& app, registry::AgentDefinition const& agent, registry::AgentRegistry const& all) {
    // An agent whose own prompt is blank gets an empty text, without the charter or the store
    // being read.
    if (unicode::trim_view(agent.system_prompt).empty()) return std::string();
    auto state = TRY(lab_state(app));
    // A copy of the settings, so they stay the same for the rest of the function without a lock
    // being held.
    auto settings = state->settings_copy();
    bool massive_connected = false;
    {
        auto guard = state->store();
        auto stored = lookups::load_mcp_verification(*guard);
        // A failed read, no stored check and any status but "connected" all count as not
        // connected, so a store error here doesn't fail the page.
        massive_connected = stored && *stored && (*stored)->status == "connected";
    }
    auto has_profile = [&](std::string_view name) {
        return std::find(agent.profiles.begin(), agent.profiles.end(), name) != agent.profiles.end();
    };
    registry::RolePromptOptions options;
    options.tool_budget = detail_tool_budget;
    // A lab setting alone isn't enough: the agent must also carry the matching profile. With web
    // allowed, Massive connected and both settings on, an agent with only the "web" profile gets
    // web_tools true and massive_mcp false.
    options.web_tools = settings.allowWeb && has_profile("web");
    options.massive_mcp = massive_connected && settings.massiveMcpForAgents && has_profile("data");
    auto paths = TRY(paths::current(app));
    auto charter = registry::read_charter(paths.prompts);
    return registry::role_prompt(*charter, agent, all, options);
}

struct SessionDetail {
    store::LabSession session;
    std::vector<store::LabTask> tasks;
    std::optional<store::KbEntry> report;
};

store::StoreResult<SessionDetail> read_session_detail(store::LabStore& store, std::string const& id) {
    SessionDetail d;
    // Must come first: an unknown id fails here, before any other query, and the report lookup
    // needs the session's report_id. Without a report_id, `report` stays empty and is written as
    // null.
    d.session = TRY(store::require_session(store, id));
    if (d.session.report_id) d.report = TRY(store::find_kb_entry(store, *d.session.report_id));
    d.tasks = TRY(store::session_tasks(store, id));
    return d;
}

// The braces, keys and commas are written by hand, and each call between them must append exactly
// one complete JSON value. A new field needs its leading comma in the key text.
void write_session_detail(SessionDetail const& d, std::string& out) {
    out += "{\"session\":";
    out += store::write_session(d.session).dump();
    out += ",\"tasks\":";
    store::write_tasks(d.tasks, out);
    out += ",\"report\":";
    if (d.report) store::serialize_kb_entry(*d.report, out);
    else out += "null";
    out += '}';
}

// Everything the agent page needs from the store, held by value so it can be written after the
// guard is released.
struct AgentRecords {
    std::vector<store::LabTask> tasks;
    std::vector<events::LabEvent> events;
    std::vector<store::Hypothesis> hypotheses;
    std::vector<store::Review> reviews;
    std::vector<store::KbEntry> outputs;
    std::vector<SourceUse> sources;
};

// The caller holds the guard across all six reads, so the lists belong to the same state of the
// store. One failing read fails the whole set; there is no partly filled page.
store::StoreResult<AgentRecords> read_agent_records(store::LabStore& store, std::string const& agent_id) {
    AgentRecords r;
    // Fields left out of the braces keep their defaults, so only the agent and the cap narrow the
    // query.
    r.tasks = TRY(query_tasks(store, {.agent_id = agent_id, .limit = detail_tasks}));
    r.events = TRY(query_events(store, {.agent_id = agent_id, .limit = detail_events}));
    r.hypotheses = TRY(store::query_hypotheses(store, {.agent_id = agent_id, .limit = detail_hypotheses}));
    r.reviews = TRY(store::reviews_by_agent(store, agent_id, detail_reviews));
    r.outputs = TRY(store::kb_entries_by_agent(store, agent_id, detail_outputs));
    // The only one of these reads that is given no cap here.
    r.sources = TRY(sources_used(store, agent_id));
    return r;
}

// Shared by the roster and the registry lookup, so the caller sees the same error whichever of
// them doesn't know the id.
AppError agent_not_found(std::string const& agent_id) {
    return AppError::coded(codes::not_found, fmt::format("Agent \"{}\" was not found", agent_id));
}

}  // namespace

Result<std::string> agent_detail(App& app, std::string const& agent_id) {
    auto roster = TRY(registry::agent_roster(app));
    // The roster entry supplies the "agent" part of the answer; the definition found below
    // supplies the prompt and the profiles. The id has to be in both.
    auto entry = std::find_if(roster.begin(), roster.end(), [&](registry::AgentInfo const& a) { return a.agent.id == agent_id; });
    if (entry == roster.end()) return agent_not_found(agent_id);
    auto agents = TRY(registry::load(app));
    auto definition = std::find_if(agents.begin(), agents.end(),
                                   [&](registry::AgentDefinition const& a) { return a.id == agent_id; });
    if (definition == agents.end()) return agent_not_found(agent_id);
    // Built before the records are read because detail_prompt takes the store guard itself.
    // Calling it inside the block below would ask for the guard while it is already held.
    auto prompt = TRY(detail_prompt(app, *definition, agents));

    auto state = TRY(lab_state(app));
    auto records = [&] {
        auto guard = state->store();
        return read_agent_records(*guard, agent_id);
    }();
    if (!records) return store::into_app_error(records.error());

    std::string out = "{\"agent\":";
    out += registry::write_agent(*entry).dump();
    out += ",\"systemPrompt\":";
    // Passing the text through `ojson` adds the quotes and escapes line breaks and quotes inside
    // it; appended raw it would break the JSON.
    out += ojson(prompt).dump();
    out += ",\"tasks\":";
    store::write_tasks(records->tasks, out);
    out += ",\"events\":";
    write_events(records->events, out);
    out += ",\"hypotheses\":";
    store::write_hypotheses(records->hypotheses, out);
    out += ",\"reviews\":";
    store::write_list(records->reviews, store::review_value, out);
    out += ",\"outputs\":";
    store::write_kb_entries(records->outputs, out);
    out += ",\"sourcesUsed\":";
    // SourceUse is written by a small function given here, since the list writer needs one that
    // turns a single item into JSON.
    store::write_list(
        records->sources,
        [](SourceUse const& use) {
            ojson o;
            o["name"] = use.name;
            o["count"] = use.count;
            return o;
        },
        out);
    out += '}';
    return out;
}

// Every command here runs on the lab's lane. A handler reads its arguments first, so a bad call
// returns before the store guard is taken.
void register_lists(core::Dispatcher& d) {
    using core::Args;
    add_on_lane<JsonText>(d, "lab_missions", [](App& app, Args&) {
        return read_then_write(app, [](store::LabStore& s) { return store::list_missions(s); }, write_missions);
    });
    // The limit is a plain optional argument here and not part of a "query" object; whether it was
    // sent is left for query_sessions to handle.
    add_on_lane<JsonText>(d, "lab_sessions", [](App& app, Args& args) -> Result<JsonText> {
        auto limit = TRY(args.optional<std::int64_t>("limit"));
        return read_then_write(app, [&](store::LabStore& s) { return query_sessions(s, limit); }, write_sessions);
    });
    // The session, its tasks and its report are read by one callback and so under one guard.
    add_on_lane<JsonText>(d, "lab_session", [](App& app, Args& args) -> Result<JsonText> {
        auto id = TRY(args.required<std::string>("id"));
        return read_then_write(app, [&](store::LabStore& s) { return read_session_detail(s, id); }, write_session_detail);
    });
    add_on_lane<JsonText>(d, "lab_events", [](App& app, Args& args) -> Result<JsonText> {
        auto query = TRY(query_arg(args, read_event_query));
        return read_then_write(app, [&](store::LabStore& s) { return query_events(s, query); }, write_events);
    });
    add_on_lane<JsonText>(d, "lab_tasks", [](App& app, Args& args) -> Result<JsonText> {
        auto query = TRY(query_arg(args, read_task_query));
        return read_then_write(app, [&](store::LabStore& s) { return query_tasks(s, query); }, store::write_tasks);
    });
    // Doesn't use read_then_write because the roster is built from the app, not from a store
    // reference; its errors are passed on as they are.
    add_on_lane<JsonText>(d, "lab_agents", [](App& app, Args&) -> Result<JsonText> {
        auto roster = TRY(registry::agent_roster(app));
        JsonText out;
        write_agent_list(roster, out.text);
        return out;
    });
    add_on_lane<JsonText>(d, "lab_agent_detail", [](App& app, Args& args) -> Result<JsonText> {
        auto id = TRY(args.required<std::string>("agentId"));
        // agent_detail already returns finished JSON, so it is only wrapped. JsonText marks it as
        // such, where a plain string would be just text.
        return JsonText{TRY(agent_detail(app, id))};
    });
    add_on_lane<JsonText>(d, "lab_hypotheses", [](App& app, Args& args) -> Result<JsonText> {
        auto query = TRY(query_arg(args, read_hypothesis_query));
        return read_then_write(app, [&](store::LabStore& s) { return store::query_hypotheses(s, query); },
                               store::write_hypotheses);
    });
    // An id the store can't resolve comes back through read_then_write as an app error, so the
    // writer only ever sees a loaded detail.
    add_on_lane<JsonText>(d, "lab_hypothesis", [](App& app, Args& args) -> Result<JsonText> {
        auto id = TRY(args.required<std::string>("id"));
        return read_then_write(app, [&](store::LabStore& s) { return store::hypothesis_detail(s, id); },
                               write_hypothesis_detail);
    });
    add_on_lane<JsonText>(d, "lab_kb", [](App& app, Args& args) -> Result<JsonText> {
        auto query = TRY(query_arg(args, read_kb_query));
        return read_then_write(app, [&](store::LabStore& s) { return store::list_kb_entries(s, query); },
                               store::write_kb_entries);
    });
    add_on_lane<JsonText>(d, "lab_experiments", [](App& app, Args& args) -> Result<JsonText> {
        auto query = TRY(query_arg(args, read_experiment_query));
        return read_then_write(app, [&](store::LabStore& s) { return query_experiments(s, query); },
                               store::write_experiments);
    });
    // The loader takes the app and returns the record together with its tables, so it is called
    // directly and no guard is taken around it here.
    add_on_lane<JsonText>(d, "lab_experiment", [](App& app, Args& args) -> Result<JsonText> {
        auto id = TRY(args.required<std::string>("id"));
        auto results = TRY(tools::view::load_experiment_results(app, id));
        JsonText out;
        write_experiment_view(results, out.text);
        return out;
    });
    // The wrapper lambda is needed because write_list also wants the function for one item, while
    // read_then_write passes only the rows and the output.
    add_on_lane<JsonText>(d, "lab_strategies", [](App& app, Args&) {
        return read_then_write(app, [](store::LabStore& s) { return store::list_strategies(s); },
                               [](std::vector<store::Strategy> const& list, std::string& out) {
                                   store::write_list(list, store::strategy_json, out);
                               });
    });
    add_on_lane<JsonText>(d, "lab_strategy", [](App& app, Args& args) -> Result<JsonText> {
        auto id = TRY(args.required<std::string>("id"));
        // The detail writer returns its text and doesn't append it, so a lambda joins it to the
        // output.
        return read_then_write(app, [&](store::LabStore& s) { return store::strategy_detail(s, id); },
                               [](store::StrategyDetail const& detail, std::string& out) {
                                   out += store::strategy_detail_json(detail);
                               });
    });
    add_on_lane<JsonText>(d, "lab_backtests", [](App& app, Args& args) -> Result<JsonText> {
        auto query = TRY(query_arg(args, read_backtest_query));
        return read_then_write(app, [&](store::LabStore& s) { return store::list_backtests(s, query); },
                               store::write_backtests);
    });
    // Loads one backtest's bundle from the store; the full results file is answered by a separate
    // command, so this one stays a plain store read.
    add_on_lane<JsonText>(d, "lab_backtest", [](App& app, Args& args) -> Result<JsonText> {
        auto id = TRY(args.required<std::string>("id"));
        return read_then_write(app, [&](store::LabStore& s) { return store::load_backtest_bundle(s, id); },
                               [](store::BacktestBundle const& bundle, std::string& out) {
                                   out += store::backtest_bundle_json(bundle);
                               });
    });
}

}  // namespace orvo::lab::commands
