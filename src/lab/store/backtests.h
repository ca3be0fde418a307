// Backtests in `backtests`: the record joined with its strategy's name and version number, the detail
// with the long columns, the insert that opens a run (final-holdout runs need a frozen version), the
// patch, look-ups, lists, the final-holdout count and the backtest JSON.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/store/metric_set.h"
#include "lab/store/record_fields.h"
#include "lab/store/store.h"
#include "lab/store/tasks.h"
#include "lab/store/verdict_rules.h"

namespace orvo::lab::store {

enum class BacktestMode { Research, Validation, FinalHoldout };
inline constexpr std::string_view backtest_mode_names[] = {"research", "validation", "final_holdout"};
enum class BacktestStatus { Queued, Running, Done, Failed };
inline constexpr std::string_view backtest_status_names[] = {"queued", "running", "done", "failed"};
enum class BacktestVerdict { Pending, Passed, Failed, Invalid, Inconclusive };
inline constexpr std::string_view backtest_verdict_names[] = {"pending", "passed", "failed", "invalid", "inconclusive"};

// What a run is, for every list and count alike: still running, cut by a restart before it finished, failed in
// the engine, the cost-stress run of another, a research run its task has not reported (a research run is audited
// only when it is), awaiting its audits, or settled with its verdict.
enum class RunKind { Running, CutByRestart, EngineFailed, CostStress, NotReported, Pending, Passed, Failed, Invalid, Inconclusive };
inline constexpr std::string_view run_kind_names[] = {"running", "cut_by_restart", "engine_failed", "cost_stress",
                                                      "not_reported", "pending", "passed", "failed",
                                                      "invalid", "inconclusive"};

inline std::string_view mode_text(BacktestMode m) { return backtest_mode_names[static_cast<int>(m)]; }
inline std::string_view status_text(BacktestStatus s) { return backtest_status_names[static_cast<int>(s)]; }
inline std::string_view verdict_text(BacktestVerdict v) { return backtest_verdict_names[static_cast<int>(v)]; }

namespace codes {
inline constexpr char const* holdout_requires_frozen_version = "holdout_requires_frozen_version";
inline constexpr char const* tool_refused = "tool_refused";
}  // namespace codes

struct Period {
    std::optional<std::string> start;
    std::optional<std::string> end;
    friend bool operator==(Period const&, Period const&) = default;
};

struct Backtest {
    std::string id;
    std::string strategy_version_id;
    std::string strategy_id;
    std::string strategy_name;
    std::int64_t version = 0;
    std::optional<std::string> session_id;
    std::optional<std::string> task_id;
    BacktestMode mode = BacktestMode::Research;
    BacktestStatus status = BacktestStatus::Queued;
    BacktestVerdict verdict = BacktestVerdict::Pending;
    std::optional<std::string> verdict_reason;
    // The rule that decided the verdict; none while it is pending.
    std::optional<VerdictRule> verdict_rule;
    Period period;
    std::optional<MetricSet> headline;
    std::map<std::string, std::string> data_versions;
    std::optional<std::string> code_version;
    nlohmann::json costs = nlohmann::json::object();
    bool has_results = false;
    std::string created_at;
    std::optional<std::string> finished_at;
    // The main run of the task when this one is its cost-stress run: never audited, never awaiting audits.
    std::optional<std::string> stress_of;
    RunKind kind = RunKind::Running;
};

struct BacktestDetail {
    Backtest backtest;
    nlohmann::json plan = nlohmann::json::object();
    std::optional<std::string> objective;
    std::optional<std::string> report;
    std::optional<std::string> report_notes;
    std::optional<nlohmann::json> segments;
    std::optional<std::string> artifact_dir;
    std::optional<double> trial_sharpe;
    std::vector<std::string> warnings;
    std::optional<std::string> error;
    std::string updated_at;
};

struct NewBacktest {
    std::string strategy_version_id;
    std::optional<std::string> session_id;
    std::optional<std::string> task_id;
    BacktestMode mode = BacktestMode::Research;
    nlohmann::json plan = nlohmann::json::object();
    std::string objective;
    nlohmann::json costs = nlohmann::json::object();
};

struct BacktestPatch {
    std::optional<BacktestStatus> status;
    std::optional<BacktestVerdict> verdict;
    Nullable<std::string> verdict_reason;
    Nullable<VerdictRule> verdict_rule;
    Nullable<std::string> code_version;
    std::optional<bool> has_results;
    Nullable<std::string> artifact_dir;
    Nullable<double> trial_sharpe;
    Nullable<std::string> error;
    Nullable<std::string> report;
    Nullable<std::string> report_notes;
    Nullable<std::string> finished_at;
    std::optional<Period> period;
    Nullable<MetricSet> headline;
    Nullable<nlohmann::json> segments;
    std::optional<std::map<std::string, std::string>> data_versions;
    std::optional<nlohmann::json> costs;
    std::optional<nlohmann::json> plan;
    std::optional<std::vector<std::string>> warnings;
};

struct BacktestQuery {
    std::optional<std::int64_t> limit;
    std::optional<std::string> strategy_id;
    std::optional<BacktestVerdict> verdict;
};

// The select every backtest read starts from (b, with strategy_name and version_number).
extern std::string_view const backtest_select;
extern std::string_view const cost_stress_of;
// The kind of run b is, by its name in `run_kind_names`.
extern std::string_view const run_kind_of;

// Opens a running backtest; refusals and failures come back as the one text for the calling tool, and
// leave no row and no used BT number.
Result<Backtest, std::string> insert_backtest(LabStore& store, NewBacktest backtest);
StoreResult<Backtest> update_backtest(LabStore& store, std::string_view id, BacktestPatch const& patch);
StoreResult<std::optional<Backtest>> find_backtest(LabStore& store, std::string_view id);
StoreResult<Backtest> get_backtest(LabStore& store, std::string_view id);
StoreResult<BacktestDetail> get_backtest_detail(LabStore& store, std::string_view id);
Result<std::vector<BacktestDetail>, std::string> backtest_details_for_task(LabStore& store, std::string_view task_id);
// The finished runs still waiting for their task's report: a validation or final-holdout run with results,
// pending, not a cost-stress run, of a task none of whose runs is reported (a research run is exploratory: it is
// audited only when its task chooses to report it). Of one task and the run its refs name, or of every task without one.
StoreResult<std::vector<Backtest>> unreported_runs(LabStore& store, std::optional<std::string> const& task_id = std::nullopt,
                                                   std::optional<std::string> const& named_run = std::nullopt);
// Whether the run has a cost-stress run beside it that has not failed (finished, or still running).
StoreResult<bool> has_cost_stress_run(LabStore& store, std::string_view main_id);
// The reason of a validation that passed everything but had no cost-stress run beside it.
extern std::string_view const missing_cost_stress_reason;
// Whether the run is a validation whose recorded rule is the missing stress run alone: nothing was judged wanting
// in the version itself, so it may be validated again as it stands.
bool settled_for_missing_stress(Backtest const& backtest);
StoreResult<std::vector<Backtest>> list_backtests_for_version(LabStore& store, std::string_view version_id);
StoreResult<std::vector<Backtest>> list_backtests(LabStore& store, BacktestQuery const& query);
StoreResult<std::int64_t> count_final_holdout_backtests(LabStore& store, std::optional<std::string> const& strategy_id);
// Gives every finished cost-stress run whose main run has its verdict that same verdict, so that no such run
// stays pending; answers the ids it settled.
StoreResult<std::vector<std::string>> settle_cost_stress_runs(LabStore& store);
StoreResult<std::vector<Backtest>> collect_backtests(Statement& rows);
StoreResult<Backtest> map_backtest_row(Statement const& row);

std::optional<BacktestVerdict> parse_backtest_verdict(std::string_view text);
nlohmann::json backtest_verdict_name(BacktestVerdict verdict);
StoreResult<std::optional<MetricSet>> decode_headline_column(Statement const& row);
// NULL gives none, a REAL as is, an INTEGER converted.
StoreResult<std::optional<double>> decode_trial_sharpe(Statement const& row);
// The backtest JSON, members in declared order.
std::string backtest_json(Backtest const& backtest);
nlohmann::ordered_json backtest_value(Backtest const& backtest);
// The record's fields: its columns, its page and agent forms, what opening a run gives and what a patch
// changes.
record_fields::Table<Backtest, NewBacktest, BacktestPatch> const& backtest_fields();

}  // namespace orvo::lab::store
