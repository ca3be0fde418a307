// What a backtest run reads of its suite plan and of the task's earlier runs: the plan's keys, its parameter
// variants and costs, the finished and failed runs that limit a task, and the text of a failed run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/app_error.h"
#include "lab/store/backtests.h"

namespace orvo::lab::tools::work {

// The twelve keys a plan may hold, in the order the refusal lists them.
inline constexpr std::string_view plan_keys[] = {"mode",        "start",      "end",     "holdoutStart",
                                                 "splits",      "walkForward", "sensitivity", "ablation",
                                                 "monteCarlo",  "control",    "costs",   "benchmark"};
// A failure the engine refused before it ran: it does not use up the task's retry.
inline constexpr std::string_view refused_before_running = "Refused by the engine before running (bad_request): ";

// The refusal for the first key, in sorted order, that is not a plan key; none when all are.
std::optional<std::string> first_unknown_plan_key(nlohmann::json const& plan);
// The number of parameter variants the walk-forward grid tries; at least 1.
std::uint64_t plan_variant_count(nlohmann::json const& plan);
// The most variants a run's trial names one by one; a larger grid counts all of its variants as new.
inline constexpr std::uint64_t max_keyed_variants = 10000;
// The identities of the variants a run of `spec` under the completed `plan` tries, one per combination of the
// walk-forward grid (or the spec alone): a digest of the spec's rules (all but its name) with the combination's
// values set and of the days the run reads. Costs are no part of a variant, so a cost stress tries nothing new.
// None past `max_keyed_variants`. The ledger counts these only for an engine that names none of the variants it
// shows.
std::optional<std::vector<std::string>> plan_variant_keys(nlohmann::json const& spec, nlohmann::json const& plan);
// The basis points per side that costs.multiplier scales, as the engine reads the spec: its commission and
// slippage, 1 and 2 when not given. A spec at 0 has no cost stress to run.
double scaled_cost_bps(nlohmann::json const& spec);
// A copy of `plan.costs` when it is an object, else an empty object.
nlohmann::json plan_costs(nlohmann::json const& plan);

// The task's runs that finished (status done), in their order.
std::vector<store::BacktestDetail> finished_runs(std::vector<store::BacktestDetail> const& runs);
// The task's failed runs that count against its retry: those the engine did not refuse before running and a
// restart did not cut.
std::size_t count_failed_runs(std::vector<store::BacktestDetail> const& runs);
std::vector<std::string> run_ids(std::vector<store::BacktestDetail> const& runs);

// The stored error of a failed run: the engine's refusals marked as such, any other failure as it reads.
std::string run_failure_text(AppError const& error);

}  // namespace orvo::lab::tools::work
