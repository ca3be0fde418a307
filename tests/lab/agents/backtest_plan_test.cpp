#include "lab/agents/tools/work/backtest_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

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

// What makes two runs try the same variant: the rules with the grid's values set and the days read; not the
// spec's name, the costs or the other studies.
TEST(BacktestPlan, NamesEachVariantByItsRulesAndDays) {
    json spec{{"name", "Breakout"}, {"exit", {{"maxBars", 10}}}, {"filters", {{{"value", 30}}}}};
    json plan{{"mode", "validation"}, {"holdoutStart", "2024-05-01"}};
    auto keys = [](json const& s, json const& p) { return work::plan_variant_keys(s, p).value(); };
    auto with = [&](json base, std::string const& key, json value) {
        base[key] = std::move(value);
        return base;
    };
    auto base = keys(spec, plan);
    ASSERT_EQ(base.size(), 1u);
    auto renamed = with(spec, "name", "Breakout, again");
    json longer{{"name", "Breakout"}, {"exit", {{"maxBars", 20}}}, {"filters", {{{"value", 30}}}}};
    struct Case {
        char const* what;
        json spec, plan;
        bool same;
    } const cases[] = {
        {"renamed", renamed, plan, true},
        {"costs doubled", spec, with(plan, "costs", {{"multiplier", 2}}), true},
        {"in research mode with a Monte Carlo", spec, with(with(plan, "mode", "research"), "monteCarlo", {{"enabled", true}}), true},
        {"a grid of the spec's own value", spec, with(plan, "walkForward", {{"grid", {{"exit.maxBars", {10}}}}}), true},
        {"another exit", longer, plan, false},
        {"a later start", spec, with(plan, "start", "2010-01-04"), false},
        {"on the holdout", spec, with(plan, "mode", "final_holdout"), false},
        {"a grid value beside the spec", spec, with(plan, "walkForward", {{"grid", {{"exit.target", {10}}}}}), false},
    };
    for (auto const& c : cases) EXPECT_EQ(keys(c.spec, c.plan) == base, c.same) << c.what;

    // A grid's variants, one each; an array element is a parameter too.
    json grid{{"walkForward", {{"grid", {{"exit.maxBars", {10, 20}}, {"filters.0.value", {30, 40, 50}}}}}}};
    auto searched = keys(spec, with(plan, "walkForward", grid["walkForward"]));
    EXPECT_EQ(searched.size(), 6u);
    EXPECT_EQ(std::set<std::string>(searched.begin(), searched.end()).size(), 6u);
    EXPECT_NE(std::find(searched.begin(), searched.end(), base[0]), searched.end());
    EXPECT_NE(std::find(searched.begin(), searched.end(), keys(longer, plan)[0]), searched.end());

    json huge = json::object();
    for (auto const* path : {"a", "b", "c", "d", "e"}) huge[path] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(work::plan_variant_keys(spec, with(plan, "walkForward", {{"grid", huge}})), std::nullopt);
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
