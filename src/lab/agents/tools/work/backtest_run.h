// lab_backtest_run: the Head Backtest Engineer runs the backtest the CQRO requested. The preparation checks the
// request, the mission's frozen holdout, the plan and the task's run limits and opens the backtests row; the job
// has the research worker run it, reads its results.json and stores the outcome (the ingestion); the call waits
// for the job at most 12 minutes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "lab/agents/tools/endpoint.h"
#include "lab/agents/tools/task_tools.h"
#include "lab/research/research.h"
#include "lab/store/backtests.h"
#include "lab/store/experiments.h"

namespace orvo::lab::tools::work {

// The finished runs a backtest task may have: one, or for a validation the main run and its cost stress, a run
// of the same version with costs.multiplier of at least `stress_cost_multiplier`.
inline constexpr std::size_t single_runs = 1;
inline constexpr std::size_t validation_runs = 2;
inline constexpr double stress_cost_multiplier = 2.0;

// Why the task's runs leave no room for another (its finished runs at the limit, or its retry used); none when
// one more may run.
std::optional<std::string> run_limit_refusal(std::vector<store::BacktestDetail> const& runs, store::BacktestMode mode);
// The call that makes the cost stress of a validation's main run, as the agent would make it: lab_backtest_run
// with the version and the main run's plan at costs doubled (×2 at least).
std::string stress_run_call(std::string const& version_id, nlohmann::json const& main_plan);

// What the preparation hands the job, and the job the ingestion.
struct PreparedBacktest {
    store::Backtest backtest;
    store::TrialFamilyStats trials;
    std::string family;  // the mission id
    nlohmann::json spec;
    nlohmann::json plan;  // with `mode` and `holdoutStart` set by the lab
    std::uint64_t variant_count = 1;
    // Their identities, when the plan names them (`plan_variant_keys`): the ledger's count for an engine that
    // names none of the variants it shows.
    std::optional<std::vector<std::string>> variants;
};

// On the store lane: the checks in their order, then the insert of the running row.
Checked<PreparedBacktest> prepare_backtest_run(store::LabStore& store, AgentBrief const& caller,
                                               std::optional<std::string> const& session_id,
                                               std::optional<store::LabTask> const& task,
                                               std::string const& version_id, nlohmann::json plan);

// The outcome of a finished run in one atomic write: the row done with its headline, warnings, period, costs
// and versions, and its trial in the ledger. `results` holds the parsed results.json or why it could not be read.
Result<store::Backtest, std::string> ingest_backtest_results(store::LabStore& store, PreparedBacktest const& prepared,
                                                            std::optional<std::string> const& session_id,
                                                            nlohmann::json const& reply,
                                                            Result<results::BacktestResults> const& results);

// "{BT} finished: {trades} trades, expectancy {±x.xxx} R", with "?" and "n/a" for what the headline lacks.
std::string finished_title(store::Backtest const& backtest);

boost::asio::awaitable<ToolAnswer> run_backtest_job(LabToolCall call, PreparedBacktest prepared);
boost::asio::awaitable<ToolAnswer> backtest_run(LabToolCall const& call);

}  // namespace orvo::lab::tools::work
