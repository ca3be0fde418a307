#include "lab/agents/tools/work/backtest_plan.h"

#include <gtest/gtest.h>

namespace orvo::lab::test {
namespace {

using nlohmann::json;
namespace work = tools::work;

TEST(BacktestPlan, NamesTheFirstUnknownKeyInSortedOrder) {
    EXPECT_EQ(work::first_unknown_plan_key(json{{"mode", "research"}, {"costs", {{"multiplier", 2}}}}), std::nullopt);
    EXPECT_EQ(work::first_unknown_plan_key(json{{"zeta", 1}, {"alpha", 2}, {"mode", "research"}}),
              "plan: unknown key \"alpha\" (allowed: mode, start, end, holdoutStart, splits, walkForward, "
              "sensitivity, ablation, monteCarlo, control, costs, benchmark).");
}

TEST(BacktestPlan, CountsTheWalkForwardGridsVariants) {
    json grid = {{"a", {1, 2, 3}}, {"b", json::array()}, {"c", 5}};
    struct Case {
        json plan;
        std::uint64_t variants;
    } const cases[] = {
        {json::object(), 1},
        {json{{"walkForward", {{"grid", grid}}}}, 3},
        {json{{"walkForward", {{"grid", grid}, {"enabled", false}}}}, 1},
        {json{{"walkForward", {{"grid", grid}, {"enabled", "no"}}}}, 3},
        {json{{"walkForward", {{"grid", {{"a", {1, 2}}, {"b", {1, 2, 3}}}}}}}, 6},
        {json{{"walkForward", {{"grid", {1, 2}}}}}, 1},
        {json{{"walkForward", 7}}, 1},
    };
    for (auto const& c : cases) EXPECT_EQ(work::plan_variant_count(c.plan), c.variants) << c.plan.dump();
    EXPECT_EQ(work::plan_costs(json{{"costs", {{"multiplier", 2}}}}), json({{"multiplier", 2}}));
    EXPECT_EQ(work::plan_costs(json{{"costs", 2}}), json::object());
}

TEST(BacktestPlan, EngineRefusalsDoNotUseUpTheRetry) {
    auto run = [](std::string id, store::BacktestStatus status, std::optional<std::string> error) {
        store::BacktestDetail d;
        d.backtest.id = std::move(id);
        d.backtest.status = status;
        d.error = std::move(error);
        return d;
    };
    auto refused = work::run_failure_text(AppError::coded("bad_request", "No bars of ZZZ."));
    EXPECT_EQ(refused, "Refused by the engine before running (bad_request): No bars of ZZZ.");
    EXPECT_EQ(work::run_failure_text(AppError::coded("worker_crashed", "The worker stopped.")), "The worker stopped.");
    std::vector<store::BacktestDetail> runs = {
        run("BT-0001", store::BacktestStatus::Failed, refused),
        run("BT-0002", store::BacktestStatus::Failed, "The worker stopped."),
        run("BT-0003", store::BacktestStatus::Failed, std::nullopt),
        run("BT-0004", store::BacktestStatus::Done, std::nullopt),
        run("BT-0005", store::BacktestStatus::Running, std::nullopt),
    };
    EXPECT_EQ(work::count_failed_runs(runs), 2u);
    EXPECT_EQ(work::run_ids(work::finished_runs(runs)), std::vector<std::string>{"BT-0004"});
}

}  // namespace
}  // namespace orvo::lab::test
