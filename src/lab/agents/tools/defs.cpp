/*
 * Holds the catalogue of tools an agent can call: one static table that pairs names, groups and
 * descriptions with a function that builds the input schema and a function that answers the call.
 * The small helpers at the top make JSON Schema fragments, and the schema functions combine them
 * into one schema per tool. The table stores those functions uncalled; tool_json runs one when a
 * tool is described. list_tools walks the table and keeps what granted allows for the given
 * profiles, while find_tool searches it by name and ignores profiles. Many limits and word lists
 * come from constants, so the announced schemas change with them.
 */
#include "lab/agents/tools/defs.h"

#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lab/agents/tools/chief_tools.h"
#include "lab/agents/tools/research/research.h"
#include "lab/agents/tools/task_tools.h"
#include "lab/agents/tools/view/views.h"
#include "lab/agents/tools/work/analysis_tools.h"
#include "lab/agents/tools/work/audit_tools.h"
#include "lab/agents/tools/work/backtest_report.h"
#include "lab/agents/tools/work/backtest_request.h"
#include "lab/agents/tools/work/backtest_run.h"
#include "lab/agents/tools/work/data_tools.h"
#include "lab/agents/tools/work/job_wait.h"
#include "lab/agents/tools/work/strategy_tools.h"
#include "lab/home/settings.h"
#include "lab/store/agents.h"
#include "lab/store/audits.h"
#include "lab/store/backtests.h"
#include "lab/store/debate.h"
#include "lab/store/hypotheses.h"
#include "mcp/mcp.h"

namespace orvo::lab::tools::defs {

using nlohmann::json;

// Builds the "properties" object from pairs of name and schema. nlohmann::json sorts object keys,
// so the order in which entries are written does not reach the output. If a name is given twice,
// the later schema replaces the earlier one.
json props(std::initializer_list<Property> entries) {
    // A default-constructed json is null, so the object is made explicitly: with no entries the
    // result must be {} and not null.
    auto object = json::object();
    // The elements of an initializer_list are const, so each schema is copied into the object; it
    // cannot be moved out of the list.
    for (auto const& [name, schema] : entries)
        object[std::string(name)] = schema;
    return object;
}

// Makes the top-level schema of a tool; nested objects go through inline_object instead.
json object_schema(json properties, std::initializer_list<std::string_view> required) {
    // The name is fully qualified because a plain object_schema with these arguments would select
    // this same function and recurse without end.
    return orvo::mcp::tools::object_schema(std::move(properties), required);
}

// Serves the tools without arguments. The table stores its address like that of the other schema
// functions, so it has to keep an empty parameter list.
json empty_schema() { return object_schema(json::object(), {}); }

// The double braces matter: nlohmann::json reads a list of pairs as an object, so "string" gives
// {"type": "string"}. With single braces the result would be the array ["type", "string"]. The
// same holds for the nested "items" values further down.
json plain_prop(std::string_view type) { return {{"type", type}}; }

// The description is copied into the JSON value. Callers can therefore pass the temporary result
// of fmt::format as a string_view: it lives until the end of the full expression, and the copy is
// made before that.
json string_prop(std::string_view description) { return {{"type", "string"}, {"description", description}}; }

json enum_prop(std::initializer_list<std::string_view> values, std::optional<std::string_view> description) {
    // The span only views the caller's braced list, whose array lives until the call's full
    // expression ends. That is long enough, because choice_prop copies the words into JSON strings
    // and keeps no view of them.
    return choice_prop(std::span(values.begin(), values.size()), description);
}

// Words a and b give {"type": "string", "enum": ["a", "b"]}, in the order of the list. The enum
// announces exact spellings; choice_arg is more lenient when it reads a value, as it trims the
// text and also tries it in lower case.
json choice_prop(std::span<std::string_view const> values, std::optional<std::string_view> description) {
    auto names = json::array();
    for (auto value : values)
        names.push_back(value);
    json prop{{"type", "string"}, {"enum", std::move(names)}};
    // Without a description the key is left out altogether, so the schema does not carry a null in
    // a place where JSON Schema expects a text.
    if (description)
        prop["description"] = *description;
    return prop;
}

// Both bounds are inclusive in JSON Schema: with 1 and 50, the values 1 and 50 fit while 0, 51 and
// 2.5 do not.
json integer_prop(std::int64_t minimum, std::int64_t maximum, std::string_view description) {
    return {{"type", "integer"}, {"minimum", minimum}, {"maximum", maximum}, {"description", description}};
}

// Takes the range from the constant that also names the argument, so the announced bounds follow
// that constant. The default does not become a schema keyword; callers that want it known write it
// into the description.
json integer_prop(args::Whole const& arg, std::string_view description) {
    return integer_prop(arg.min, arg.max, description);
}

// The pattern checks the form only. 2024-02-30 matches although there is no such day, while
// 2024-2-3 does not, and the anchors also shut out a date followed by a time. Whether the day
// exists has to be settled when the value is parsed.
json date_prop(std::string_view description) {
    return {{"type", "string"}, {"pattern", R"(^\d{4}-\d{2}-\d{2}$)"}, {"description", description}};
}

// Sets an upper limit and no lower one, so an empty list fits. With max_items 20, a list of 20
// fits and one of 21 does not. Repeated items fit too, since uniqueItems is not set.
json string_list_prop(std::int64_t max_items, std::string_view description) {
    return {{"type", "array"}, {"items", {{"type", "string"}}}, {"maxItems", max_items}, {"description", description}};
}

// Goes through the overload above, so both give the same shape; only the source of the limit
// differs.
json string_list_prop(args::List const& arg, std::string_view description) {
    return string_list_prop(static_cast<std::int64_t>(arg.max_items), description);
}

// States no maxItems, unlike string_list_prop. The "updates" of lab_hypothesis_revise use it, so
// the length of those lists is left open by the schema.
json string_array_prop(std::optional<std::string_view> description) {
    json prop{{"type", "array"}, {"items", {{"type", "string"}}}};
    if (description)
        prop["description"] = *description;
    return prop;
}

// Names no members and does not forbid extra ones, so any object fits. It stands where the content
// has rules of its own: strategy specs, study parameters and suite plans. A wrong member inside
// such an object does not show up against this schema.
json any_object_prop(std::string_view description) { return {{"type", "object"}, {"description", description}}; }

// An array under "type" means that one of the named types is enough. For boolean and object the
// result is "type": ["boolean", "object"], which fits both true and an object of overrides.
json typed_prop(std::initializer_list<std::string_view> types, std::string_view description) {
    auto names = json::array();
    for (auto type : types)
        names.push_back(type);
    return {{"type", std::move(names)}, {"description", description}};
}

// The first six ids of a record's refs; an agent never sets a task or session id.
json refs_prop() {
    // One value stands for all six properties; props copies it into each of them.
    auto string = plain_prop("string");
    // There is no "required" list, so any subset of the ids fits, even an empty object, while
    // additionalProperties false shuts out every other key. A new kind of reference therefore
    // needs its own property here before an agent can send it.
    return {{"type", "object"},
            {"description", "Ids this record relates to."},
            {"properties",
             props({{"hypothesisId", string},
                    {"strategyId", string},
                    {"strategyVersionId", string},
                    {"backtestId", string},
                    {"experimentId", string},
                    {"kbId", string}})},
            {"additionalProperties", false}};
}

// Shared by lab_strategy_create, where provenance is required, and lab_strategy_revise, where it
// may be left out. A change here alters both tools.
json provenance_prop() {
    // The evidence property takes its name from a constant, while the required list spells the
    // name out, and the two have to agree. Since inline_object forbids extra members, a required
    // name without a matching property could be neither sent nor left out, and no entry would fit.
    // The same care applies wherever a constant names a required property of a nested object.
    auto entry = inline_object(
        props({{"component", string_prop("universe | regime | bias | zones | entry | filters | risk | exit | costs | <filter id>")},
               {"rule", string_prop("The exact rule as in the spec.")},
               {"source", string_prop("Where it came from (HYP-\u2026 / EXP-\u2026 ids).")},
               {"why", string_prop("Why it was chosen.")},
               {"authorAgent", string_prop("The agent that proposed it.")},
               {rules::provenance_evidence.name, string_list_prop(rules::provenance_evidence, "Ids of the evidence.")},
               {"limitations", string_prop("Its limitations.")}}),
        {"component", "rule", "source", "why", "authorAgent", "evidence", "limitations"});
    // The two optionals are the minimum and the maximum, in that order: at least one entry, with
    // no upper limit.
    return object_list_prop(std::move(entry), 1, std::nullopt,
                            "One entry per component; impact is filled later from ablation results.");
}

// The unnamed std::nullopt parameter is a tag that selects this overload. It writes no "required"
// key, so each member of the object is optional.
json inline_object(json properties, std::nullopt_t, std::optional<std::string_view> description) {
    // Extra members are ruled out, so a misspelt key in a nested object conflicts with the schema
    // and does not pass as an unknown extra.
    json object{{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    if (description)
        object["description"] = *description;
    return object;
}

// Builds on the overload above and adds only the "required" list, so both treat extra members and
// the description alike.
json inline_object(json properties, std::initializer_list<std::string_view> required,
                   std::optional<std::string_view> description) {
    auto object = inline_object(std::move(properties), std::nullopt, description);
    // Made as an array from the start, so that an empty list of names becomes [] and not null.
    auto names = json::array();
    for (auto name : required)
        names.push_back(name);
    object["required"] = std::move(names);
    return object;
}

// Each bound is written only if it is given, and zero counts as given. A minimum of 1 with
// std::nullopt as maximum yields minItems 1 and no maxItems; with std::nullopt for both, a list of
// any length fits, the empty one included.
json object_list_prop(json items, std::optional<std::int64_t> min_items, std::optional<std::int64_t> max_items,
                      std::optional<std::string_view> description) {
    json prop{{"type", "array"}, {"items", std::move(items)}};
    if (min_items)
        prop["minItems"] = *min_items;
    if (max_items)
        prop["maxItems"] = *max_items;
    if (description)
        prop["description"] = *description;
    return prop;
}

namespace {

// The layout of the summary is described in words only, because a string schema does not check
// headings or sections. A session report travels in the same field, so no separate argument exists
// for it.
json finish_task_schema() {
    return object_schema(props({
        {"summary", string_prop("Result / Evidence / Records / Limitations / Next (charter format). For a report task: the complete final session report in Markdown.")},
        {"outcome", choice_prop(finish_outcomes, "completed: the deliverable exists (a documented negative result counts); blocked: an external requirement is missing (name it and who can provide it); failed: you tried and could not produce it (say why).")},
        {"nextSteps", string_prop("The most useful next step(s).")}}),
                         {"summary", "outcome"});
}

// "query" is required even for a plain listing of recent records. The caller then sends an empty
// string, which fits because no minimum length is set.
json kb_search_schema() {
    // A limited argument takes its key and its limits from one constant, so the two cannot drift
    // apart. The default in the text is read through "fallback" without a check, so a constant
    // used this way must have one.
    return object_schema(props({
        {"query", string_prop("Words that must all appear in an id, title or text. An empty string lists the most recent records.")},
        {view::search_kinds.name, string_list_prop(view::search_kinds, "Optional: record kinds hypothesis | kb | decision | experiment and/or knowledge-base kinds discovery | error | lesson | rejection | summary | report | note.")},
        {"status", string_prop("Optional hypothesis or experiment status, e.g. rejected, approved_for_testing, inconclusive, done, failed.")},
        {view::search_limit.name, integer_prop(view::search_limit, fmt::format("Default {}.", *view::search_limit.fallback))}}),
                         {"query"});
}

// One argument takes many id prefixes as well as mission ids, so it is a plain string without a
// pattern. A malformed id passes the schema and is left to the lookup.
json kb_get_schema() {
    return object_schema(props({
        {"id", string_prop("A lab id (HYP-0007, KB-0003, DEC-0002, EXP-0012, STR-0001, STV-0002, BT-0004, AUD-0001, REV-0003, OBJ-0005, TSK-000012, SES-0001, SYN-0002) or a mission id such as mission-001.")}}),
                         {"id"});
}

// "refs" may be left out, but title, body and kind may not. The character limits stand in the
// descriptions and not as maxLength, so the schema alone does not stop a longer text.
json kb_note_schema() {
    // The title and body keys come from constants, while the required list below uses literals.
    // Renaming either constant means changing its literal too, or the schema would require a name
    // that it does not describe.
    return object_schema(props({
        {"kind", enum_prop({"discovery", "error", "lesson", "note"}, "discovery: a finding (negative results too — title them \"Negative: …\"); error: a defect in data, tools or the engine with a minimal reproduction; lesson: a methodological lesson; note: coverage facts and other notes.")},
        {research::note_title.name, string_prop(fmt::format("At most {} characters.", research::note_title.max))},
        {research::note_body.name, string_prop(fmt::format("Markdown, at most {} characters. Cite the ids the entry rests on.", research::note_body.max))},
        {"refs", refs_prop()}}),
                         {"kind", "title", "body"});
}

// The row limit goes together with "table": it bounds the rows read from that one table. A call
// with only the id asks for the overview of the tables.
json experiment_get_schema() {
    return object_schema(props({
        {"id", string_prop("Experiment id, e.g. EXP-0012.")},
        {"table", string_prop("Optional: one table name to read rows from.")},
        {view::experiment_rows.name, integer_prop(view::experiment_rows, fmt::format("Rows of `table` to return (default {}).", *view::experiment_rows.fallback))}}),
                         {"id"});
}

// Nothing is required, so an empty object is a valid call.
json indicator_source_schema() {
    // Only the first line has a default to quote. The page size depends on how many lines fit, so
    // its text names no number and does not read a "fallback".
    return object_schema(props({
        {indicator_from_line.name, integer_prop(indicator_from_line, fmt::format("First line to return (default {}).", *indicator_from_line.fallback))},
        {indicator_lines.name, integer_prop(indicator_lines, "Lines per page (default: as many as fit).")}}),
                         {});
}

// The id alone is enough and gives the summary. Offset and limit count items of the chosen
// section, so a caller pages through a long list by repeating the call with the same section and a
// higher offset.
json backtest_get_schema() {
    return object_schema(props({
        {"id", string_prop("BT-… id.")},
        {"section", choice_prop(view::backtest_sections, "summary (default) or one list to page through.")},
        {view::backtest_offset.name, integer_prop(view::backtest_offset, fmt::format("First item of the section (default {}).", *view::backtest_offset.fallback))},
        {view::backtest_limit.name, integer_prop(view::backtest_limit, fmt::format("Items of the section (default {}).", *view::backtest_limit.fallback))}}),
                         {"id"});
}

// Only "source" is required, and the schema does not tie it to the other arguments. That "symbols"
// goes with massive, cftc and sec, and "series" with fred, is told in the descriptions.
json data_sync_schema() {
    return object_schema(props({
        {"source", choice_prop(work::sync_sources, "massive: daily OHLCV (split-adjusted and raw), dividends, splits; cftc: COT reports of the futures mapped to the symbols; fred: macro / market series; sec: company facts of stocks.")},
        {work::sync_symbols.name, string_list_prop(work::sync_symbols, "Tickers (massive, cftc, sec), e.g. [\"SPY\", \"QQQ\"]. Omit for the connector's default set.")},
        {work::sync_series.name, string_list_prop(work::sync_series, "FRED series ids, e.g. [\"T10Y2Y\", \"DGS10\"].")}}),
                         {"source"});
}

// Both ends of the range are optional. The row limit keeps the newest part of the range: ten rows
// of a one-year range are its last ten sessions, so an older stretch is reached by moving "end"
// back.
json data_bars_schema() {
    return object_schema(props({
        {"symbol", string_prop("Ticker, e.g. SPY.")},
        {"adjusted", choice_prop(work::bar_adjustments, "split (default): split-adjusted, not dividend-adjusted; raw: as traded.")},
        {"start", date_prop("First session (YYYY-MM-DD).")},
        {"end", date_prop("Last session (YYYY-MM-DD); capped at the day before the holdout start.")},
        {work::bar_rows.name, integer_prop(work::bar_rows, fmt::format("Newest rows of the range to return. Default {}.", *work::bar_rows.fallback))}}),
                         {"symbol"});
}

// The mapped tickers are listed as plain text, not as an enum taken from a constant. When a market
// is added to the mapping, this text has to be extended by hand.
json data_cot_schema() {
    return object_schema(props({
        {"symbol", string_prop("ETF ticker mapped to a futures market (SPY, QQQ, IWM, TLT, GLD, XLE, XLF, XLK).")},
        {"start", date_prop("First report date (YYYY-MM-DD).")},
        {"end", date_prop("Last report date (YYYY-MM-DD); capped at the day before the holdout start.")},
        {work::cot_rows.name, integer_prop(work::cot_rows, fmt::format("Newest reports to return. Default {}.", *work::cot_rows.fallback))}}),
                         {"symbol"});
}

// Two separate time axes meet here. "start" and "end" choose the observation dates, while "asOf"
// chooses the vintage, that is, which revision of those values is shown. The value for March can
// thus be asked for as it was known in April or as it was known in June.
json data_fred_schema() {
    return object_schema(props({
        {"series", string_prop("FRED series id, e.g. T10Y3M.")},
        {"start", date_prop("First observation date (YYYY-MM-DD).")},
        {"end", date_prop("Last observation date (YYYY-MM-DD); capped at the day before the holdout start.")},
        {"asOf", date_prop("Vintage date: values as known on that day. Default and maximum: the day before the holdout start.")},
        {work::fred_rows.name, integer_prop(work::fred_rows, fmt::format("Newest observations to return. Default {}.", *work::fred_rows.fallback))}}),
                         {"series"});
}

// "asOf" is the only time argument: the tool answers for one point in time and offers no range and
// no row limit. Which figures come back is chosen through the metrics.
json data_sec_schema() {
    return object_schema(props({
        {"ticker", string_prop("Stock ticker (ETFs have no SEC fundamentals).")},
        {work::sec_metrics.name, string_list_prop(work::sec_metrics, "e.g. revenue_ttm, revenue_yoy, net_income_ttm, fcf_ttm, net_margin, operating_margin, debt_to_equity, shares. Omit for the default set.")},
        {"asOf", date_prop("Values first reported and available by this date. Default and maximum: the day before the holdout start.")}}),
                         {"ticker"});
}

// An empty object asks for all parts of the answer; naming a section narrows it to one.
json features_list_schema() {
    return object_schema(props({
        {"section", choice_prop(work::feature_sections, "Only one part of the answer (default: all three).")}}),
                         {});
}

// "kind" is a plain string, and its valid names stand only in the text. A new study kind therefore
// has to be written here to become known, and a wrong one is not caught by the schema.
json analysis_run_schema() {
    // The parameters differ from one study kind to the next, so "params" is an open object.
    // "purpose" may be left out here, unlike in lab_analysis_custom.
    return object_schema(props({
        {"kind", string_prop("Study kind: sd_scan, sd_zone_outcomes, sd_threshold_sweep, sd_calibration, sd_origin_comparison, sd_factor_study, event_study, volume_study, cot_study, macro_regime_study, trend_study, seasonality_study.")},
        {"params", any_object_prop("camelCase study parameters; omitted ones take the study defaults, unknown ones are rejected with the list of valid ones. Common: symbols, start, end, costBps (lab convention: 5 for R outcomes; 0 = gross).")},
        {"purpose", string_prop("The pre-registered question this run answers (stored with the experiment).")}}),
                         {"kind"});
}

// The permitted imports and the length limit are formatted in from constants, so the instructions
// follow a change to them. The tool's description in the table prints the same list of imports.
json analysis_custom_schema() {
    // Within "inputs" only "symbols" is required; features and zones are extras that a study may
    // do without. The outer object requires all three of its members, so custom code always comes
    // with a stated purpose.
    return object_schema(props({
        {work::custom_code.name, string_prop(fmt::format("Python importing only: {}. Read the preloaded inputs `bars` (symbol → DataFrame of date, open, high, low, close, volume; `date` arrives as text, YYYY-MM-DD: pd.to_datetime it for dates), `features` and `zones`; assign a JSON-serialisable value to `result`. At most {} characters.", fmt::join(work::custom_code_imports, ", "), work::custom_code.max))},
        {"inputs", inline_object(props({
                {work::custom_symbols.name, string_list_prop(work::custom_symbols, fmt::format("1–{} tickers to load.", work::custom_symbols.max_items))},
                {work::custom_features.name, string_list_prop(work::custom_features, "Feature names from lab_features_list to precompute.")},
                {"zones", typed_prop({"boolean", "object"}, "true for the S&D v1 zone ledgers with default parameters, or an object of SDParams overrides.")}}), {"symbols"}, std::nullopt)},
        {"purpose", string_prop("Why no study kind fits and what the code computes.")}}),
                         {"code", "inputs", "purpose"});
}

// "parentId" is the only field that may be left out, as it applies just to a hypothesis that
// refines or replaces another one.
json hypothesis_submit_schema() {
    // The evidence list has both bounds: a claim without an experiment does not fit, and
    // research::max_evidence is the upper limit. Each item ties one experiment to its own claim,
    // and both parts are required. The limit of 20 for data sources and limitations is a literal
    // here, while the one for markets comes from its constant.
    return object_schema(props({
        {research::hypothesis_title.name, string_prop(fmt::format("One falsifiable sentence, at most {} characters.", research::hypothesis_title.max))},
        {research::hypothesis_markets.name, string_list_prop(research::hypothesis_markets, "Tickers the claim is about.")},
        {"signalName", string_prop("Machine-friendly signal name, e.g. sd_v1_demand_s70_fresh_first_retest.")},
        {"rationale", string_prop("The economic or microstructure mechanism, and why it might not hold.")},
        {"dataSources", string_list_prop(20, "Dataset keys and versions used, e.g. prices/split/SPY@<sha256>.")},
        {"calculation", string_prop("Exact, machine-executable definition (parameters, thresholds, features, a mivor.strategy/1 fragment where possible).")},
        {"availability", string_prop("When the signal is known (point in time) and the data coverage.")},
        {"expectedUse", string_prop("Strategy component (zones, entry, filters, regime, risk, exit) and the proposed rule.")},
        {"limitations", string_list_prop(20, "Each limitation as one item.")},
        {"testDesign", string_prop("Pre-registered backtest proposal: spec fragment, control, metric, success criterion, variant count.")},
        {"uncertainty", choice_prop(store::uncertainty_names, "Your honest uncertainty.")},
        {"evidence", object_list_prop(inline_object(props({
                {"experimentId", string_prop("EXP-… id of a finished experiment.")},
                {"claim", string_prop("What this experiment shows, with its numbers.")}}), {"experimentId", "claim"}), 1, research::max_evidence, "Experiments that support the claim, each with the specific claim it supports (numbers, n, CI).")},
        {"parentId", string_prop("HYP-… this one refines or replaces, if any.")}}),
                         {"title", "markets", "signalName", "rationale", "dataSources", "calculation", "availability", "expectedUse", "limitations", "testDesign", "uncertainty", "evidence"});
}

// "responses" must be sent but has no minimum, so a revision with no open objection sends an empty
// list. Whether each open objection got its answer depends on stored records, which a fixed schema
// cannot express.
json hypothesis_revise_schema() {
    // "updates" uses the inline_object overload without a required list, so the caller sends only
    // the fields that change. It repeats the fields of lab_hypothesis_submit except "evidence" and
    // "parentId"; a new field that a revision may narrow has to be added in both schemas. The
    // short properties carry no text because their meaning is given there.
    return object_schema(props({
        {"hypothesisId", string_prop("The hypothesis under revision.")},
        {"changes", string_prop(fmt::format("What changed in claim, calculation, evidence or limitations. In revision round {} end with \"Final statement:\" — what you and the critic agree on and what remains disputed.", store::revision_rounds))},
        {"responses", object_list_prop(inline_object(props({
                {"objectionId", string_prop("OBJ-… id.")},
                {"status", enum_prop({"resolved", "disputed"}, "resolved: fixed with new evidence; disputed: answered with an argument.")},
                {"response", string_prop("The answer.")},
                {research::answer_evidence.name, string_list_prop(research::answer_evidence, "EXP-… ids supporting the answer (required for resolved critical / major objections).")}}), {"objectionId", "status", "response"}), std::nullopt, std::nullopt, "One answer per open objection (empty only when no objection is open, e.g. a manager asked for the revision).")},
        {"updates", inline_object(props({
                {"title", plain_prop("string")},
                {"markets", string_array_prop()},
                {"signalName", plain_prop("string")},
                {"rationale", plain_prop("string")},
                {"dataSources", string_array_prop()},
                {"calculation", plain_prop("string")},
                {"availability", plain_prop("string")},
                {"expectedUse", plain_prop("string")},
                {"limitations", string_array_prop()},
                {"testDesign", plain_prop("string")},
                {"uncertainty", choice_prop(store::uncertainty_names)}}), std::nullopt, "Optional: narrowed hypothesis fields (same meaning as in lab_hypothesis_submit).")}}),
                         {"hypothesisId", "changes", "responses"});
}

// Objections and checks are not required by the schema, because the need for them turns on the
// verdict: accept calls for a check of the critic's own, needs_revision for at least one
// objection.
json review_submit_schema() {
    // The severity words come from the same store list as those of lab_audit_submit, so a change
    // to that list reaches reviews and audits alike. The explanations of each level are separate
    // texts and have to be kept in step by hand.
    return object_schema(props({
        {"hypothesisId", string_prop("The hypothesis assigned to you.")},
        {"verdict", choice_prop(store::review_verdict_names, "accept: fit for department / chief review (never while a critical or major objection is open); needs_revision: fixable; reject: fatal flaw or no edge in a fair test.")},
        {"summary", string_prop("Your assessment with the decisive numbers and ids. End with \"Final statement:\" when this review ends the debate.")},
        {"objections", object_list_prop(inline_object(props({
                {"severity", choice_prop(store::severity_names, "critical: look-ahead, leakage, wrong outcome measurement, no difference from the control where required, n < 10; major: CI includes 0, unstable, n < 30, costs ignored, best-of-N; minor; info.")},
                {"category", string_prop("e.g. control_group, look_ahead, multiple_testing, sample_size, stability, costs, redundancy, overreach, implementation.")},
                {"text", string_prop("What is wrong, why it matters, which ids and numbers it rests on, and exactly what would resolve it.")},
                {research::objection_evidence.name, string_list_prop(research::objection_evidence, "Ids the objection rests on.")}}), {"severity", "category", "text"}), std::nullopt, std::nullopt, "One objection per problem.")},
        {"independentChecks", object_list_prop(inline_object(props({
                {"experimentId", string_prop("EXP-… you ran.")},
                {"finding", string_prop("What it showed.")}}), {"experimentId", "finding"}), std::nullopt, std::nullopt, "Your own experiments that try to refute the claim (required for accept).")}}),
                         {"hypothesisId", "verdict", "summary"});
}

// At least one update is needed, since a call without any would judge nothing. There is no upper
// limit, so several objections can be settled in one call.
json review_resolve_schema() {
    // The critic chooses between resolved and unresolved, while the author in
    // lab_hypothesis_revise chooses between resolved and disputed. The two lists look alike but
    // belong to different sides and must not be merged.
    return object_schema(props({
        {"hypothesisId", string_prop("The hypothesis under re-review.")},
        {"updates", object_list_prop(inline_object(props({
                {"objectionId", string_prop("OBJ-… id.")},
                {"status", enum_prop({"resolved", "unresolved"}, "resolved: the answer and its evidence settle it; unresolved: it stands.")},
                {"note", string_prop("Why.")}}), {"objectionId", "status", "note"}), 1, std::nullopt, std::nullopt)}}),
                         {"hypothesisId", "updates"});
}

// Kind, refs and priority are optional; the texts tell what applies without the first and the last
// of them.
json delegate_schema() {
    // "agentId" cannot be an enum: this function takes no arguments and so does not know who is
    // asking, and agents can also be created while the lab runs. The description can only name the
    // rule, a direct report.
    return object_schema(props({
        {"agentId", string_prop("A direct report of yours.")},
        {research::delegation_title.name, string_prop(fmt::format("Short task title (at most {} characters).", research::delegation_title.max))},
        {"instructions", string_prop("Purpose (mission objective), exact question, method, constraints, acceptance criteria (the numbers that must come back) and deliverable.")},
        {"kind", enum_prop({"research", "manage", "data"}, "research: an analyst studies a question; manage: head-ta plans its department; data: data syncs and checks. Default from the agent's role.")},
        {"refs", refs_prop()},
        {research::delegation_priority.name, integer_prop(research::delegation_priority, fmt::format("Higher runs first (default {}).", *research::delegation_priority.fallback))}}),
                         {"agentId", "title", "instructions"});
}

// Two review stages share this tool, and the schema does not know the caller, so the enum is the
// union of both sets of words. For example, "forward" belongs to the department review and
// "approve_for_testing" to the chief review; reject and needs_revision belong to both.
json hypothesis_decide_schema() {
    return object_schema(props({
        {"hypothesisId", string_prop("The hypothesis of your review task.")},
        {"decision", enum_prop({"forward", "reject", "needs_revision", "approve_for_testing", "inconclusive"}, "Head of TA (dept_review): forward | reject | needs_revision. CQRO (chief_review): approve_for_testing | reject | inconclusive | needs_revision.")},
        {"rationale", string_prop("The ids and numbers that decided it; for forward the exact machine-executable rule and its strategy component.")}}),
                         {"hypothesisId", "decision", "rationale"});
}

// "criticOf", "model" and "effort" may be left out. A reason is required, so that a new agent
// always comes with the gap it is meant to fill.
json agent_create_schema() {
    // The limit of 6 profiles equals the number of names in the text, so a new profile changes
    // both. These names are what granted compares with a tool's group. "core" adds nothing there,
    // because core tools are granted anyway, and "web" is not the group of any entry in the table.
    return object_schema(props({
        {"name", string_prop("Short display name, e.g. \"Data Quality Engineer\" (the id becomes dyn-<slug>).")},
        {"title", string_prop("Full title.")},
        {"reportsTo", string_prop("Its manager: yourself (the CQRO may also choose head-ta).")},
        {"criticOf", string_prop("For a critic: the agent it reviews (an agent without a critic).")},
        {"reason", string_prop("The concrete, recurring gap no existing agent covers, and the task waiting for it.")},
        {"systemPrompt", string_prop("Identity, responsibilities, evidence standard, tools, workflow and finishing. The lab charter is prepended automatically.")},
        {"profiles", string_list_prop(6, "From core, data, analysis, hypothesis, critic, web — the minimum it needs.")},
        {"model", string_prop("Optional model override (default: the lab model).")},
        {"effort", choice_prop(EFFORT_LEVELS, "Optional effort override.")}}),
                         {"name", "title", "reportsTo", "reason", "systemPrompt", "profiles"});
}

// The spec is an open object here, so its structure is not checked against this schema; that is
// left to the engine's validation. Provenance, by contrast, is spelled out member by member.
json strategy_create_schema() {
    return object_schema(props({
        {"name", string_prop("Strategy name.")},
        {"spec", any_object_prop("mivor.strategy/1 spec: schema, name, universe, regime, bias, zones, entry, filters, risk, exit, costs.")},
        {"provenance", provenance_prop()},
        {rules::strategy_hypotheses.name, string_list_prop(rules::strategy_hypotheses, "HYP-… ids the components come from (approved_for_testing or tested; at least one).")}}),
                         {"name", "spec", "provenance", "hypotheses"});
}

// Differs from creation in what may be left out: provenance and hypotheses default to those of the
// previous version, while a change note becomes required. The spec is sent whole and not as a
// patch, so a part missing from it is not filled in from the version before.
json strategy_revise_schema() {
    return object_schema(props({
        {"strategyId", string_prop("STR-… id.")},
        {"spec", any_object_prop("The complete new mivor.strategy/1 spec.")},
        {"changeNote", string_prop("What changed and what motivated it.")},
        {"provenance", provenance_prop()},
        {rules::strategy_hypotheses.name, string_list_prop(rules::strategy_hypotheses, "Optional: the HYP-… ids of this version (default: the previous version's).")}}),
                         {"strategyId", "spec", "changeNote"});
}

// All three arguments are required. There is no default mode, so a caller has to choose between
// exploring, validating and using the holdout, and the success criteria are written down before
// the run exists.
json backtest_request_schema() {
    return object_schema(props({
        {"strategyVersionId", string_prop("STV-… id.")},
        {"mode", choice_prop(store::backtest_mode_names, "research: exploratory; validation: the full pre-holdout suite, audited; final_holdout: only for a version that passed validation, once.")},
        {"objective", string_prop("What the run must answer and the success criteria fixed in advance.")}}),
                         {"strategyVersionId", "mode", "objective"});
}

// "refs" is optional, so a decision that rests on no single record can still be stored; the
// rationale is not optional.
json decision_record_schema() {
    return object_schema(props({
        {"title", string_prop("Short title.")},
        {"decision", string_prop("What was decided.")},
        {"rationale", string_prop("Why, citing ids and numbers.")},
        {"refs", refs_prop()}}),
                         {"title", "decision", "rationale"});
}

// The digest may be an object or a string, so structured state can be sent as it is or as one
// prepared text. Both fields are required, because the next cycle reads the prose and the compact
// state side by side.
json cycle_summary_schema() {
    return object_schema(props({
        {"summary", string_prop("What the previous cycle delivered (ids, measurable results or documented failures) and this cycle's question and delegations.")},
        {"stateDigest", typed_prop({"object", "string"}, "Compact machine-readable state: open questions, candidates with statuses, rejected ids, mission trial count, data gaps.")}}),
                         {"summary", "stateDigest"});
}

json session_end_schema() {
    return object_schema(props({
        {"reason", string_prop("Why the session ends now; shown to the owner.")}}),
                         {"reason"});
}

// The members of the plan are listed in the text alone, so a new suite option has to be described
// here to become known. "mode" and "holdoutStart" are left out of that list, as an agent does not
// choose them.
json backtest_run_schema() {
    return object_schema(props({
        {"strategyVersionId", string_prop("The STV-… id of your backtest task.")},
        {"plan", any_object_prop("Suite plan: splits {train, validation, test}, walkForward {enabled, trainBars, testBars, stepBars, grid, minTrades}, sensitivity {enabled, x {path, values}, y {path, values}, metric}, ablation {enabled}, monteCarlo {enabled, n}, control {enabled, n}, costs {multiplier}, benchmark, start?, end?. mode and holdoutStart are set by the lab.")}}),
                         {"strategyVersionId", "plan"});
}

// "backtestId" names the main run. A stress run has no argument of its own and is cited inside the
// report text.
json backtest_report_schema() {
    return object_schema(props({
        {"backtestId", string_prop("The main run (BT-…) of your task.")},
        {"report", string_prop("Markdown: identity, reproducibility, periods, net and gross metrics per segment, validation suite, stress run, flags, deviations. No verdict.")},
        {"notes", string_prop("Optional notes for the auditors.")}}),
                         {"backtestId", "report"});
}

json audit_run_schema() {
    return object_schema(props({
        {"backtestId", string_prop("The BT-… id of your audit task.")}}),
                         {"backtestId"});
}

// "findings" is required but has no minimum, so an audit that found nothing sends an empty list.
// That makes the absence of findings a statement and not an omission.
json audit_submit_schema() {
    return object_schema(props({
        {"backtestId", string_prop("The BT-… id of your audit task.")},
        {"verdict", choice_prop(store::audit_verdict_names, "At least as strict as the automated verdict.")},
        {"findings", object_list_prop(inline_object(props({
                {"severity", choice_prop(store::severity_names, "Severity of the problem.")},
                {"title", string_prop("One problem.")},
                {"detail", string_prop("Check id or evidence (trade / zone ids, dates, dataset keys) and what would fix it.")}}), {"severity", "title", "detail"}), std::nullopt, std::nullopt, std::nullopt)},
        {"summary", string_prop("Automated verdict, your verdict, the reason for any difference, findings per severity, the limits of your checks.")}}),
                         {"backtestId", "verdict", "findings", "summary"});
}


// The table holds handlers that take just the call, while finish_task wants the arguments as a
// second parameter. This wrapper bridges the two by passing the arguments of the same call.
ToolAnswer finish_task_call(LabToolCall const& call) { return finish_task(call, call.args); }

// How long a call waits, in the whole minutes its description states.
long wait_minutes(std::chrono::milliseconds wait) {
    // duration_cast drops the remainder: 630000 ms gives 10, and anything under a minute gives 0.
    // A wait that is not a whole number of minutes is thus described as shorter than it is, which
    // fits the "about" in the text.
    return static_cast<long>(std::chrono::duration_cast<std::chrono::minutes>(wait).count());
}

}  // namespace

// The single source for lookup and listing, so a new tool needs one entry here and appears in
// both. Entries are positional: name, group, title, description, schema function, read-only flag,
// handler. The four tools for bars, COT, FRED and SEC data share one handler and differ in their
// schemas, so that handler has to tell the calls apart by itself.
std::span<LabToolDef const> lab_tools() {
    // Built once, on the first call, and kept for the life of the program, so the returned span
    // and the pointers from find_tool stay valid. Some descriptions are formatted at that moment
    // from limits such as store::revision_rounds. Those strings are temporaries, so an entry has
    // to own its description and not just view it.
    static LabToolDef const table[] = {
    {"lab_context", "core", "Lab context",
     "Your situation: the mission (objectives, markets, frozen holdout start), the session (deadline, time left), your role (manager, critic, direct reports), your current task (kind, instructions, refs), the tool-call budget left, the cycle's task count and the records you already created in this task. Call it first in every task and again after a resume, so you never submit the same record twice.",
     empty_schema, true, &context},
    {"lab_finish_task", "core", "Finish task",
     "End your task — required exactly once, as your last call; it keeps working after the tool budget is used up. outcome completed: the deliverable exists (a documented negative result counts); blocked: an external requirement is missing (say exactly what and who can provide it); failed: you tried and could not produce it (say why). For a report task the summary is the complete session report and is stored as such. A second call replaces the first.",
     finish_task_schema, false, &finish_task_call},
    {"lab_kb_search", "core", "Search the lab memory",
     "Search hypotheses, knowledge-base entries, decisions and experiments, newest first; returns ids, titles, statuses and snippets (open a record with lab_kb_get). Search before proposing, delegating or deciding, so settled or rejected questions are not repeated.",
     kb_search_schema, true, &view::kb_search},
    {"lab_kb_get", "core", "Get a lab record",
     "The full record behind a lab id: HYP (fields, evidence, reviews, objections with author responses and critic resolutions, decisions, revision notes), KB, DEC, EXP, STR (versions and backtests), STV (spec, spec hash, provenance, frozen flag, linked hypotheses), BT, AUD, REV, OBJ, TSK, SES, SYN, or a mission id such as mission-001. Long records are shortened with a note.",
     kb_get_schema, true, &view::kb_get},
    {"lab_kb_note", "core", "Write a knowledge-base note",
     "Add a permanent knowledge-base entry shown to the owner: discovery (a finding, negative results included — title them \"Negative: …\"), error (a defect in data, tools or the engine, with a minimal reproduction), lesson (a methodological lesson) or note (coverage facts, other notes). Cite the ids it rests on in refs and in the body. Search first to avoid duplicates.",
     kb_note_schema, false, &research::kb_note},
    {"lab_data_status", "core", "Data status",
     "Local datasets (key, rows, first and last date, version = sha256, point-in-time flag) and connector states (Massive REST and MCP, CFTC COT, FRED, SEC EDGAR, options/GEX, dark pool) with plans and limits, plus the mission's frozen holdout start. Check it before assuming any data exist.",
     empty_schema, true, &work::data_status},
    {"lab_experiment_get", "core", "Get an experiment",
     "An experiment's kind, parameters, status, summary, data and code versions, warnings and result tables. Without `table`: each table's columns, row count and first rows. With `table`: up to maxRows rows of that table.",
     experiment_get_schema, true, &view::experiment_get},
    {"lab_indicator_source", "core", "ZUV v3 source",
     "The owner's TradingView Pine source of Institutional Order Blocks v3 (ZUV v3) with line numbers, paged by fromLine / maxLines — or status not_provided when the owner has not imported it. Never invent or reconstruct the source.",
     indicator_source_schema, true, &indicator_source},
    {"lab_backtest_get", "core", "Get a backtest",
     "A backtest: status, verdict, mode, period, metrics per segment (net and gross), statistics (t-stat, expectancy CI, deflated Sharpe, PBO, trial count), walk-forward folds, sensitivity grid, ablation, Monte Carlo, control group, benchmarks, breakdowns, trade statistics, warnings, plan, report and the audits you may see (an auditor sees the other audits only after submitting its own). section trades / monthly / yearly / equity pages through those lists.",
     backtest_get_schema, true, &view::backtest_get},
    {"lab_data_sync", "data", "Sync data",
     fmt::format("Download or update data through the lab's rate-limited connectors: massive (daily bars split-adjusted and raw, dividends, splits), cftc (COT of the mapped futures), fred (series), sec (company facts). Incremental and cached; stored history is never re-requested. Waits up to about {} minutes and returns the result; a longer sync keeps running in the background (see lab_data_status). needs_key / needs_contact mean the owner must add a key or contact in Data Sources — report it, never work around it.", wait_minutes(work::sync_deadline)),
     data_sync_schema, false, &work::data_sync},
    {"lab_data_bars", "data", "Daily bars",
     "Daily bars of one symbol for spot checks (date, open, high, low, close, volume, vwap, transactions; split-adjusted by default) with the dataset version — the newest maxRows rows of the range. Not for analysis: run studies with lab_analysis_run. Sessions from the mission's holdout start on are never returned (holdout protection).",
     data_bars_schema, true, &work::data_query},
    {"lab_data_cot", "data", "COT positions",
     "CFTC Commitments of Traders reports of the futures market mapped to a symbol, with report date, release date, available_date and release rule (decide from available_date, never the report date). Single stocks have no COT (not_applicable). Ends before the holdout start.",
     data_cot_schema, true, &work::data_query},
    {"lab_data_fred", "data", "FRED series",
     "A FRED / ALFRED series as known at asOf: date, value, realtime start, available_date, vintage mode. vintageMode latest (no FRED key) means pointInTime false — revised macro series then carry look-ahead risk and are research-only. Ends before the holdout start.",
     data_fred_schema, true, &work::data_query},
    {"lab_data_sec", "data", "SEC fundamentals",
     "SEC EDGAR fundamentals of a stock as first reported and available at asOf: metric, value, period end, available_date. ETFs are not_applicable. Values after the holdout start are never shown.",
     data_sec_schema, true, &work::data_query},
    {"lab_features_list", "analysis", "Features and study kinds",
     "Feature names for strategy expressions and studies (e.g. atr14, sma200, rvol20, swing_high_3, bos_up_3, fvg_up, cot_<group>_net_pct156, fred_<SERIES>, sec_<metric>) with description, lookback, source and point-in-time flag; the study kinds of lab_analysis_run with their default parameters; and the S&D detectors. `section` returns one part only.",
     features_list_schema, true, &work::features_list},
    {"lab_analysis_run", "analysis", "Run a study",
     fmt::format("Run a research study in the lab's Python engine, recorded as experiment EXP-… (admissible evidence). Every kind with its default parameters: lab_features_list section studies. Data end at the last session before the mission's holdout start. Every variant the study evaluates counts as a trial in the mission ledger. Returns the summary, table previews and warnings (full tables: lab_experiment_get). Waits up to about {} minutes; a longer run continues in the background.", work::job_wait_minutes),
     analysis_run_schema, false, &work::analysis_run},
    {"lab_analysis_custom", "analysis", "Run custom analysis code",
     fmt::format("Run your own Python in the lab sandbox when no study kind fits, recorded as experiment EXP-… with the code and purpose. Imports only: {}; no files, network, eval/exec or dunder access; 60-second limit; inputs are preloaded read-only (`bars`, `features`, `zones`) and end the day before the holdout start; assign the answer to `result`. Can be switched off by the owner (allowCustomCode).", fmt::join(work::custom_code_imports, ", ")),
     analysis_custom_schema, false, &work::analysis_custom},
    {"lab_hypothesis_submit", "hypothesis", "Submit a hypothesis",
     "Submit a structured, falsifiable hypothesis for independent criticism (research task, or a revision task for a child hypothesis). evidence needs at least one finished experiment that you or your department ran in this session; every cited experiment must exist and be finished — without evidence nothing is submitted. On success the hypothesis is under_criticism and goes to your critic. A refined or changed claim is a new hypothesis with parentId.",
     hypothesis_submit_schema, false, &research::hypothesis_submit},
    {"lab_hypothesis_revise", "hypothesis", "Revise a hypothesis",
     fmt::format("Answer the critic in your revision task: one response per open objection — resolved (with evidence ids; required for critical and major objections) or disputed (with an argument). Every open objection must be answered. changes says what changed; in revision round {} end it with \"Final statement:\". Optional updates narrow the hypothesis fields; a different core claim belongs in a new child hypothesis. Afterwards the hypothesis is under_criticism again for the critic's re-review. At most {} revision rounds.", store::revision_rounds, store::revision_rounds),
     hypothesis_revise_schema, false, &research::hypothesis_revise},
    {"lab_review_submit", "critic", "Submit a review",
     fmt::format("Your independent review of the hypothesis your critique task names. accept needs no critical or major objection left open and at least one independent check of your own; needs_revision needs at least one objection the author can answer; reject = a fatal flaw or no edge in a fair test. In a re-review, judge every answered objection with lab_review_resolve first. After revision round {} a needs_revision verdict ends the debate and the open objections become unresolved. End the summary with \"Final statement:\" when the review ends the debate.", store::revision_rounds),
     review_submit_schema, false, &research::review_submit},
    {"lab_review_resolve", "critic", "Resolve objections",
     "Re-review: judge the author's answers before lab_review_submit — each objection resolved (the answer and its evidence settle it) or unresolved (it stands), with a note. Only objections of the hypothesis under your review.",
     review_resolve_schema, false, &research::review_resolve},
    {"lab_delegate", "manage", "Delegate a task",
     fmt::format("Create a task for a direct report (cqro: fundamental, head-ta, head-backtest for data tasks, and its dynamic agents; head-ta: sd, volume, cot, trend, seasonality and its dynamic agents). Never critics or auditors — the workflow assigns their work. kind research (analysts: a hypothesis or a documented negative finding), manage (head-ta) or data (syncs and checks). Instructions state purpose, exact question, method, constraints, acceptance criteria and deliverable. At most {} delegations per task, within the cycle's task cap.", research::max_delegations),
     delegate_schema, false, &research::delegate},
    {"lab_hypothesis_decide", "manage", "Decide a hypothesis",
     "The workflow decision in your review task. Head of TA (dept_review of a technical hypothesis the critic finished): forward | reject | needs_revision. CQRO (chief_review): approve_for_testing | reject | inconclusive | needs_revision; approve_for_testing is refused while any critical objection is not resolved by the critic. needs_revision only while revision rounds are left. tested and validated come only from independent backtests.",
     hypothesis_decide_schema, false, &research::hypothesis_decide},
    {"lab_agent_create", "manage", "Create an agent",
     fmt::format("Create a dynamic agent (at most {} in the lab) for a recurring, mission-relevant gap that no existing agent covers — never for headcount. reason is mandatory and shown to the owner. reportsTo yourself (the CQRO may also choose head-ta); criticOf makes it the critic of an agent without one (an agent that proposes hypotheses needs a critic). profiles: the minimum from core, data, analysis, hypothesis, critic, web.", store::max_dynamic_agents),
     agent_create_schema, false, &research::agent_create},
    {"lab_strategy_create", "chief", "Create a strategy",
     "Create a strategy (version 1) in the mivor.strategy/1 spec from hypotheses approved for testing (approved_for_testing or tested; at least one). The lab engine validates the spec — errors come back and nothing is stored — and the normalized spec is stored with its spec hash. provenance has one entry per component; every id it cites must exist.",
     strategy_create_schema, false, &work::strategy_create},
    {"lab_strategy_revise", "chief", "Revise a strategy",
     "Create the next immutable version of a strategy with a change note (fixing a defect an auditor named is legitimate; \"the results were bad\" is not — every version is a new trial). The spec must differ from the current version; provenance and hypotheses default to the previous version's.",
     strategy_revise_schema, false, &work::strategy_revise},
    {"lab_backtest_request", "chief", "Request a backtest",
     "Ask the Head Backtest Engineer to backtest a strategy version (creates the backtest task). research: exploratory; validation: the full pre-holdout suite, then three independent audits — one validation per version, its verdict is final; final_holdout: only for a version that passed validation, which is frozen now — once per version, and every holdout evaluation is counted. objective: what the run must answer and the success criteria fixed in advance.",
     backtest_request_schema, false, &work::backtest_request},
    {"lab_decision_record", "chief", "Record a decision",
     "Record a decision that changes the research direction (priorities, dropping a line of research, the consequence of a verdict) with its rationale and refs. Workflow decisions on hypotheses are made with lab_hypothesis_decide in a review task, not here.",
     decision_record_schema, false, &decision_record},
    {"lab_cycle_summary", "chief", "Store the cycle summary",
     "Store the cycle summary for the next cycle and session: summary (what the previous cycle delivered, with ids; this cycle's question and delegations) and stateDigest (compact machine-readable state: open questions, candidates and statuses, rejected ids, mission trial count, data gaps). One per task.",
     cycle_summary_schema, false, &cycle_summary},
    {"lab_session_end", "chief", "End the session",
     "End the research session early with a reason shown to the owner (nothing meaningful left, two cycles without anything new, data only the owner can provide). The orchestrator stops new work and asks for the final report.",
     session_end_schema, false, &session_end},
    {"lab_backtest_run", "backtest", "Run a backtest",
     fmt::format("Run the Python backtest suite on the strategy version of your backtest task → BT-…. mode and holdoutStart come from the request and the mission. Runs per task: research {}; validation {} (the main run, then the same version with costs.multiplier ≥ {} as the stress run); final_holdout exactly {}, once per version ever; a failed run may be retried once. Every successful run is a trial in the mission ledger. Waits up to about {} minutes; a longer run continues in the background (lab_backtest_get).", work::single_runs, work::validation_runs, work::stress_cost_multiplier, work::single_runs, work::job_wait_minutes),
     backtest_run_schema, false, &work::backtest_run},
    {"lab_backtest_report", "backtest", "Report a backtest",
     "Hand the main run of your backtest task to the three independent auditors with your report (no verdict). One report per task; the cost-stress run is referenced inside the report, never reported itself. A validation that charges costs is reported once its cost-stress run has finished or is running.",
     backtest_report_schema, false, &work::backtest_report},
    {"lab_audit_run", "audit", "Run the automated audit",
     "Run the automated checks of your audit kind (data_integrity, statistical or execution) on the backtest your audit task names and store them on your audit. Their verdict is the floor of yours — call it first.",
     audit_run_schema, false, &work::audit_run},
    {"lab_audit_submit", "audit", "Submit an audit",
     "Submit your audit verdict, at least as strict as the automated one (pass < pass_with_warnings < fail < invalid); fail and invalid need a critical or major finding, pass_with_warnings at least one finding. One submission per audit.",
     audit_submit_schema, false, &work::audit_submit}
    };
    return table;
}

// Returns a pointer into the static table, or null for an unknown name, so the caller has to check
// it and must not delete it. Being found says nothing about being allowed: that question goes to
// granted.
LabToolDef const* find_tool(std::string_view name) {
    // Compares names exactly, with no trimming and no change of case. The first match wins, so a
    // second entry with the same name would be listed but could not be reached here.
    for (auto const& tool : lab_tools())
        if (tool.name == name)
            return &tool;
    return nullptr;
}

// Decides whether an agent with these profiles may have the tool. With the profiles data and
// analysis, lab_data_bars and lab_analysis_run are granted while lab_delegate, of the group
// manage, is not.
bool granted(LabToolDef const& tool, std::vector<std::string> const& profiles) {
    // Comes before the profiles are looked at, so an agent with an empty list still has the core
    // tools, among them lab_finish_task, which each task needs as its last call.
    if (tool.group == "core")
        return true;
    // One matching profile is enough. Repeated profiles make no difference, and a name that
    // matches no group is passed over without an error.
    for (auto const& profile : profiles)
        if (profile == tool.group)
            return true;
    return false;
}

// Describes one tool in the form MCP expects.
json tool_json(LabToolDef const& tool) {
    // The schema is built anew by this call, as the table holds only the function. The read-only
    // flag comes from the table and must be kept true to the handler: lab_analysis_run, for
    // instance, is false because it records an experiment.
    return orvo::mcp::tools::tool_json(tool.name, tool.title, tool.description, tool.input_schema(), tool.read_only);
}

// Lists the granted tools in the order of the table, since a JSON array keeps its order. The
// result depends only on the profiles, so two agents with the same ones see the same list.
json list_tools(std::vector<std::string> const& profiles) {
    auto tools = json::array();
    // Uses the same test that callers can apply to a tool from find_tool, so what is listed and
    // what is allowed rest on one rule.
    for (auto const& tool : lab_tools())
        if (granted(tool, profiles))
            tools.push_back(tool_json(tool));
    // The pair inside double braces becomes an object with the one key "tools", the shape of an
    // MCP tools/list result.
    return {{"tools", std::move(tools)}};
}

}  // namespace orvo::lab::tools::defs
