#include "lab/agents/tools/work/backtest_plan.h"

#include <algorithm>

#include <fmt/format.h>

namespace orvo::lab::tools::work {

std::optional<std::string> first_unknown_plan_key(nlohmann::json const& plan) {
    if (!plan.is_object()) return std::nullopt;
    // The object's keys iterate in sorted order, so the first unknown one met is the one that sorts first.
    for (auto const& [key, value] : plan.items()) {
        if (std::find(std::begin(plan_keys), std::end(plan_keys), key) != std::end(plan_keys)) continue;
        std::string allowed;
        for (auto name : plan_keys) allowed += (allowed.empty() ? "" : ", ") + std::string(name);
        return fmt::format("plan: unknown key \"{}\" (allowed: {}).", key, allowed);
    }
    return std::nullopt;
}

std::uint64_t plan_variant_count(nlohmann::json const& plan) {
    if (!plan.is_object()) return 1;
    auto walk = plan.find("walkForward");
    if (walk == plan.end() || !walk->is_object()) return 1;
    auto enabled = walk->find("enabled");
    if (enabled != walk->end() && enabled->is_boolean() && !enabled->get<bool>()) return 1;
    auto grid = walk->find("grid");
    if (grid == walk->end() || !grid->is_object()) return 1;
    std::uint64_t count = 1;
    for (auto const& values : *grid)
        if (values.is_array() && !values.empty()) count *= values.size();
    return count;
}

nlohmann::json plan_costs(nlohmann::json const& plan) {
    if (plan.is_object())
        if (auto costs = plan.find("costs"); costs != plan.end() && costs->is_object()) return *costs;
    return nlohmann::json::object();
}

std::vector<store::BacktestDetail> finished_runs(std::vector<store::BacktestDetail> const& runs) {
    std::vector<store::BacktestDetail> out;
    for (auto const& run : runs)
        if (run.backtest.status == store::BacktestStatus::Done) out.push_back(run);
    return out;
}

std::size_t count_failed_runs(std::vector<store::BacktestDetail> const& runs) {
    return static_cast<std::size_t>(std::count_if(runs.begin(), runs.end(), [](store::BacktestDetail const& run) {
        return run.backtest.status == store::BacktestStatus::Failed &&
               !(run.error && run.error->starts_with(refused_before_running));
    }));
}

std::vector<std::string> run_ids(std::vector<store::BacktestDetail> const& runs) {
    std::vector<std::string> out;
    for (auto const& run : runs) out.push_back(run.backtest.id);
    return out;
}

std::string run_failure_text(AppError const& error) {
    if (error.is("bad_request")) return std::string(refused_before_running) + error.text();
    return error.text();
}

}  // namespace orvo::lab::tools::work
