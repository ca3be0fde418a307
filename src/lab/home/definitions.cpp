// The built-in agent table, the definition files that give each agent its prompt, and their cache.
#include <algorithm>
#include <system_error>

#include <fmt/core.h>

#include "lab/home/file_names.h"
#include "lab/home/frontmatter.h"
#include "lab/home/registry.h"
#include "common/unicode.h"
#include "common/log.h"
#include "storage/write_atomic.h"

namespace orvo::lab::registry {

namespace {

using D = Department;
using R = AgentRole;

// Rows are filled by position: id, code, name, title, reports_to, critic_of, critic_id,
// department, role, profiles, description. The three links sit side by side and share a type, so
// swapped values would still compile. An analyst and its critic point at each other: "sd" has
// critic_id "sd-critic", and "sd-critic" has critic_of "sd". A changed id must be changed in the
// links of other rows too.
std::vector<BuiltinAgent> make_table() {
    using P = std::vector<std::string_view>;
    // Each list starts with "core", the profile that parse_definition_file adds when a file leaves
    // it out. The views refer to string literals, which live as long as the program.
    P const chief{"core", "data", "analysis", "manage", "chief", "web"};
    P const analyst{"core", "data", "analysis", "hypothesis", "web"};
    P const critic{"core", "data", "analysis", "critic", "web"};
    P const head{"core", "data", "analysis", "manage", "web"};
    P const backtest{"core", "data", "analysis", "backtest"};
    P const audit{"core", "data", "analysis", "audit"};
    std::nullopt_t const none = std::nullopt;
    return {
        {"cqro", "01", "CQRO", "Chief Quant Research Officer", none, none, none, D::Management, R::Manager, chief,
         "Runs the lab: sets priorities, delegates research, weighs the critics' arguments, assembles candidate "
         "strategies, sends them to backtesting and decides the next cycle. Never overrides a negative independent "
         "validation."},
        {"fundamental", "02", "Fundamental Analyst", "Fundamental Analyst", "cqro", none, "fundamental-critic",
         D::Fundamental, R::Analyst, analyst,
         "Tests empirically, market by market, which fundamental and macro signals (rates, yield curves, inflation, "
         "earnings, credit, sector rotation, risk-on/off) add value for swing trades."},
        {"fundamental-critic", "02-C", "Fundamental Critic", "Fundamental Critic", "cqro", "fundamental", none,
         D::Fundamental, R::Critic, critic,
         "Independently challenges fundamental findings: spurious correlation, look-ahead and revised data, "
         "overlapping indicators, unstable relations, data mining, small samples."},
        {"head-ta", "03", "Head of TA", "Head of Technical Analysis", "cqro", none, none, D::Technical, R::Manager, head,
         "Manages the technical specialists: assigns studies, merges results, checks that signals fit together, "
         "removes duplicates and forwards candidate technical rules to the CQRO."},
        {"sd", "03-A", "S&D Specialist", "Supply & Demand Specialist", "head-ta", none, "sd-critic", D::Technical,
         R::Analyst, analyst,
         "The primary technical research: objectively measurable Supply & Demand zones and whether their quality "
         "score has predictive value against control groups \u2014 without assuming S&D is profitable."},
        {"sd-critic", "03-A-C", "S&D Critic", "Supply & Demand Critic", "head-ta", "sd", none, D::Technical, R::Critic,
         critic,
         "Checks whether zones are merely visually attractive levels: compares them with random comparable areas at "
         "the same risk and may reject the results."},
        {"volume", "03-B", "Volume Analyst", "Volume & Market Activity Analyst", "head-ta", none, "volume-critic",
         D::Technical, R::Analyst, analyst,
         "Relative volume, spikes, anomalies, volume at zone creation and retests, VWAP and accumulation/distribution "
         "as testable hypotheses \u2014 never claims to identify a particular institution's buying."},
        {"volume-critic", "03-B-C", "Volume Critic", "Volume Critic", "head-ta", "volume", none, D::Technical,
         R::Critic, critic, "Asks whether volume adds anything beyond price and volatility."},
        {"cot", "03-C", "COT Analyst", "COT & Institutional Positioning Analyst", "head-ta", none, "cot-critic",
         D::Technical, R::Analyst, analyst,
         "CFTC positioning extremes, percentiles, net changes and divergences, combined with trend, respecting "
         "publication dates \u2014 only where a relevant futures market exists."},
        {"cot-critic", "03-C-C", "COT Critic", "COT Critic", "head-ta", "cot", none, D::Technical, R::Critic, critic,
         "Checks COT data availability and mapping, publication lags, the stability of relations and their "
         "predictive value."},
        {"trend", "03-D", "Trend Analyst", "Trend & Market Structure Analyst", "head-ta", none, "trend-critic",
         D::Technical, R::Analyst, analyst,
         "Moving averages, trend following, breakouts, momentum, volatility-adjusted trends, market structure shifts "
         "(HH/LL, BOS), pullback entries and trend/range regimes."},
        {"trend-critic", "03-D-C", "Trend Critic", "Trend Critic", "head-ta", "trend", none, D::Technical, R::Critic,
         critic, "Probes parameter sensitivity, regime changes and lag."},
        {"seasonality", "03-E", "Seasonality Analyst", "Seasonality & Market Regime Analyst", "head-ta", none,
         "regime-critic", D::Technical, R::Analyst, analyst,
         "Monthly and quarterly seasonality, earnings season, calendar anomalies, trend/range and volatility regimes, "
         "intermarket relations."},
        {"regime-critic", "03-E-C", "Regime Critic", "Regime Critic", "head-ta", "seasonality", none, D::Technical,
         R::Critic, critic, "Guards against multiple testing, historical instability and thin samples."},
        {"head-backtest", "04", "Head Backtest", "Head Backtest Engineer", "cqro", none, none, D::Backtesting,
         R::Engineer, backtest,
         "Turns approved rules into reproducible Python backtests, records data versions, costs and code version, "
         "and hands every run to the three independent auditors. Never changes rules to improve a result."},
        {"audit-data", "C-01", "Data Integrity Auditor", "Data Integrity & Look-Ahead Auditor", "head-backtest", none,
         none, D::Backtesting, R::Auditor, audit,
         "Hunts look-ahead, repainting, publication-time and timezone errors, survivorship, corporate actions, "
         "missing data and when S&D zones became known. Can mark a backtest INVALID."},
        {"audit-stats", "C-02", "Statistical Auditor", "Statistical Validation Auditor", "head-backtest", none, none,
         D::Backtesting, R::Auditor, audit,
         "Overfitting, data snooping, multiple testing against the trial ledger, too few trades, instability across "
         "years, parameter sensitivity and Sharpe inflation; protects the untouched final holdout."},
        {"audit-exec", "C-03", "Execution Auditor", "Execution & Reality Auditor", "head-backtest", none, none,
         D::Backtesting, R::Auditor, audit,
         "Spreads, slippage, commissions, borrow and short availability, liquidity, gap and overnight risk, position "
         "size and exposure \u2014 rejects an edge that needs unrealistic fills or ignored costs."},
    };
}

// Copies the text so that the definition owns it. An absent link stays absent and does not become
// an empty id.
std::optional<std::string> to_string(std::optional<std::string_view> v) {
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// The trimmed text of a key that holds a text that is not blank.
std::optional<std::string> optional(frontmatter::Document const& doc, std::string_view key) {
    auto const* v = doc.find(key);
    // A list or a null counts as absent, so `title: [a, b]` is reported in the same words as a
    // file with no title at all.
    if (!v || v->kind != frontmatter::Value::Kind::Text) return std::nullopt;
    // The parser has already trimmed around the value, but it keeps blanks inside quotes: `" x "`
    // arrives here with its spaces and leaves as `x`.
    auto trimmed = unicode::trim_view(v->text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string missing(std::string_view key) { return fmt::format("frontmatter key \"{}\" is missing or empty", key); }

// Compares exactly, letter case included. The load uses it to keep files of table agents out of
// the extra ones, since those have been read already.
bool is_table_id(std::string_view stem) {
    for (auto const& agent : builtin_agents())
        if (agent.id == stem) return true;
    return false;
}

}  // namespace

std::optional<AgentRole> parse_role(std::string_view text) { return store::parse_agent_role(text); }

std::vector<BuiltinAgent> const& builtin_agents() {
    // Built on the first call, once even when several threads arrive together, and not changed
    // afterwards. References to its rows therefore stay valid while the program runs.
    static std::vector<BuiltinAgent> const table = make_table();
    return table;
}

// Stands in for an agent whose file could not be used. The agent keeps its identity, links and
// profiles, but system_prompt is not set, since the table holds no prompts.
BuiltinDefinition table_definition(BuiltinAgent const& agent) {
    BuiltinDefinition d;
    d.id = agent.id;
    d.code = agent.code;
    d.name = agent.name;
    d.title = agent.title;
    d.description = agent.description;
    d.profiles.assign(agent.profiles.begin(), agent.profiles.end());
    d.reports_to = to_string(agent.reports_to);
    d.critic_of = to_string(agent.critic_of);
    d.critic_id = to_string(agent.critic_id);
    d.department = agent.department;
    d.role = agent.role;
    return d;
}

// Runs the checks in order and returns the sentence of the first one that fails, so a caller never
// gets a half-filled definition. The file name is passed apart from the id because a listed file
// may end in `.MD`, which can't be rebuilt from the id.
Result<BuiltinDefinition, std::string> parse_definition_file(std::filesystem::path const& folder,
                                                             std::string_view file_name, std::string_view id) {
    auto path = folder / std::filesystem::path(std::string(file_name));
    auto bytes = storage::read_all(path);
    if (!bytes) return fmt::format("{}: {}", path.string(), bytes.error().text());
    // Checked before parsing, so the name, the texts and the prompt taken from the document are
    // valid UTF-8 as well.
    if (!unicode::is_valid_utf8(*bytes)) return fmt::format("{}: the file is not valid UTF-8 text", path.string());
    auto doc = frontmatter::parse(*bytes);
    // This error and those below don't name the path. The load adds the agent id or the file name
    // when it logs them.
    if (!doc) return doc.error();

    BuiltinDefinition d;
    auto name = optional(*doc, "name");
    if (!name) return missing("name");
    // The match is exact, letter case included. A file `scout.md` that says `name: trend` is
    // refused, so a file can't take the id of another agent.
    if (*name != id) return fmt::format("name \"{}\" does not match the file name {}", *name, file_name);
    d.id = *name;
    auto department = optional(*doc, "department");
    if (!department) return missing("department");
    // An unknown department or role refuses the whole file; no default is put in its place.
    auto parsed_department = store::parse_department(*department);
    if (!parsed_department) return fmt::format("unknown department \"{}\"", *department);
    d.department = *parsed_department;
    auto role = optional(*doc, "role");
    if (!role) return missing("role");
    auto parsed_role = parse_role(*role);
    if (!parsed_role) return fmt::format("unknown role \"{}\"", *role);
    d.role = *parsed_role;

    // Both `profiles: [data, web]` and `profiles: data, web` give the same two entries. A missing
    // key or a null leaves the list empty at this point.
    if (auto const* profiles = doc->find("profiles")) {
        if (profiles->kind == frontmatter::Value::Kind::List) d.profiles = profiles->list;
        else if (profiles->kind == frontmatter::Value::Kind::Text) d.profiles = frontmatter::split_list(profiles->text);
    }
    // Makes sure that every parsed definition has the core profile. `data, web` becomes `core,
    // data, web`, while a list that already holds it anywhere keeps its order.
    if (std::find(d.profiles.begin(), d.profiles.end(), "core") == d.profiles.end())
        d.profiles.insert(d.profiles.begin(), "core");

    // The parser trims the body, so one made of blank lines alone also ends here.
    if (doc->body.empty()) return std::string("the definition has no system prompt body");
    d.system_prompt = doc->body;
    auto code = optional(*doc, "code");
    if (!code) return missing("code");
    auto title = optional(*doc, "title");
    if (!title) return missing("title");
    d.code = std::move(*code);
    d.title = std::move(*title);
    // The key `name` has become the id above; the name shown comes from `shortName`. Without that
    // key the id serves for both.
    d.name = optional(*doc, "shortName").value_or(d.id);
    d.description = optional(*doc, "description").value_or("");
    // The three links are taken as written. Whether they name an existing agent is not checked
    // here, so a mistyped id passes through to the callers.
    d.reports_to = optional(*doc, "reportsTo");
    d.critic_of = optional(*doc, "criticOf");
    d.critic_id = optional(*doc, "critic");
    return d;
}

Result<BuiltinDefinition, std::string> parse_definition(std::filesystem::path const& folder, std::string_view id) {
    // The extension is built in lower case. On a file system that tells letter case apart, a table
    // agent's file has to end in `.md` exactly.
    return parse_definition_file(folder, std::string(id) + ".md", id);
}

DefinitionsCache::DefinitionsCache(std::shared_ptr<core::Clock> clock) : clock_(std::move(clock)) {}

// Returns the cached list while it is fresh, otherwise reads the folder again. The lock is held
// through the file reads, so callers that arrive meanwhile wait and then share the new list
// instead of reading the folder a second time.
Definitions DefinitionsCache::load(std::optional<std::filesystem::path> const& folder) {
    std::lock_guard lock(mutex_);
    auto now = clock_->now();
    // The test `now >= built_at_` matters when the clock is set back: the age would be negative,
    // hence below the lifetime, and the old list would stay until the clock caught up. One folder
    // is remembered at a time, so a call with another folder rebuilds the list.
    if (filled_ && folder_ == folder && now >= built_at_ && now - built_at_ < cache_lifetime) return list_;

    // A new list is filled aside and swapped in at the end. A caller that still holds the previous
    // one keeps it unchanged.
    auto list = std::make_shared<std::vector<BuiltinDefinition>>();
    if (!folder) {
        log::error(log_target, "the lab agent definitions folder was not found; agents cannot run");
        for (auto const& agent : builtin_agents()) list->push_back(table_definition(agent));
    } else {
        // Each table agent gets one entry, from its file or from the table, so the list starts
        // with the agents in table order whatever the folder holds.
        for (auto const& agent : builtin_agents()) {
            auto parsed = parse_definition(*folder, agent.id);
            if (parsed) {
                list->push_back(std::move(*parsed));
                continue;
            }
            // The agent stays in the list without a prompt, so the links of other agents to it
            // still find an entry.
            log::error(log_target, "agent definition {} is unusable ({}); the agent can't run", agent.id, parsed.error());
            list->push_back(table_definition(agent));
        }

        // File names are case-sensitive here: each extra file is opened by the name the listing gives.
        std::vector<std::pair<std::string, std::string>> extras;  // stem, file name
        std::error_code ec;
        // The calls that take an error code don't throw. A folder that can't be listed gives no
        // extra files, and an error midway ends the loop with the files found so far.
        std::filesystem::directory_iterator it(*folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            auto file_name = it->path().filename().string();
            // Accepts any letter case of the extension. A file named just `.md` counts as having
            // no extension and is passed over, so the stem below is never empty.
            if (!has_extension(file_name, "md")) continue;
            // Drops the three characters of `.md`: `scout.md` has eight, which leaves the five of
            // `scout`.
            auto stem = file_name.substr(0, file_name.size() - 3);
            if (is_table_id(stem) || stem.starts_with(dynamic_prefix)) continue;
            extras.emplace_back(std::move(stem), std::move(file_name));
        }
        // A directory listing comes in no particular order. Sorting by stem gives the same order
        // of extra agents on each load.
        std::sort(extras.begin(), extras.end());
        for (auto const& [stem, file_name] : extras) {
            // An extra file has no table row to fall back on, so an unusable one is left out and
            // noted as a warning, not as an error.
            auto parsed = parse_definition_file(*folder, file_name, stem);
            if (parsed) list->push_back(std::move(*parsed));
            else log::warn(log_target, "agent definition {} skipped: {}", file_name, parsed.error());
        }
    }
    filled_ = true;
    folder_ = folder;
    // This is the time taken before the files were read, so the age covers the reading as well.
    built_at_ = now;
    list_ = std::move(list);
    return list_;
}

Definitions load_definitions(std::optional<std::filesystem::path> const& folder) {
    // One cache for the whole process, made on first use, so all callers of this function share
    // its list and its lock.
    static DefinitionsCache cache(core::make_system_clock());
    return cache.load(folder);
}

}  // namespace orvo::lab::registry
