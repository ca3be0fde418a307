/*
 * Builds the lab's snapshot: one JSON object with settings, runtime, agents, sessions, missions,
 * counts, the setup checklist and recent records. lab_snapshot first collects what comes from
 * outside the store, then does its store reads together under one guard, and lets the guard go
 * before it writes any text. SetupInputs carries the collected facts to the checklist builder,
 * which does no reads of its own, so it must be filled completely beforehand. The detail functions
 * word each checklist row from those same facts.
 */
#include "lab/commands/snapshot.h"

#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "core/dispatcher.h"
#include "lab/commands/queries.h"
#include "lab/commands/records.h"
#include "lab/data/connectors.h"
#include "lab/store/session_record.h"
#include "lab/home/lane_commands.h"
#include "lab/home/registry.h"
#include "lab/home/roster.h"
#include "lab/research/research.h"
#include "lab/home/state.h"
#include "lab/store/decisions.h"
#include "lab/store/error.h"
#include "lab/store/events.h"
#include "lab/store/kb.h"
#include "lab/store/missions.h"
#include "lab/store/sessions.h"
#include "lab/store/stats.h"

namespace orvo::lab::commands {

namespace {

using ojson = nlohmann::ordered_json;

constexpr char const* setup_action = "data_sources";
// Caps for the snapshot's lists: at most 20 sessions are asked for, and 10 each of decisions and
// discoveries.
constexpr std::int64_t recent_sessions = 20;
constexpr std::int64_t recent_records = 10;

// Every source but Vault is worded as an environment variable, Missing included, so callers must
// rule out Missing first, as the checklist does.
std::string key_source_text(secrets::KeySource source, secrets::DataProvider provider) {
    if (source == secrets::KeySource::Vault) return "stored in the Orvo Vault";
    return fmt::format("from the {} environment variable", secrets::provider_info(provider).env_var);
}

// The braces fill SetupItem by position, so their order must follow the struct's declaration.
// Every row gets the same action.
SetupItem item(char const* id, char const* label, bool done, std::string detail, bool required) {
    return {id, label, done, std::move(detail), std::string(setup_action), required};
}

// When not ready, the headline of the status detail is shown, with a fixed sentence if that is
// empty. When ready, an unknown version reads "?" and the method is added only if known, as in
// "Python 3.12 (x)".
std::string runtime_detail(runtime::RuntimeStatus const& status, bool ready) {
    if (!ready) {
        auto headline = runtime::detail_headline(status.detail.value_or(""));
        return headline.empty() ? "The Python research runtime isn't set up yet." : headline;
    }
    auto version = status.pythonVersion.value_or("?");
    if (status.method) return fmt::format("Python {} ({})", version, *status.method);
    return fmt::format("Python {}", version);
}

// The order of the tests matters: a switched-off setting wins over any stored check, and the check
// must be known to exist before it is dereferenced. A status other than the two named falls
// through to the last line with its own detail.
std::string massive_mcp_detail(SetupInputs const& in) {
    if (!in.settings.massiveMcpForAgents)
        return "Turned off in the lab settings \u2014 agents use the downloaded data only.";
    if (!in.verification) return "Not verified yet \u2014 run Verify in Data Sources.";
    auto const& v = *in.verification;
    if (v.status == "needs-auth") return "Sign-in needed: complete the Massive login in the browser, then verify again.";
    if (v.status == "connected") return fmt::format("Connected \u00b7 {} tools \u00b7 checked {}", v.tools.size(), v.checkedAt);
    return fmt::format("Last check: {} \u2014 {}", v.status, v.detail);
}

std::string zuv_detail(lookups::IndicatorState const& state) {
    if (!state.present)
        return "Optional. Not provided \u2014 agents use Orvo's own S&D engine and never invent the indicator's code.";
    std::string imported = state.importedAt ? " " + *state.importedAt : std::string();
    std::string hash = state.sha256 ? state.sha256->substr(0, 12) : std::string("?");
    return fmt::format("Provided{} \u00b7 sha256 {}", imported, hash);
}

// "A", "A and B", "A, B and C".
std::string listed(std::vector<std::string> const& names) {
    // Lists of none or one must leave here: end() - 1 is invalid on an empty vector, and a single
    // name would come out as " and A".
    if (names.size() <= 1) return names.empty() ? std::string() : names.front();
    return fmt::format("{} and {}", fmt::join(names.begin(), names.end() - 1, ", "), names.back());
}

// Expects missing to be a subset of the mission symbols, since the stored count is found by
// subtraction: 5 symbols with 2 missing reads "3 of 5".
std::string price_sync_detail(SetupInputs const& in, std::vector<std::string> const& missing) {
    auto const& symbols = in.mission_symbols;
    // Must come before the size comparison, because with no symbols 0 == 0 would match and ask for
    // a download of nothing.
    if (symbols.empty()) return "No mission lists any symbol yet.";
    if (missing.size() == symbols.size()) return fmt::format("Download daily prices for {} from Massive.", listed(symbols));
    if (!missing.empty())
        return fmt::format("Daily prices stored for {} of {} mission symbols; still missing: {}.",
                           symbols.size() - missing.size(), symbols.size(), listed(missing));
    auto text = fmt::format("Daily prices stored for all {} mission symbols", symbols.size());
    // A sync without a finish time shows its start time instead.
    if (in.price_sync) text += fmt::format(" (last successful sync {})", in.price_sync->finished_at.value_or(in.price_sync->started_at));
    return text + ".";
}

// The enum value is the index into names, so the enumerators must count up from 0 in the order of
// the array and stay below N. A status missing from the map gets no key, not a zero.
template <class Status, std::size_t N>
ojson count_object(std::map<Status, std::int64_t> const& counts, std::string_view const (&names)[N]) {
    auto o = ojson::object();
    for (auto const& [status, n] : counts) o[std::string(names[static_cast<std::size_t>(status)])] = n;
    return o;
}

ojson counts_value(store::stats::LabStats const& s) {
    ojson o;
    o["hypotheses"] = count_object(s.hypotheses, store::hypothesis_status_names);
    o["strategies"] = count_object(s.strategies, store::strategy_status_names);
    o["backtests"] = count_object(s.backtests, store::run_kind_names);
    o["experiments"] = s.experiments;
    o["kb"] = s.kb_entries;
    o["trials"] = s.trial_variants;
    return o;
}

// What step 5 reads in one step on the store lane.
struct StoreReads {
    // Only the first active session reaches the snapshot; an empty list is written as null.
    std::vector<store::LabSession> active;
    std::vector<store::LabSession> recent;
    std::vector<store::Mission> missions;
    store::stats::LabStats counts;
    std::vector<store::Decision> decisions;
    std::vector<store::KbEntry> discoveries;
    std::int64_t last_event_id = 0;
    std::optional<store::DataSync> price_sync;
    std::optional<lookups::McpVerifyResult> verification;
};

// The first failing read ends the function and its error becomes the result, so the snapshot is
// not built from partial reads. The stored verification is the one exception.
store::StoreResult<StoreReads> read_store(store::LabStore& s) {
    StoreReads r;
    r.active = TRY(store::list_active_sessions(s));
    r.recent = TRY(query_sessions(s, recent_sessions));
    r.missions = TRY(store::list_missions(s));
    r.counts = TRY(store::stats::status_counts(s));
    r.decisions = TRY(store::list_decisions(s, {.limit = recent_records}));
    r.discoveries = TRY(store::list_kb_entries(s, {.kind = store::KbKind::Discovery, .limit = recent_records}));
    r.last_event_id = TRY(store::max_event_id(s));
    r.price_sync = TRY(store::latest_data_sync(s, "massive"));
    // No TRY here: an unreadable check is logged and left empty, so it can't fail the whole
    // snapshot.
    r.verification = load_mcp_verification_logged(s);
    return r;
}

}  // namespace

// Merges the missions' markets without duplicates, in order of first appearance: [A, B] and [B, C]
// give A, B, C. The comparison is exact, so a different spelling counts as another symbol.
std::vector<std::string> mission_symbols(std::vector<store::Mission> const& missions) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (auto const& mission : missions)
        for (auto const& market : mission.markets)
            if (seen.insert(market).second) out.push_back(market);
    return out;
}

std::set<std::string> symbols_with_bars(std::vector<events::DatasetStatus> const& datasets) {
    // The daily bars research reads are the split-adjusted ones.
    constexpr std::string_view bars_prefix = "prices/split/";
    std::set<std::string> out;
    // The rest of the key after the prefix is the symbol: "prices/split/A" with rows gives "A". A
    // dataset with zero rows doesn't count as stored, so its symbol still shows as missing.
    for (auto const& d : datasets)
        if (d.key.starts_with(bars_prefix) && d.rows > 0) out.insert(d.key.substr(bars_prefix.size()));
    return out;
}

// Only the research runtime is needed before a session starts; every other step is optional.
std::vector<SetupItem> build_setup_checklist(SetupInputs const& in) {
    using secrets::DataProvider;
    using secrets::KeySource;
    std::vector<SetupItem> rows;
    bool ready = in.runtime.state == "ready";
    rows.push_back(item("runtime", "Research runtime", ready, runtime_detail(in.runtime, ready), true));

    bool massive = in.massive_key != KeySource::Missing;
    rows.push_back(item("massive_key", "Massive API key", massive,
                        massive ? fmt::format("Key {}.", key_source_text(in.massive_key, DataProvider::Massive))
                                : "Needed to download US stock & ETF prices (Massive Stocks Basic is free).",
                        false));

    bool mcp_on = in.settings.massiveMcpForAgents;
    // Done needs both the setting and a connected check. Switching the setting off clears the mark
    // even if an earlier check succeeded, which agrees with the detail text.
    rows.push_back(item("massive_mcp", "Massive MCP sign-in",
                        mcp_on && in.verification && in.verification->status == "connected", massive_mcp_detail(in),
                        false));

    bool fred = in.fred_key != KeySource::Missing;
    rows.push_back(item("fred_key", "FRED API key", fred,
                        fred ? fmt::format("Key {} \u2014 ALFRED vintages (point-in-time).",
                                           key_source_text(in.fred_key, DataProvider::Fred))
                             : "Optional. Without a key FRED gives the latest vintage only, which is not point-in-time.",
                        false));

    bool contact = !in.settings.secUserAgent.empty();
    rows.push_back(item("sec_contact", "SEC contact", contact,
                        contact ? "Contact set for SEC EDGAR requests."
                                : "Optional. SEC EDGAR requires a contact e-mail before fundamentals can be downloaded.",
                        false));

    rows.push_back(item("zuv_source", "ZUV v3 source", in.indicator.present, zuv_detail(in.indicator), false));
    std::vector<std::string> missing;
    // Walking the mission symbols, not the stored set, keeps missing in mission order and leaves
    // out stored symbols that no mission lists.
    for (auto const& symbol : in.mission_symbols)
        if (!in.stored_bars.contains(symbol)) missing.push_back(symbol);
    // With no mission symbols missing is empty too, so the first test keeps the row from counting
    // as done before there is anything to sync.
    rows.push_back(item("price_sync", "First price sync", !in.mission_symbols.empty() && missing.empty(),
                        price_sync_detail(in, missing), false));
    return rows;
}

void write_setup_items(std::vector<SetupItem> const& items, std::string& out) {
    store::write_list(
        items,
        [](SetupItem const& i) {
            ojson o;
            o["id"] = i.id;
            o["label"] = i.label;
            o["done"] = i.done;
            o["detail"] = i.detail;
            // An absent action is written as an explicit null, so the key is present in each item.
            // Both branches are ojson because the conditional operator needs a common type.
            o["action"] = i.action ? ojson(*i.action) : ojson(nullptr);
            o["required"] = i.required;
            return o;
        },
        out);
}

// An unreadable record gives the same empty result as no record; only the log tells them apart.
// The checklist then asks for a new verification.
std::optional<lookups::McpVerifyResult> load_mcp_verification_logged(store::LabStore& store) {
    auto stored = lookups::load_mcp_verification(store);
    if (!stored) {
        log::warn(data::log_target, "the stored Massive MCP check is unreadable: {}", stored.error().fmt());
        return std::nullopt;
    }
    return std::move(stored).release_value();
}

Result<std::string> lab_snapshot(App& app) {
    SetupInputs in;
    in.settings = settings::current(app);
    in.runtime = runtime::status(app);
    auto roster = TRY(registry::agent_roster(app));
    in.indicator = TRY(lookups::indicator_import_state(app));
    // Both values have the same type, so the order in tie must match the pair returned: a swap
    // would compile and mix up the two key rows.
    std::tie(in.massive_key, in.fred_key) = secrets::key_sources(app);

    auto state = TRY(lab_state(app));
    // The lambda limits the guard's lifetime to the store reads: it is released on return, before
    // the manifest is read and the JSON is built.
    auto reads = [&] {
        auto guard = state->store();
        return read_store(*guard);
    }();
    if (!reads) return store::into_app_error(reads.error());
    // These two are moved out because only the checklist needs them; the other reads stay in place
    // for the output below.
    in.verification = std::move(reads->verification);
    in.price_sync = std::move(reads->price_sync);
    in.mission_symbols = mission_symbols(reads->missions);
    in.stored_bars = symbols_with_bars(data::read_manifest(app));
    // Every field the checklist looks at must be set by now, since a later change to in wouldn't
    // reach the rows.
    auto setup = build_setup_checklist(in);

    // The object is joined by hand: each key after the first brings its own leading comma, and
    // each writer must append exactly one complete JSON value. A new section has to keep to both.
    std::string out = "{\"settings\":";
    settings::write_settings(in.settings, out);
    out += ",\"runtime\":";
    out += in.runtime.serialize().dump();
    out += ",\"agents\":";
    write_agent_list(roster, out);
    out += ",\"activeSession\":";
    // The emptiness test guards front(), which is undefined on an empty vector.
    out += reads->active.empty() ? std::string("null") : store::write_session(reads->active.front()).dump();
    out += ",\"recentSessions\":";
    write_sessions(reads->recent, out);
    out += ",\"missions\":";
    write_missions(reads->missions, out);
    out += ",\"counts\":";
    out += counts_value(reads->counts).dump();
    out += ",\"setup\":";
    write_setup_items(setup, out);
    out += ",\"recentDecisions\":";
    store::write_list(reads->decisions, store::decision_value, out);
    out += ",\"recentDiscoveries\":";
    store::write_kb_entries(reads->discoveries, out);
    out += ",\"lastEventId\":";
    out += std::to_string(reads->last_event_id);
    out += '}';
    return out;
}

void register_snapshot(core::Dispatcher& dispatcher) {
    // The snapshot is finished JSON text, so it is handed over as JsonText and not as an ordinary
    // string; an error passes through TRY unchanged. The command takes no arguments.
    add_on_lane<core::JsonText>(dispatcher, "lab_snapshot", [](App& app, core::Args&) -> Result<core::JsonText> {
        return core::JsonText{TRY(lab_snapshot(app))};
    });
}

}  // namespace orvo::lab::commands
