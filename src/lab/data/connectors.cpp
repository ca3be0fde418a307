/*
 * Builds a data status from local knowledge alone: settings, sync history, the stored MCP check,
 * key sources and the manifest on disk. connector_inputs gathers everything the rows need into one
 * plain record, and local_connectors turns that record into the table without touching the app or
 * the store. offline_data_status joins the table with the manifest's datasets. Read failures
 * shrink the answer, some with a warning, and do not reach the caller as errors. Since
 * connector_inputs reads the store, it and offline_data_status belong on the store lane.
 */
#include "lab/data/connectors.h"

#include <cerrno>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/json_parse.h"
#include "common/log.h"
#include "lab/home/paths.h"
#include "lab/home/state.h"
#include "lab/store/data_syncs.h"
#include "storage/write_atomic.h"

namespace orvo::lab::data {

using nlohmann::json;
using secrets::KeySource;

namespace {

// The addresses carry no trailing slash because paths are appended to them. The CFTC entry is a
// bare host, as it is also shown inside a sentence.
constexpr std::string_view massive_docs = "https://massive.com";
constexpr std::string_view cftc_host = "publicreporting.cftc.gov";
constexpr std::string_view fred_docs = "https://fred.stlouisfed.org";
constexpr std::string_view sec_docs = "https://www.sec.gov";

bool found(KeySource source) { return source != KeySource::Missing; }

// "stored in the Orvo Vault" or "from the {variable} environment variable".
std::string key_place(KeySource source, std::string_view variable) {
    // Anything but the Vault reads as the environment, so callers test with found() first; a
    // missing key would otherwise be described as present.
    if (source == KeySource::Vault) return "stored in the Orvo Vault";
    return fmt::format("from the {} environment variable", variable);
}

// A member of another type counts as absent, so one odd field does not cost the whole dataset.
std::optional<std::string> member_text(json const& object, char const* name) {
    auto it = object.find(name);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
}

}  // namespace

// Fills the fields that all rows have. plan, limits and lastSyncAt stay unset, and the caller adds
// them where they apply.
ConnectorStatus make_connector(std::string id, std::string name, std::string state, bool configured, std::string detail,
                               std::string docs_url) {
    ConnectorStatus row;
    row.id = std::move(id);
    row.name = std::move(name);
    row.state = std::move(state);
    row.configured = configured;
    row.detail = std::move(detail);
    row.docsUrl = std::move(docs_url);
    return row;
}

ConnectorInputs connector_inputs(App& app) {
    ConnectorInputs inputs;
    // Without a lab state the sync times and the MCP check stay empty, and the settings and keys
    // below are still read.
    if (auto lab = lab_state(app)) {
        auto store = (*lab)->store();
        // The slot number is the source's place in sync_sources, which the table relies on. Two
        // tests are needed: the first for a failed read, the second for a source with no finished
        // sync. Both leave the slot empty.
        for (std::size_t i = 0; i < sync_sources.size(); ++i)
            if (auto latest = store::latest_data_sync(*store, sync_sources[i]); latest && *latest)
                inputs.last_sync[i] = (*latest)->finished_at;
        auto check = lookups::load_mcp_verification(*store);
        // A successful read may still hold no check, which means that it never ran; the warning is
        // for a stored check that cannot be read.
        if (check) inputs.mcp_check = std::move(*check);
        else log::warn(log_target, "the stored Massive MCP check is unreadable: {}", check.error().fmt());
    }
    inputs.settings = settings::current(app);
    std::tie(inputs.massive_key, inputs.fred_key) = secrets::key_sources(app);
    auto server = lookups::massive_mcp_server(app);
    inputs.mcp_label = server.fromSettings ? fmt::format("{} (from Settings \u2192 MCP servers)", server.url)
                                           : fmt::format("{} (built-in default)", server.url);
    return inputs;
}

// With 5 requests per minute set, the text starts "5 requests/min". Just that number comes from
// the settings; the rest is fixed. merge_connectors uses the same text when the worker sends no
// limits.
std::string massive_limits(LabSettings const& settings) {
    return fmt::format("{} requests/min \u00b7 ~2 years of daily history \u00b7 end-of-day \u00b7 US stocks & ETFs (OHLCV)",
                       settings.massiveRequestsPerMinute);
}

ConnectorStatus massive_mcp_connector(ConnectorInputs const& inputs) {
    auto docs = fmt::format("{}/docs/ai-tools/clients/claude-code", massive_docs);
    // The switch wins over any stored check: once the server is turned off, an earlier "connected"
    // is no longer shown.
    if (!inputs.settings.massiveMcpForAgents)
        return make_connector("massive_mcp", "Massive MCP (agents)", "not_configured", false,
                              "Turned off in the lab settings \u2014 agents use the downloaded data only.", docs);
    ConnectorStatus row;
    if (!inputs.mcp_check) {
        row = make_connector("massive_mcp", "Massive MCP (agents)", "unknown", true,
                             fmt::format("{} \u00b7 not verified yet. Verify runs Claude Code against the server; Massive "
                                         "may ask you to sign in in the browser.",
                                         inputs.mcp_label),
                             docs);
    } else {
        auto const& check = *inputs.mcp_check;
        // Translates the check's words into the table's states. A status not listed here becomes
        // "error", so a new word shows up as a problem and not as a working connection.
        std::string state = check.status == "connected"        ? "ok"
                            : check.status == "pending"        ? "unknown"
                            : check.status == "needs-auth"     ? "needs_auth"
                            : check.status == "not_configured" ? "not_configured"
                                                               : "error";
        // Twelve tools add " · 12 tools"; an empty list adds nothing, so the row does not say "0
        // tools".
        auto tools = check.tools.empty() ? std::string() : fmt::format(" \u00b7 {} tools", check.tools.size());
        row = make_connector("massive_mcp", "Massive MCP (agents)", std::move(state), true,
                             fmt::format("{} \u00b7 {}{}", inputs.mcp_label, check.detail, tools), docs);
        // This row has no sync of its own, so the field carries the time of the check.
        row.lastSyncAt = check.checkedAt;
    }
    row.plan = inputs.settings.massivePlan;
    return row;
}

// Works from the inputs alone, so it can claim little: a source that could work is "unknown", not
// "ok", until the runtime has checked it. The order of the rows is the order shown, and
// merge_connectors takes from here the rows that the worker left out.
std::vector<ConnectorStatus> local_connectors(ConnectorInputs const& inputs) {
    auto const& s = inputs.settings;
    std::vector<ConnectorStatus> rows;
    auto massive = make_connector(
        "massive_rest", "Massive REST (stocks)", found(inputs.massive_key) ? "unknown" : "needs_key",
        found(inputs.massive_key), found(inputs.massive_key)
            ? fmt::format("Key {}. The research runtime checks the connection on the next sync.",
                          key_place(inputs.massive_key, "MASSIVE_API_KEY"))
            : "Add your Massive API key (Stocks Basic is free). No requests are sent without it.",
        fmt::format("{}/docs", massive_docs));
    massive.plan = s.massivePlan;
    massive.limits = massive_limits(s);
    // Indexes 0 to 3 follow sync_sources: massive, cftc, fred, sec. Reordering that array without
    // these lines would put sync times on the wrong rows.
    massive.lastSyncAt = inputs.last_sync[0];
    rows.push_back(std::move(massive));
    rows.push_back(massive_mcp_connector(inputs));

    auto cftc = make_connector("cftc", "CFTC Commitments of Traders", "unknown", true,
                               fmt::format("Keyless public API ({}); checked by the research runtime.", cftc_host),
                               fmt::format("https://{}/", cftc_host));
    cftc.lastSyncAt = inputs.last_sync[1];
    rows.push_back(std::move(cftc));

    // A missing key does not make this row "needs_key", because the keyless download still works;
    // configured tells whether there is a key.
    auto fred = make_connector(
        "fred", "FRED / ALFRED", "unknown", found(inputs.fred_key),
        found(inputs.fred_key) ? fmt::format("Key {} \u2014 ALFRED vintages (point-in-time).",
                                             key_place(inputs.fred_key, "FRED_API_KEY"))
                               : "No key: keyless CSV download, latest vintage only (not point-in-time). Add a FRED key "
                                 "for vintages.",
        fmt::format("{}/docs/api/fred/", fred_docs));
    fred.lastSyncAt = inputs.last_sync[2];
    rows.push_back(std::move(fred));

    // Any non-empty text counts as a contact here; its form is not examined.
    bool contact = !s.secUserAgent.empty();
    auto sec = make_connector("sec", "SEC EDGAR", contact ? "unknown" : "needs_contact", contact,
                              contact ? "Contact set; checked by the research runtime (\u2264 5 requests/s)."
                                      : "SEC requires a contact e-mail in the User-Agent; no requests are sent without it.",
                              fmt::format("{}/search-filings/edgar-application-programming-interfaces", sec_docs));
    sec.lastSyncAt = inputs.last_sync[3];
    rows.push_back(std::move(sec));

    // The last two rows depend on no input. They stay in the table to say that the data is not
    // available and is not estimated from other data.
    rows.push_back(make_connector("options_gex", "Options / GEX", "unavailable", false,
                                  "No options chains or open interest on the free tier \u2014 GEX is never derived from "
                                  "OHLCV.",
                                  fmt::format("{}/docs", massive_docs)));
    rows.push_back(make_connector("dark_pool", "Dark pool volume", "unavailable", false,
                                  "No source on the free tier \u2014 never inferred from aggregate volume.",
                                  fmt::format("{}/docs", massive_docs)));
    return rows;
}

std::int64_t saturating_int(json const& number) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // Unsigned comes first because the library's integer test is true for unsigned values as well,
    // and a value above the signed maximum would wrap if read as signed.
    if (number.is_number_unsigned()) {
        auto value = number.get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(value);
    }
    if (number.is_number_integer()) return number.get<std::int64_t>();
    if (!number.is_number_float()) return 0;
    // Cuts toward zero: 12.9 becomes 12 and -12.9 becomes -12.
    auto value = std::trunc(number.get<double>());
    // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    // 2^63 is the first double above the range.
    if (value >= 9223372036854775808.0) return max;
    // -2^63 itself is in range and equals min, so including it changes nothing; 1e30 and -1e30 end
    // at max and min.
    if (value <= -9223372036854775808.0) return min;
    return static_cast<std::int64_t>(value);
}

std::vector<DatasetStatus> manifest_datasets(json const& manifest) {
    std::vector<DatasetStatus> out;
    if (!manifest.is_object()) return out;
    // The parsed object keeps its members sorted by name.
    for (auto const& [key, entry] : manifest.items()) {
        // Members that are not objects are skipped, while an object without source or kind still
        // gives a row, with those texts empty.
        if (!entry.is_object()) continue;
        DatasetStatus row;
        row.key = key;
        row.source = member_text(entry, "source").value_or("");
        row.kind = member_text(entry, "kind").value_or("");
        row.symbol = member_text(entry, "symbol");
        if (auto rows = entry.find("rows"); rows != entry.end() && rows->is_number()) row.rows = saturating_int(*rows);
        row.first = member_text(entry, "first");
        row.last = member_text(entry, "last");
        // The content hash serves as the dataset's version, so the version changes with the data.
        row.version = member_text(entry, "sha256");
        row.updatedAt = member_text(entry, "updatedAt");
        if (auto pit = entry.find("pointInTime"); pit != entry.end() && pit->is_boolean()) row.pointInTime = pit->get<bool>();
        row.notes = member_text(entry, "notes");
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<DatasetStatus> read_manifest(App& app) {
    auto paths = paths::current(app);
    if (!paths || paths->data.empty()) return {};
    auto bytes = storage::read_all(paths->data / "manifest.json");
    if (!bytes) {
        // A missing manifest is an ordinary state and is not logged; any other read error is.
        if (bytes.error().os_error() != ENOENT)
            log::warn(log_target, "could not read the data manifest: {}", bytes.error().text());
        return {};
    }
    auto manifest = json_parse::parse_or_discard(*bytes);
    // Text that does not parse ends up here too, since a discarded value is not an object. Both
    // cases share one warning and give no datasets.
    if (!manifest.is_object()) {
        log::warn(log_target, "the data manifest is not a JSON object");
        return {};
    }
    return manifest_datasets(manifest);
}

// The caller decides on the message and the flag, because only it knows why the worker was not
// asked or gave no usable answer.
LabDataStatus offline_data_status(App& app, std::string message, bool runtime_ready) {
    LabDataStatus status;
    status.connectors = local_connectors(connector_inputs(app));
    status.datasets = read_manifest(app);
    status.runtimeReady = runtime_ready;
    status.message = std::move(message);
    return status;
}

}  // namespace orvo::lab::data
