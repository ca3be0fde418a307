/*
 * Stores backtest runs and reads them back with two facts worked out in SQL: which main run a
 * cost-stress run belongs to, and what kind of run a row is. backtest_select joins a run with its
 * strategy and version and adds both facts; the lookups and lists extend that text, because the
 * row mapper expects its columns. A new run is inserted as queued and pending and set to running
 * in the same atomic step, and later changes go through update_backtest. A cost-stress run without
 * a verdict takes over that of its main run in settle_cost_stress_runs.
 */
#include "lab/store/backtests.h"

#include <cmath>

#include <fmt/core.h>

#include "lab/store/cycle_queries.h"
#include "lab/store/ids.h"
#include "lab/store/json_values.h"
#include "lab/store/json_lists.h"
#include "lab/store/query.h"
#include "lab/store/strategies.h"

namespace orvo::lab::store {

// A run's cost multiplier as the backtest tools read it from its plan: 1.0 unless the plan holds a number.
#define ORVO_COST_MULTIPLIER(t)                                                                              \
    "CASE WHEN json_valid(" t ".plan) AND json_type(" t ".plan, '$.costs.multiplier') IN ('integer', 'real') " \
    "THEN json_extract(" t ".plan, '$.costs.multiplier') ELSE 1.0 END"

// The cost-stress run of a task is one at costs x2 or more beside a finished run of the same task at lower
// costs; the expression names that main run (the first by rowid), NULL for every other run.
#define ORVO_COST_STRESS_OF                                                                                   \
    "CASE WHEN b.task_id IS NOT NULL AND " ORVO_COST_MULTIPLIER("b") " >= 2.0 THEN (SELECT o.id FROM backtests o " \
    "WHERE o.task_id = b.task_id AND o.id <> b.id AND o.status = 'done' AND " ORVO_COST_MULTIPLIER("o")        \
    " < " ORVO_COST_MULTIPLIER("b") " ORDER BY o.rowid LIMIT 1) END"

std::string_view const cost_stress_of = ORVO_COST_STRESS_OF;

// The text a restart leaves on the runs it found running.
#define ORVO_CLOSED_BY_RESTART "Orvo was closed while this was running."
// The SQL is joined from literals and so needs the text as a macro. The assertion keeps it equal
// to the constant; if the two drifted apart, runs cut by a restart would be classed as
// engine_failed.
static_assert(std::string_view(ORVO_CLOSED_BY_RESTART) == closed_by_restart);

// A failure before the verdict comes first: a cost-stress run that never finished is no stress run.
#define ORVO_RUN_KIND                                                                                          \
    "CASE WHEN b.status IN ('queued', 'running') THEN 'running' "                                             \
    "WHEN b.status = 'failed' AND b.verdict = 'pending' AND b.error = '" ORVO_CLOSED_BY_RESTART "' "           \
    "THEN 'cut_by_restart' "                                                                                   \
    "WHEN b.status = 'failed' AND b.verdict = 'pending' THEN 'engine_failed' "                                \
    "WHEN (" ORVO_COST_STRESS_OF ") IS NOT NULL THEN 'cost_stress' "                                          \
    "WHEN b.verdict = 'pending' AND b.mode = 'research' AND b.report IS NULL THEN 'not_reported' "            \
    "ELSE b.verdict END"

// The first matching branch decides, so their order carries meaning. A finished cost-stress run
// with the verdict fail is cost_stress, not fail. A pending research run is not_reported until it
// has a report, and pending afterwards. The last branch passes the verdict's own name through, so
// the names of RunKind have to cover the verdicts too.
std::string_view const run_kind_of = ORVO_RUN_KIND;

// Ends after the joins so that callers can add their own WHERE and ORDER BY. The joins are inner
// ones: a run whose version or strategy row is missing does not appear at all.
std::string_view const backtest_select =
    "SELECT b.*, s.name AS strategy_name, v.version AS version_number,\n"
    "            " ORVO_COST_STRESS_OF " AS stress_of,\n"
    "            " ORVO_RUN_KIND " AS run_kind\n"
    "     FROM backtests b\n"
    "     JOIN strategy_versions v ON v.id = b.strategy_version_id\n"
    "     JOIN strategies s ON s.id = b.strategy_id";

namespace {
// The refusal texts are template arguments of object_only, so each is a named constant. The plan
// has two, one for an insert and one for a patch.
constexpr std::string_view plan_refusal = "a backtest plan must be a JSON object";
constexpr std::string_view patched_plan_refusal = "plan must be a JSON object";
constexpr std::string_view costs_refusal = "costs must be a JSON object";
constexpr std::string_view by_task_sql = "SELECT id FROM backtests WHERE task_id = ?1 ORDER BY rowid";

std::string const& lookup_sql() {
    static std::string const sql = std::string(backtest_select) + " WHERE b.id = ?1";
    return sql;
}
std::string const& by_version_sql() {
    static std::string const sql =
        std::string(backtest_select) + " WHERE b.strategy_version_id = ?1 ORDER BY b.rowid DESC";
    return sql;
}

// strategy_id stands beside the id because NewBacktest does not carry it; insert_backtest passes
// the one found in the version. The first status and verdict are fixed in the SQL, so a caller
// cannot choose them.
std::string const& insert_sql() {
    static std::string const sql = record_fields::insert_sql(
        "backtests", {"id", "strategy_id"}, backtest_fields(),
        {{"status", "'queued'"}, {"verdict", "'pending'"}, {"created_at", std::nullopt}, {"updated_at", std::nullopt}});
    return sql;
}

record_fields::Codec<std::optional<MetricSet>> headline_codec() {
    // The column name handed in is ignored, because decode_headline_column looks up "headline"
    // itself; this codec therefore fits no other column.
    return {[](Statement const& row, std::string_view) { return decode_headline_column(row); },
            [](std::optional<MetricSet> const& m) -> StoreResult<Value> {
                return m ? Value::of(serialize_metric_set(*m)) : Value::null();
            },
            [](std::optional<MetricSet> const& m) {
                return m ? nlohmann::ordered_json::parse(serialize_metric_set(*m)) : nlohmann::ordered_json();
            },
            "object | null"};
}

// A Sharpe ratio that is not finite is stored as NULL.
record_fields::Codec<std::optional<double>> sharpe_codec() {
    // The first and third functions are empty because the field is only ever patched through the
    // table; decode_trial_sharpe does the reading.
    return {nullptr,
            [](std::optional<double> const& v) -> StoreResult<Value> {
                return v && std::isfinite(*v) ? Value::of(*v) : Value::null();
            },
            nullptr, "number | null"};
}

// The period is kept in two columns and written as one object.
record_fields::Field<Backtest, NewBacktest, BacktestPatch> period_field() {
    // Written out by hand because one entry has to cover two columns; the entry names
    // period_start, and the functions below deal with period_end as well.
    return {"period", "period_start",
            [](Statement const& row, Backtest& b) -> StoreResult<void> {
                b.period.start = TRY(row.optional_text("period_start"));
                b.period.end = TRY(row.optional_text("period_end"));
                return {};
            },
            [](Backtest const& b) {
                // The object has both keys in every case, with null for an end that is not set.
                nlohmann::ordered_json period;
                period["start"] = text_or_null(b.period.start);
                period["end"] = text_or_null(b.period.end);
                return period;
            },
            {},
            "object",
            true,
            [](BacktestPatch const& patch, ColumnPatch& columns) -> StoreResult<void> {
                // A patch with a period writes both columns, so changing one end means giving the
                // other again. A patch without one leaves both as they were.
                if (!patch.period) return {};
                columns.set("period_start", Value::of(patch.period->start));
                columns.set("period_end", Value::of(patch.period->end));
                return {};
            }};
}
}  // namespace

// Drives the insert, the patch, the row mapper and the JSON form. strategy_name, version_number,
// stress_of and run_kind are not stored in `backtests` but come from backtest_select, so a row
// from a plain SELECT on the table cannot be mapped. Entries without a patch member, such as mode
// and strategy_version_id, stay as inserted. The patch-only entries have no member in Backtest;
// get_backtest_detail reads them one by one.
record_fields::Table<Backtest, NewBacktest, BacktestPatch> const& backtest_fields() {
    using F = record_fields::Table<Backtest, NewBacktest, BacktestPatch>;
    using B = Backtest;
    using N = NewBacktest;
    using P = BacktestPatch;
    namespace c = record_fields;
    auto const text = c::text();
    auto const optional_text = c::optional_text();
    static F const table{{
        F::field("id", "id", &B::id, text),
        F::given("strategyVersionId", "strategy_version_id", &B::strategy_version_id, &N::strategy_version_id, text),
        F::field("strategyId", "strategy_id", &B::strategy_id, text),
        F::field("strategyName", "strategy_name", &B::strategy_name, text),
        F::field("version", "version_number", &B::version, c::integer()),
        c::page_only(F::given("sessionId", "session_id", &B::session_id, &N::session_id, optional_text)),
        F::given("taskId", "task_id", &B::task_id, &N::task_id, optional_text),
        F::given("mode", "mode", &B::mode, &N::mode, c::enumeration<BacktestMode, backtest_mode_names>()),
        F::field("status", "status", &B::status, c::enumeration<BacktestStatus, backtest_status_names>(), &P::status),
        F::field("verdict", "verdict", &B::verdict, c::enumeration<BacktestVerdict, backtest_verdict_names>(),
                 &P::verdict),
        F::field("verdictReason", "verdict_reason", &B::verdict_reason, optional_text, &P::verdict_reason),
        F::field("verdictRule", "verdict_rule", &B::verdict_rule,
                 c::optional_enumeration<VerdictRule, verdict_rule_names>(), &P::verdict_rule),
        period_field(),
        F::field("headline", "headline", &B::headline, headline_codec(), &P::headline),
        // Read by `get_backtest_detail`, like the other columns only a patch writes.
        F::patch_only("segments", &P::segments, c::optional_object()),
        F::field("dataVersions", "data_versions", &B::data_versions, c::text_map(), &P::data_versions),
        F::field("codeVersion", "code_version", &B::code_version, optional_text, &P::code_version),
        F::field("costs", "costs", &B::costs, c::object_only<costs_refusal>(), &P::costs),
        F::field("hasResults", "has_results", &B::has_results, c::flag(), &P::has_results),
        c::page_only(F::field("stressOf", "stress_of", &B::stress_of, optional_text)),
        c::page_only(F::field("kind", "run_kind", &B::kind, c::enumeration<RunKind, run_kind_names>())),
        F::field("createdAt", "created_at", &B::created_at, text),
        F::field("finishedAt", "finished_at", &B::finished_at, optional_text, &P::finished_at),
        F::patched(F::stored("plan", &N::plan, c::object_only<plan_refusal>()), &P::plan,
                   c::object_only<patched_plan_refusal>()),
        F::stored("objective", &N::objective, text),
        F::patch_only("artifact_dir", &P::artifact_dir, optional_text),
        F::patch_only("trial_sharpe", &P::trial_sharpe, sharpe_codec()),
        F::patch_only("error", &P::error, optional_text),
        F::patch_only("report", &P::report, optional_text),
        F::patch_only("report_notes", &P::report_notes, optional_text),
        F::patch_only("warnings", &P::warnings, c::text_list()),
    }};
    return table;
}

// The match is exact, and its index is the enum value, so the names must keep the order of the
// enumeration. An unknown text gives an empty result and leaves the decision to the caller.
std::optional<BacktestVerdict> parse_backtest_verdict(std::string_view text) {
    for (std::size_t i = 0; i < std::size(backtest_verdict_names); ++i)
        if (backtest_verdict_names[i] == text) return static_cast<BacktestVerdict>(i);
    return std::nullopt;
}

nlohmann::json backtest_verdict_name(BacktestVerdict verdict) { return std::string(verdict_text(verdict)); }

StoreResult<std::optional<MetricSet>> decode_headline_column(Statement const& row) {
    auto text = TRY(row.optional_text("headline"));
    if (!text) return std::optional<MetricSet>{};
    auto metrics = parse_metric_set(*text);
    // A text that does not parse as a metric set fails the whole row with an error naming the
    // column; only NULL counts as having no headline.
    if (!metrics) return row.decode_error("headline", metrics.error().text());
    return std::optional<MetricSet>(std::move(metrics).release_value());
}

StoreResult<std::optional<double>> decode_trial_sharpe(Statement const& row) {
    auto index = TRY(row.column_index("trial_sharpe"));
    // NULL is tested before the number is read, so that a missing ratio comes back as empty and
    // not as a number.
    if (row.is_null(index)) return std::optional<double>{};
    return std::optional<double>(TRY(row.real_at(index)));
}

StoreResult<Backtest> map_backtest_row(Statement const& row) { return record_fields::read_row(row, backtest_fields()); }

// The statement must already be bound, and its query must be built on backtest_select.
StoreResult<std::vector<Backtest>> collect_backtests(Statement& rows) {
    return record_fields::read_rows(rows, backtest_fields());
}

// A missing run is an empty optional here and an error in get_backtest. Callers that word the
// refusal themselves, such as insert_audit, use this form.
StoreResult<std::optional<Backtest>> find_backtest(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(lookup_sql()));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return std::optional<Backtest>{};
    return std::optional<Backtest>(TRY(map_backtest_row(stmt)));
}

StoreResult<Backtest> get_backtest(LabStore& store, std::string_view id) {
    auto found = TRY(find_backtest(store, id));
    if (!found) return LabStoreError::not_found(fmt::format("Backtest {}", id));
    return std::move(*found);
}

StoreResult<BacktestDetail> get_backtest_detail(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(lookup_sql()));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return LabStoreError::not_found(fmt::format("Backtest {}", id));
    BacktestDetail d;
    // The run and the extra columns come from the same row of one query, so the two parts of the
    // detail cannot show different states of the run.
    d.backtest = TRY(map_backtest_row(stmt));
    d.plan = TRY(json_column<JsonObject>(stmt, "plan")).value;
    d.objective = TRY(stmt.optional_text("objective"));
    d.report = TRY(stmt.optional_text("report"));
    d.report_notes = TRY(stmt.optional_text("report_notes"));
    // Segments may be NULL in the row, whereas the plan and the warnings are read as values that
    // have to be there.
    d.segments = TRY(optional_json_column<nlohmann::json>(stmt, "segments"));
    d.artifact_dir = TRY(stmt.optional_text("artifact_dir"));
    d.trial_sharpe = TRY(decode_trial_sharpe(stmt));
    d.warnings = TRY(json_column<std::vector<std::string>>(stmt, "warnings"));
    d.error = TRY(stmt.optional_text("error"));
    d.updated_at = TRY(stmt.text("updated_at"));
    return d;
}

Result<Backtest, std::string> insert_backtest(LabStore& store, NewBacktest in) {
    auto& db = store.db();
    auto result = atomic(db, [&]() -> StoreResult<Backtest> {
        // The version is loaded first because the strategy id comes from it; the caller cannot
        // pair a version with the wrong strategy.
        auto version = TRY(find_strategy_version(store, in.strategy_version_id));
        if (!version) return LabStoreError::not_found(fmt::format("Strategy version {}", in.strategy_version_id));
        // Tested before anything is written. Other modes accept an unfrozen version, and
        // save_backtest_request freezes the version of a final holdout when it queues the task,
        // which lets the later run pass this test.
        if (in.mode == BacktestMode::FinalHoldout && !version->frozen)
            return LabStoreError::coded(
                codes::holdout_requires_frozen_version,
                fmt::format("A final-holdout backtest needs a frozen strategy version; {} is not frozen.", version->id));
        auto id = TRY(record_fields::insert(store, insert_sql(), "BT", in, backtest_fields(), version->strategy_id));
        // The result is dropped; the call makes the step fail here if the new row cannot be found
        // through the joins or mapped.
        TRY(get_backtest(store, id));
        BacktestPatch running;
        // The insert leaves the run queued and without its costs, which are not among the given
        // fields. This patch adds both in the same atomic step, so a successful call returns a
        // running run.
        running.status = BacktestStatus::Running;
        running.costs = in.costs;
        return update_backtest(store, id, running);
    });
    if (!result) return result.error().fmt();
    return std::move(result).release_value();
}

StoreResult<Backtest> update_backtest(LabStore& store, std::string_view id, BacktestPatch const& patch) {
    if (!TRY(record_fields::update(store, "backtests", id, patch, backtest_fields())))
        return LabStoreError::not_found(fmt::format("Backtest {}", id));
    // Read again through the joined select, because stress_of and kind are worked out from the row
    // and may change with the patch: a run set to failed while its verdict is pending turns from
    // running into engine_failed.
    return get_backtest(store, id);
}

Result<std::vector<BacktestDetail>, std::string> backtest_details_for_task(LabStore& store, std::string_view task_id) {
    std::vector<std::string> ids;
    {
        auto read = [&]() -> StoreResult<void> {
            // The ids are collected before any detail is loaded, so this statement is finished
            // when get_backtest_detail starts its own queries. Rowid order puts the oldest run
            // first, and a task without runs gives an empty list.
            auto stmt = TRY(store.db().cached(by_task_sql));
            TRY(stmt.bind(1, task_id));
            while (TRY(stmt.step())) ids.push_back(TRY(stmt.text_at(0)));
            return done();
        };
        if (auto r = read(); !r) return r.error().detail();
    }
    std::vector<BacktestDetail> out;
    for (auto const& id : ids) {
        auto detail = get_backtest_detail(store, id);
        // One run that cannot be loaded fails the whole call; no partial list is returned.
        if (!detail) return detail.error().fmt();
        out.push_back(std::move(detail).release_value());
    }
    return out;
}

// Finds finished runs with results that still wait for a verdict, in tasks where no run has a
// report yet. Research runs are left out, and so are cost-stress runs, which settle with their
// main run. Without a task id the search covers every task and the named run makes no difference.
// With one, it covers that task plus the named run, even if that run belongs to another task; the
// named run must still meet the other conditions.
StoreResult<std::vector<Backtest>> unreported_runs(LabStore& store, std::optional<std::string> const& task_id,
                                                   std::optional<std::string> const& named_run) {
    static std::string const sql = fmt::format(
        "{} WHERE b.status = 'done' AND b.has_results = 1 AND b.verdict = 'pending' AND b.task_id IS NOT NULL\n"
        "  AND b.mode <> 'research'\n"
        "  AND ({}) IS NULL\n"
        "  AND NOT EXISTS (SELECT 1 FROM backtests r WHERE r.task_id = b.task_id AND r.report IS NOT NULL)\n"
        "  AND (?1 IS NULL OR b.task_id = ?1 OR b.id = ?2) ORDER BY b.rowid",
        backtest_select, cost_stress_of);
    auto stmt = TRY(store.db().cached(sql));
    // A missing task id has to be bound as NULL, since the query tests ?1 IS NULL to drop the task
    // filter.
    TRY(stmt.bind_all(task_id ? Value::of(*task_id) : Value::null(), named_run ? Value::of(*named_run) : Value::null()));
    return collect_backtests(stmt);
}

// A queued or running stress run counts as well as a finished one; only a failed one does not.
// After a failed attempt the answer is therefore false again, unless another stress run exists.
StoreResult<bool> has_cost_stress_run(LabStore& store, std::string_view main_id) {
    static std::string const sql = fmt::format(
        "SELECT EXISTS (SELECT 1 FROM backtests b WHERE b.task_id IS NOT NULL AND b.status <> 'failed' AND ({}) = ?1)",
        cost_stress_of);
    auto stmt = TRY(store.db().cached(sql));
    TRY(stmt.bind(1, main_id));
    if (!TRY(stmt.step())) return false;
    return TRY(stmt.integer_at(0)) != 0;
}

std::string_view const missing_cost_stress_reason =
    "Inconclusive: the audits passed and the statistical criteria hold, but no cost-stress run (the same plan at "
    "costs ×2 or more) was run beside it, so the edge was never shown to survive higher costs.";

// Goes by mode and rule and not by the reason text, so missing_cost_stress_reason can be reworded
// without changing which runs match.
bool settled_for_missing_stress(Backtest const& backtest) {
    return backtest.mode == BacktestMode::Validation && backtest.verdict_rule == VerdictRule::NoCostStress;
}

StoreResult<std::vector<Backtest>> list_backtests_for_version(LabStore& store, std::string_view version_id) {
    auto stmt = TRY(store.db().cached(by_version_sql()));
    TRY(stmt.bind(1, version_id));
    return collect_backtests(stmt);
}

StoreResult<std::vector<Backtest>> list_backtests(LabStore& store, BacktestQuery const& query) {
    QueryFilter filter;
    // Each condition is added together with its value, and filter.bind fills the question marks
    // after the statement is prepared. A query with neither filter lists runs of all strategies
    // and verdicts.
    if (query.strategy_id) filter.add("b.strategy_id = ?", {*query.strategy_id});
    if (query.verdict) filter.add("b.verdict = ?", {std::string(verdict_text(*query.verdict))});
    // The limit is written into the SQL as a number, so every different limit makes a different
    // text for the statement cache. Descending rowid means that a limit cuts off the oldest runs.
    auto sql = fmt::format("{}{} ORDER BY b.rowid DESC LIMIT {}", backtest_select, filter.where_clause(),
                           list_limit(query.limit));
    auto stmt = TRY(store.db().cached(sql));
    TRY(filter.bind(stmt));
    return collect_backtests(stmt);
}

StoreResult<std::int64_t> count_final_holdout_backtests(LabStore& store, std::optional<std::string> const& strategy_id) {
    // Counts final-holdout runs in any state, failed ones included. The two texts differ in the
    // strategy condition, and only the first has a parameter, which is why the bind below depends
    // on the id.
    auto stmt = TRY(strategy_id ? store.db().prepare(
                                      "SELECT COUNT(*) FROM backtests WHERE mode = 'final_holdout' AND strategy_id = ?1")
                                : store.db().prepare("SELECT COUNT(*) FROM backtests WHERE mode = 'final_holdout'"));
    if (strategy_id) TRY(stmt.bind(1, *strategy_id));
    // COUNT without GROUP BY returns one row even when nothing matches, so the missing row is an
    // error and not a zero.
    if (!TRY(stmt.step())) return LabStoreError::sqlite("query returned no rows", 101);
    return stmt.integer_at(0);
}

// Gives finished cost-stress runs that are still pending the verdict of their main run, and
// returns the ids it changed. A stress run whose main run is itself pending does not match and
// waits for a later call.
StoreResult<std::vector<std::string>> settle_cost_stress_runs(LabStore& store) {
    static std::string const sql = fmt::format(
        "SELECT b.id, m.id, m.verdict, m.verdict_rule FROM backtests b JOIN backtests m ON m.id = ({}) "
        "WHERE b.verdict = 'pending' AND b.status = 'done' AND m.verdict <> 'pending' ORDER BY b.rowid",
        cost_stress_of);
    struct Settled {
        std::string id, main, verdict;
        std::optional<std::string> rule;
    };
    // The rows are gathered and the statement closed before any update, because the updates change
    // the verdict column that the query filters on.
    std::vector<Settled> found;
    {
        auto stmt = TRY(store.db().prepare(sql));
        while (TRY(stmt.step()))
            found.push_back({TRY(stmt.text_at(0)), TRY(stmt.text_at(1)), TRY(stmt.text_at(2)), TRY(stmt.optional_text("verdict_rule"))});
    }
    std::vector<std::string> ids;
    for (auto const& run : found) {
        auto verdict = parse_backtest_verdict(run.verdict);
        // A verdict text that matches no known name leaves the stress run pending.
        if (!verdict) continue;
        // Verdict, rule and reason go out together. If the main run has no rule, or one that is
        // not among the known names, the patch leaves the rule column alone.
        BacktestPatch patch;
        patch.verdict = *verdict;
        // The main run's rule decided this run's verdict too.
        for (std::size_t i = 0; run.rule && i < std::size(verdict_rule_names); ++i)
            if (verdict_rule_names[i] == *run.rule) patch.verdict_rule = std::optional<VerdictRule>(static_cast<VerdictRule>(i));
        patch.verdict_reason = std::optional<std::string>(fmt::format(
            "The cost-stress run of {}, never audited itself: it settled with that run's verdict.", run.main));
        // A settled run no longer matches the pending condition, so calling the function again
        // does not settle it twice. An error here ends the loop and is returned in place of the
        // ids.
        TRY(update_backtest(store, run.id, patch));
        ids.push_back(run.id);
    }
    return ids;
}

nlohmann::ordered_json backtest_value(Backtest const& b) { return record_fields::write(b, backtest_fields()); }

std::string backtest_json(Backtest const& backtest) { return backtest_value(backtest).dump(); }

}  // namespace orvo::lab::store
