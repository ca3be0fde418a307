#include "lab/store/audits.h"
#include "lab/store/backtest_requests.h"
#include "lab/store/backtests.h"
#include "lab/store/cycle_queries.h"
#include "lab/store/data_syncs.h"
#include "lab/store/experiments.h"
#include "lab/store/stats.h"
#include "lab/store/strategies.h"
#include "../records_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using store::AuditKind;
using store::AuditVerdict;
using store::BacktestMode;
using store::BacktestVerdict;
using store::StrategyStatus;

class Strategies : public RecordsTest {};

TEST_F(Strategies, CreationWithItsFirstVersionAndLaterVersions) {
    EXPECT_EQ(store::insert_strategy(store_, {.name = "  "}).error().fmt(), "A strategy needs a name.");
    auto h = hypothesis();
    auto made = store::insert_strategy(store_, {.name = "  Breakout  ", .created_by = "cqro",
                                                .version = new_version({h.id, "HYP-0404"})});
    ASSERT_TRUE(made) << made.error().fmt();
    EXPECT_EQ(made->strategy.name, "Breakout");
    EXPECT_EQ(made->strategy.current_version, 1);
    EXPECT_EQ(made->strategy.current_version_id, made->version.id);
    EXPECT_EQ(made->version.spec_hash, "abc123");
    EXPECT_EQ(made->version.version, 1);
    EXPECT_EQ(store::get_hypothesis(store_, h.id)->strategy_version_id, "STV-0001");
    EXPECT_EQ(read::text(store_, "strategy_versions", "spec"), "{\"name\":\"Breakout\",\"rules\":{\"entry\":\"breakout\"}}");
    EXPECT_EQ(read::text(store_, "strategy_versions", "provenance"),
              "[{\"component\":\"entry\",\"rule\":\"close > max20\",\"source\":\"HYP-0001\",\"why\":\"flows\","
              "\"authorAgent\":\"trend\",\"evidence\":[\"EXP-0001\"],\"limitations\":\"none\",\"impact\":null}]");

    update_all("strategies", {{"status", "paper_trading"}, {"holdout_ready", 1}});
    ASSERT_TRUE(store::insert_strategy_version(store_, made->strategy.id, new_version()));
    auto third = *store::insert_strategy_version(store_, made->strategy.id, new_version());
    EXPECT_EQ(third.version, 3);
    auto s = *store::get_strategy(store_, made->strategy.id);
    EXPECT_EQ(s.current_version, 3);
    EXPECT_EQ(s.status, StrategyStatus::ResearchCandidate);
    EXPECT_FALSE(s.holdout_ready);
    EXPECT_EQ(store::insert_strategy_version(store_, "STR-0404", new_version()).error().fmt(),
              "Strategy STR-0404 was not found");
}

TEST_F(Strategies, AFailedFirstVersionLeavesNoStrategyAndNoUsedNumber) {
    auto blank_hash = new_version();
    blank_hash.spec_hash = " \t";
    auto refused = store::insert_strategy(store_, {.name = "Breakout", .created_by = "cqro", .version = blank_hash});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fmt(), "A strategy version needs the spec hash from strategy.validate.");
    fail_inserts("strategy_versions");
    auto failed = store::insert_strategy(store_, {.name = "Breakout", .created_by = "cqro", .version = new_version()});
    ASSERT_FALSE(failed);
    EXPECT_EQ(read::count(store_, "strategies"), 0);
    EXPECT_EQ(counter("STR") + counter("STV"), 0);
    stop_failing("strategy_versions");
    EXPECT_EQ(strategy().strategy.id, "STR-0001");
}

// Each reading of the clock is a millisecond later, so rows stamped by different readings differ.
TEST_F(Strategies, EveryRowANewVersionTouchesCarriesTheVersionsTime) {
    auto h = hypothesis();
    store_clock_->step_each_reading(std::chrono::milliseconds(1));
    auto made = store::insert_strategy(store_, {.name = "Breakout", .created_by = "cqro", .version = new_version({h.id})});
    ASSERT_TRUE(made) << made.error().fmt();
    auto check = [&](store::StrategyVersion const& version) {
        auto strategy = *store::get_strategy(store_, made->strategy.id);
        EXPECT_EQ(strategy.updated_at, version.created_at);
        EXPECT_EQ(store::get_hypothesis(store_, h.id)->updated_at, version.created_at);
        EXPECT_EQ(read::text(store_, "strategies", "updated_at"), version.created_at);
    };
    EXPECT_EQ(made->strategy.updated_at, made->version.created_at);
    EXPECT_LT(made->strategy.created_at, made->version.created_at);
    check(made->version);
    auto second = store::insert_strategy_version(store_, made->strategy.id, new_version({h.id}));
    ASSERT_TRUE(second) << second.error().fmt();
    check(*second);
}

TEST_F(Strategies, FreezingKeepsTheFirstTimeAndRowsAreCheckedOnRead) {
    auto s = strategy();
    auto frozen = *store::freeze_strategy_version(store_, s.version.id);
    EXPECT_TRUE(frozen.frozen);
    auto first = *read::text(store_, "strategy_versions", "frozen_at");
    advance(std::chrono::seconds(3));
    ASSERT_TRUE(store::freeze_strategy_version(store_, s.version.id));
    EXPECT_EQ(read::text(store_, "strategy_versions", "frozen_at"), first);
    EXPECT_EQ(store::freeze_strategy_version(store_, "STV-0404").error().fmt(), "Strategy version STV-0404 was not found");

    update_all("strategy_versions", {{"provenance", R"([{"component":"c","rule":"r","source":"s","why":"w",)"
                                                    R"("authorAgent":"a","limitations":"l"}])"}});
    auto bad = store::find_strategy_version(store_, s.version.id);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().fmt().find("column provenance: missing field `evidence`"), std::string::npos)
        << bad.error().fmt();
    update_all("strategies", {{"status", "live"}});
    EXPECT_NE(store::find_strategy(store_, s.strategy.id).error().fmt().find("column status: unknown value \"live\""),
              std::string::npos);
}

class Backtests : public RecordsTest {};

TEST_F(Backtests, FinalHoldoutNeedsAFrozenVersion) {
    auto s = strategy();
    auto refused = store::insert_backtest(store_, {.strategy_version_id = s.version.id, .task_id = "T",
                                                   .mode = BacktestMode::FinalHoldout});
    EXPECT_EQ(refused.error(), "A final-holdout backtest needs a frozen strategy version; STV-0001 is not frozen.");
    EXPECT_EQ(store::insert_backtest(store_, {.strategy_version_id = "STV-0404", .task_id = "T"}).error(),
              "Strategy version STV-0404 was not found");
    EXPECT_EQ(read::count(store_, "backtests") + counter("BT"), 0);

    auto research = backtest(s.version.id);
    EXPECT_EQ(research.id, "BT-0001");
    EXPECT_EQ(research.status, store::BacktestStatus::Running);
    EXPECT_EQ(research.verdict, BacktestVerdict::Pending);
    EXPECT_EQ(research.costs, (nlohmann::json{{"bps", 2}}));
    EXPECT_EQ(research.strategy_name, "Breakout");
    EXPECT_EQ(research.version, 1);
    EXPECT_FALSE(research.headline);
    ASSERT_TRUE(store::freeze_strategy_version(store_, s.version.id));
    EXPECT_EQ(backtest(s.version.id, BacktestMode::FinalHoldout).id, "BT-0002");
    auto detail = *store::get_backtest_detail(store_, "BT-0002");
    EXPECT_EQ(detail.plan, (nlohmann::json{{"folds", 3}}));
    EXPECT_TRUE(detail.warnings.empty());
}

TEST_F(Backtests, PatchAndReadBack) {
    auto s = strategy();
    auto b = backtest(s.version.id);
    store::BacktestPatch patch;
    patch.period = store::Period{"2020-01-01", std::nullopt};
    patch.trial_sharpe = std::optional<double>(std::numeric_limits<double>::infinity());
    patch.headline = std::optional<store::MetricSet>(store::MetricSet{.net_return = 1, .trades = 3, .days = 10});
    patch.verdict = BacktestVerdict::Passed;
    patch.data_versions = std::map<std::string, std::string>{{"spy", "v3"}};
    auto patched = store::update_backtest(store_, b.id, patch);
    ASSERT_TRUE(patched) << patched.error().fmt();
    EXPECT_EQ(patched->period, (store::Period{"2020-01-01", std::nullopt}));
    EXPECT_EQ(patched->headline->trades, 3);
    EXPECT_EQ(patched->data_versions.at("spy"), "v3");
    EXPECT_EQ(store::get_backtest_detail(store_, b.id)->trial_sharpe, std::nullopt);
    update_all("backtests", {{"trial_sharpe", 1}});
    EXPECT_EQ(store::get_backtest_detail(store_, b.id)->trial_sharpe, 1.0);
    EXPECT_EQ(store::update_backtest(store_, "BT-0404", patch).error().fmt(), "Backtest BT-0404 was not found");

    auto json = store::backtest_json(*patched);
    EXPECT_TRUE(json.starts_with("{\"id\":\"BT-0001\",\"strategyVersionId\":\"STV-0001\",\"strategyId\":\"STR-0001\","
                                 "\"strategyName\":\"Breakout\",\"version\":1,"))
        << json;
    EXPECT_NE(json.find("\"period\":{\"start\":\"2020-01-01\",\"end\":null},\"headline\":{\"netReturn\":1.0,"),
              std::string::npos)
        << json;

    update("backtests", b.id, {{"headline", *read::text(store_, "backtests", "headline", {{"id", b.id}}) + " x"}});
    auto trailing = store::get_backtest(store_, b.id);
    ASSERT_FALSE(trailing);
    EXPECT_NE(trailing.error().fmt().find("column headline: trailing characters at line 1"), std::string::npos)
        << trailing.error().fmt();
}

TEST_F(Backtests, ARunCountsTheTrialsRecordedWhenItStartedAndItsOwnOnly) {
    auto s = strategy();
    auto trial = [&](std::string source_kind, std::string source_id, std::int64_t n, std::optional<double> sharpe) {
        ASSERT_TRUE(store::insert_trial(store_, {.family = "f", .source_kind = std::move(source_kind),
                                                 .source_id = std::move(source_id), .n_variants = n, .sharpe = sharpe}));
    };
    trial("experiment", "EXP-0001", 2, 0.5);
    // A run started in the same millisecond as the trial before it still counts that trial.
    auto main = backtest(s.version.id);
    advance(std::chrono::milliseconds(5));
    auto other = backtest(s.version.id);
    trial("backtest", other.id, 3, 0.7);  // started after the main run, finished before it
    advance(std::chrono::milliseconds(5));
    trial("experiment", "EXP-0002", 7, std::nullopt);  // finished while the main run ran
    trial("backtest", main.id, 4, 0.9);                // the main run's own grid
    advance(std::chrono::milliseconds(5));
    auto stress = backtest(s.version.id);
    trial("backtest", stress.id, 1, 0.2);  // a later run

    auto of_main = *store::trial_family_stats_of_backtest(store_, "f", main.id);
    EXPECT_EQ(of_main.n_trials, 2 + 4);
    EXPECT_EQ(of_main.sharpes, (std::vector<double>{0.9})) << "an experiment's Sharpe ratio is of another kind";
    EXPECT_EQ(store::trial_family_stats_of_backtest(store_, "f", other.id)->n_trials, 2 + 3);
    EXPECT_EQ(store::trial_family_stats_of_backtest(store_, "f", stress.id)->n_trials, 2 + 3 + 7 + 4 + 1);
    EXPECT_EQ(store::trial_family_stats_of_backtest(store_, "g", main.id)->n_trials, 0);
    EXPECT_EQ(store::trial_family_stats(store_, "f")->n_trials, 17);
}

// A family counts each variant once, whichever trial tried it first; trials without named variants count as they
// always did. Only backtests that tried something new add their Sharpe ratio.
TEST_F(Backtests, EachVariantOfAFamilyCountsOnce) {
    auto trial = [&](std::string family, std::vector<std::string> variants, std::optional<double> sharpe,
                     std::string source_kind = "backtest") {
        auto id = store::insert_trial(store_, {.family = std::move(family), .source_kind = std::move(source_kind),
                                               .source_id = "BT-0001", .sharpe = sharpe, .variants = std::move(variants)});
        EXPECT_TRUE(id) << id.error().fmt();
        return id ? read::integer(store_, "trials", "n_variants", {{"id", *id}}) : -1;
    };
    EXPECT_EQ(trial("f", {"a", "b", "c"}, 1.0), 3);
    EXPECT_EQ(trial("f", {"c", "b"}, 0.9), 0) << "a re-run, a cost stress";
    EXPECT_EQ(trial("f", {"c", "d", "d"}, -0.2), 1);
    EXPECT_EQ(trial("g", {"a", "b", "c"}, 0.4), 3) << "another family";
    EXPECT_EQ(trial("f", {"e"}, 2.0, "experiment"), 1);
    ASSERT_TRUE(store::insert_trial(store_, {.family = "f", .source_kind = "backtest", .source_id = "BT-0000", .n_variants = 5}));
    EXPECT_EQ(store::insert_trial(store_, {.family = "f", .variants = std::vector<std::string>{}}).error().fmt(),
              "A trial needs a family and at least one variant.");

    auto family = *store::trial_family_stats(store_, "f");
    EXPECT_EQ(family.n_trials, 3 + 1 + 1 + 5);
    EXPECT_EQ(family.sharpes, (std::vector<double>{1.0, -0.2}));
    EXPECT_EQ(*store::count_tried_variants(store_, "f", {"a", "d", "x", "x", "a"}), 2);
    EXPECT_EQ(*store::count_tried_variants(store_, "h", {"a"}), 0);
    EXPECT_EQ(read::count(store_, "trial_variants"), 8);

    // Variants named with their Sharpe ratios and counts: a digest stands for all its variants, the Sharpe ratios
    // of the new ones are the family's (a repeated one's is not pooled again), the trial's own no longer.
    auto named = store::insert_trial(store_, {.family = "f", .source_kind = "backtest", .source_id = "BT-0002",
                                              .sharpe = 5.0, .variants = std::vector<std::string>{"a", "x", "grid", "x"},
                                              .variant_counts = {1, 1, 30, 1},
                                              .variant_sharpes = {0.4, 0.6, std::nullopt, 9.0}});
    ASSERT_TRUE(named) << named.error().fmt();
    EXPECT_EQ(read::integer(store_, "trials", "n_variants", {{"id", *named}}), 31);
    family = *store::trial_family_stats(store_, "f");
    EXPECT_EQ(family.n_trials, 10 + 31);
    EXPECT_EQ(family.sharpes, (std::vector<double>{1.0, -0.2, 0.6}));
    EXPECT_EQ(family.variants, (std::vector<std::string>{"a", "b", "c", "d", "e", "grid", "x"}));
}

TEST_F(Backtests, ListsAndCounts) {
    auto a = strategy("A");
    auto b = strategy("B");
    backtest(a.version.id);
    backtest(b.version.id);
    backtest(a.version.id);
    ASSERT_TRUE(store::freeze_strategy_version(store_, a.version.id));
    backtest(a.version.id, BacktestMode::FinalHoldout);
    for (auto id : {"BT-0001", "BT-0002"}) update("backtests", id, {{"verdict", "passed"}});
    auto passed = *store::list_backtests(store_, {.strategy_id = a.strategy.id, .verdict = BacktestVerdict::Passed});
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].id, "BT-0001");
    EXPECT_TRUE(store::list_backtests(store_, {.strategy_id = ""})->empty());
    EXPECT_EQ(store::list_backtests(store_, {.limit = -5})->at(0).id, "BT-0004");
    EXPECT_EQ(store::list_backtests_for_version(store_, a.version.id)->size(), 3u);
    EXPECT_EQ(*store::count_final_holdout_backtests(store_, std::nullopt), 1);
    EXPECT_EQ(*store::count_final_holdout_backtests(store_, b.strategy.id), 0);
    auto for_task = store::backtest_details_for_task(store_, "TSK-000001");
    ASSERT_TRUE(for_task);
    EXPECT_EQ(for_task->size(), 4u);
    EXPECT_TRUE(store::backtest_details_for_task(store_, "TSK-404")->empty());
    update("backtests", "BT-0004", {{"mode", "Final_holdout"}});
    EXPECT_FALSE(store::list_backtests(store_, {}));
}

// Every run is one kind, the same in its record and in the counts: a run a restart cut (a cost-stress run too)
// is cut, not failed in the engine, and a research run its task did not report waits for no audit.
TEST_F(Backtests, EachRunIsOneKindInItsRecordAndInTheCounts) {
    using store::RunKind;
    auto s = strategy();
    int task = 0;
    auto run = [&](BacktestMode mode, std::optional<std::string> task_id = std::nullopt, double multiplier = 1.0) {
        auto made = store::insert_backtest(
            store_, {.strategy_version_id = s.version.id,
                     .task_id = task_id.value_or(fmt::format("TSK-{:06}", ++task)), .mode = mode,
                     .plan = {{"costs", {{"multiplier", multiplier}}}}, .objective = "check"});
        EXPECT_TRUE(made) << made.error();
        return made->id;
    };
    auto done = [&](std::string const& id, store::Cells cells = {}) {
        cells.push_back({"status", "done"});
        update("backtests", id, cells);
        return id;
    };
    // Left running by a close: the restart cuts them, a cost-stress run beside a finished main run among them.
    auto cut = run(BacktestMode::Validation);
    auto main = done(run(BacktestMode::Validation, "TSK-000100"));
    auto cut_stress = run(BacktestMode::Validation, "TSK-000100", 2.0);
    ASSERT_TRUE(store::close_interrupted_backtests(store_, "2025-01-02T00:00:00.000Z"));
    std::map<std::string, RunKind> const expected = {
        {cut, RunKind::CutByRestart},
        {main, RunKind::Pending},
        {cut_stress, RunKind::CutByRestart},
        {run(BacktestMode::Validation), RunKind::Running},
        {[&] {
             auto id = run(BacktestMode::Research);
             update("backtests", id, {{"status", "failed"}, {"error", "the worker crashed"}});
             return id;
         }(),
         RunKind::EngineFailed},
        {done(run(BacktestMode::Validation, "TSK-000100", 3.0)), RunKind::CostStress},
        {done(run(BacktestMode::Research)), RunKind::NotReported},
        {done(run(BacktestMode::Research), {{"report", "A research run worth auditing."}}), RunKind::Pending},
        {done(run(BacktestMode::Validation), {{"verdict", "passed"}}), RunKind::Passed},
        {done(run(BacktestMode::Research), {{"verdict", "inconclusive"}}), RunKind::Inconclusive},
    };
    std::map<RunKind, std::int64_t> tally;
    for (auto const& b : *store::list_backtests(store_, {})) {
        EXPECT_EQ(b.kind, expected.at(b.id)) << b.id;
        EXPECT_EQ(store::backtest_value(b)["kind"], store::run_kind_names[static_cast<int>(expected.at(b.id))]) << b.id;
        ++tally[b.kind];
    }
    EXPECT_EQ(store::stats::status_counts(store_)->backtests, tally);
}

class Audits : public RecordsTest {};

TEST_F(Audits, OnePerKindAndNoMoreLenientThanTheChecks) {
    auto s = strategy();
    auto b = backtest(s.version.id);
    EXPECT_EQ(store::insert_audit(store_, {.backtest_id = "BT-0404", .auditor_agent = "audit-stats"}).error().fmt(),
              "Backtest BT-0404 was not found");
    EXPECT_EQ(counter("AUD"), 0);
    auto stats = *store::insert_audit(store_, {.backtest_id = b.id, .auditor_agent = "audit-stats", .kind = AuditKind::Statistical});
    auto twice = store::insert_audit(store_, {.backtest_id = b.id, .auditor_agent = "x", .kind = AuditKind::Statistical});
    EXPECT_EQ(twice.error().code(), "already_exists");
    EXPECT_EQ(twice.error().fmt(), "Backtest BT-0001 already has a statistical audit (AUD-0001).");
    ASSERT_TRUE(store::insert_audit(store_, {.backtest_id = b.id, .auditor_agent = "audit-data"}));

    store::AuditPatch automated;
    automated.automated_verdict = std::optional<AuditVerdict>(AuditVerdict::Fail);
    automated.automated = std::vector<store::AutomatedCheck>{{"c1", "Look-ahead", store::Severity::Critical, false, "d", std::nullopt}};
    ASSERT_TRUE(store::write_audit(store_, stats.id, automated));
    auto lenient = store::submit_audit(store_, stats.id, AuditVerdict::PassWithWarnings, {}, "ok");
    EXPECT_EQ(lenient.error().code(), "verdict_too_lenient");
    EXPECT_EQ(lenient.error().fmt(), "The automated checks returned \"fail\"; an auditor can only confirm it or be "
                                     "stricter (not \"pass_with_warnings\").");
    auto submitted = store::submit_audit(store_, stats.id, AuditVerdict::Invalid,
                                         {{store::Severity::Major, "Leak", "uses close"}}, "  bad  ");
    ASSERT_TRUE(submitted) << submitted.error().fmt();
    EXPECT_EQ(submitted->summary, "bad");
    EXPECT_TRUE(submitted->submitted_at);
    EXPECT_EQ(store::submit_audit(store_, stats.id, AuditVerdict::Invalid, {}, "").error().fmt(),
              "Audit AUD-0001 was already submitted.");
    EXPECT_EQ(read::text(store_, "audits", "automated", {{"id", "AUD-0001"}}),
              "[{\"id\":\"c1\",\"title\":\"Look-ahead\",\"severity\":\"critical\",\"passed\":false,\"detail\":\"d\","
              "\"metrics\":null}]");

    auto bundle = store::load_backtest_bundle(store_, b.id);
    ASSERT_TRUE(bundle) << bundle.error().fmt();
    EXPECT_EQ(bundle->audits.size(), 2u);
    EXPECT_EQ(bundle->audits[0].id, "AUD-0001");
    auto json = store::backtest_bundle_json(*bundle);
    EXPECT_NE(json.find("],\"report\":null,\"plan\":{\"folds\":3},\"spec\":{\"name\":\"Breakout\""), std::string::npos)
        << json;

    update_all("audits", {{"automated", "[{\"id\":\"c\",\"title\":\"t\",\"severity\":\"major\",\"detail\":\"d\"}]"}});
    EXPECT_NE(store::get_audit(store_, stats.id).error().fmt().find("column automated: missing field `passed`"),
              std::string::npos);
}

TEST_F(Audits, StrategyDetailHoldsVersionsInOrderAndBacktestsNewestFirst) {
    auto s = strategy();
    ASSERT_TRUE(store::insert_strategy_version(store_, s.strategy.id, new_version()));
    backtest(s.version.id);
    backtest(s.version.id);
    auto detail = store::strategy_detail(store_, s.strategy.id);
    ASSERT_TRUE(detail);
    ASSERT_EQ(detail->versions.size(), 2u);
    EXPECT_EQ(detail->versions[1].version, 2);
    EXPECT_EQ(detail->backtests[0].id, "BT-0002");
    EXPECT_TRUE(store::strategy_detail_json(*detail).starts_with("{\"strategy\":{\"id\":\"STR-0001\",\"name\":\"Breakout\""));
    EXPECT_EQ(store::strategy_detail(store_, "STR-0404").error().fmt(), "Strategy STR-0404 was not found");
}

class Requests : public RecordsTest {
protected:
    store::NewBacktestRequest request(store::CreatedStrategy const& s, BacktestMode mode) {
        store::LabTask requesting;
        requesting.id = "TSK-000009";
        requesting.cycle = 4;
        return {.mode = mode, .version = s.version, .version_id = s.version.id, .strategy = s.strategy,
                .objective = "See if it holds", .requested_by = "cqro", .requesting_task = requesting,
                .session_id = std::nullopt, .backtest_agent_id = "head-backtest"};
    }
    // The meta rows the MCP tools keep (keys under "mcp.").
    std::int64_t mcp_meta_rows() {
        std::int64_t n = 0;
        for (auto const& row : read::rows(store_, "meta", {"key"})) n += row[0] && row[0]->starts_with("mcp.");
        return n;
    }
};

TEST_F(Requests, FinalHoldoutRequestFreezesAndStoresTaskAndRecordTogether) {
    auto s = strategy();
    auto saved = store::save_backtest_request(store_, request(s, BacktestMode::FinalHoldout));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->froze, store::FrozeVersion::Yes);
    EXPECT_TRUE(store::get_strategy_version(store_, s.version.id)->frozen);
    auto const& task = saved->task;
    EXPECT_EQ(task.title, "final_holdout backtest of STV-0001 (Breakout v1)");
    EXPECT_EQ(task.instructions,
              "Backtest request from cqro (task TSK-000009).\n"
              "Strategy: STR-0001 \"Breakout\" · version STV-0001 (v1) · spec hash abc123 · frozen: yes\n"
              "Mode: final_holdout\n"
              "Objective: See if it holds\n"
              "\n"
              "Run lab_backtest_run with strategyVersionId STV-0001; the lab applies the mode and the mission's holdout start.");
    EXPECT_EQ(task.kind, store::TaskKind::Backtest);
    EXPECT_EQ(task.parent_id, "TSK-000009");
    EXPECT_EQ(task.cycle, 4);
    EXPECT_EQ(task.refs, (Refs{.strategy_id = "STR-0001", .strategy_version_id = "STV-0001"}));
    EXPECT_EQ(read::text(store_, "meta", "value", {{"key", std::string("mcp.backtest_request.") + task.id}}),
              "{\"taskId\":\"" + task.id + "\",\"strategyId\":\"STR-0001\",\"strategyVersionId\":\"STV-0001\","
              "\"mode\":\"final_holdout\",\"objective\":\"See if it holds\",\"requestedBy\":\"cqro\","
              "\"requestedIn\":\"TSK-000009\",\"createdAt\":\"2025-03-04T05:06:07.089Z\"}");

    auto again = store::save_backtest_request(store_, request(s, BacktestMode::Research));
    EXPECT_EQ(again->froze, store::FrozeVersion::No);
    EXPECT_NE(again->task.instructions.find("frozen: no"), std::string::npos);  // the record given, as the caller read it
}

TEST_F(Requests, AFailedTaskInsertUndoesTheFreezeAndStoresNoRecord) {
    auto s = strategy();
    fail_inserts("tasks");
    auto failed = store::save_backtest_request(store_, request(s, BacktestMode::FinalHoldout));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("injected failure"), std::string::npos);
    EXPECT_FALSE(store::get_strategy_version(store_, s.version.id)->frozen);
    EXPECT_EQ(mcp_meta_rows() + counter("TSK"), 0);
    stop_failing("tasks");
    EXPECT_EQ(store::save_backtest_request(store_, request(s, BacktestMode::Research))->task.id, "TSK-000001");
}

TEST_F(Requests, OnlyOpenRequestsOfTheVersionAreListed) {
    auto s = strategy();
    auto other = strategy("Other");
    auto first = *store::save_backtest_request(store_, request(s, BacktestMode::Research));
    auto second = *store::save_backtest_request(store_, request(s, BacktestMode::Validation));
    ASSERT_TRUE(store::save_backtest_request(store_, request(other, BacktestMode::Research)));
    update("tasks", second.task.id, {{"status", "done"}});
    // Look-alike keys (the prefix's "_" is no wildcard) and unreadable values are skipped.
    auto stored = store::meta_get(store_.db(), "mcp.backtest_request." + first.task.id);
    ASSERT_TRUE(stored && *stored);
    plant("meta", {{"key", "mcp.backtestXrequest.TSK-9"}, {"value", **stored}, {"updated_at", "now"}});
    plant("meta", {{"key", "mcp.backtest_request.TSK-8"}, {"value", R"({"taskId":1})"}, {"updated_at", "now"}});
    auto open = store::list_backtest_requests(store_, s.version.id);
    ASSERT_TRUE(open) << open.error();
    ASSERT_EQ(open->size(), 1u);
    EXPECT_EQ((*open)[0], first.request);
    EXPECT_TRUE(store::list_backtest_requests(store_, "STV-0404")->empty());
}

class SyncsAndStats : public RecordsTest {
protected:
    void add_sync(std::string const& id, std::string const& source, std::string const& status) {
        plant("data_syncs", {{"id", id}, {"source", source}, {"status", status},
                             {"started_at", "2025-01-01T00:00:00.000Z"}, {"triggered_by", "owner"}});
    }
};

TEST_F(SyncsAndStats, LatestFinishedSyncAndItsJson) {
    add_sync("SYN-0001", "fred", "done");
    add_sync("SYN-0002", "fred", "failed");
    add_sync("SYN-0003", "fred", "done");
    add_sync("SYN-0004", "fred", "running");
    EXPECT_EQ((*store::latest_data_sync(store_, "fred"))->id, "SYN-0003");
    EXPECT_EQ(*store::latest_data_sync(store_, "sec"), std::nullopt);
    EXPECT_EQ(store::serialize_data_sync(*store::get_data_sync(store_, "SYN-0004")).dump(),
              "{\"datasets\":[],\"error\":null,\"finishedAt\":null,\"id\":\"SYN-0004\",\"requests\":0,\"rows\":0,"
              "\"source\":\"fred\",\"startedAt\":\"2025-01-01T00:00:00.000Z\",\"status\":\"running\","
              "\"triggeredBy\":\"owner\",\"warnings\":[]}");
    EXPECT_EQ(store::get_data_sync(store_, "SYN-0404").error().fmt(), "Data sync SYN-0404 was not found");
    update("data_syncs", "SYN-0001", {{"warnings", "{}"}});
    EXPECT_NE(store::get_data_sync(store_, "SYN-0001").error().fmt().find("column warnings:"), std::string::npos);
}

TEST_F(SyncsAndStats, CountsPerStatusAndLedgerSizes) {
    LogCapture log;
    auto empty = *store::stats::status_counts(store_);
    EXPECT_TRUE(empty.hypotheses.empty() && empty.strategies.empty() && empty.backtests.empty());
    EXPECT_EQ(empty.experiments + empty.kb_entries + empty.trial_variants, 0);

    hypothesis();
    hypothesis();
    auto s = strategy();
    strategy("Other");
    update("strategies", "STR-0002", {{"status", "retired"}});
    backtest(s.version.id);
    ASSERT_TRUE(store::insert_trial(store_, {.family = "f", .source_kind = "experiment", .source_id = "EXP-1", .n_variants = 3}));
    ASSERT_TRUE(store::insert_trial(store_, {.family = "f", .source_kind = "experiment", .source_id = "EXP-2", .n_variants = 5}));
    auto stats = *store::stats::status_counts(store_);
    EXPECT_EQ(stats.hypotheses, (std::map<store::HypothesisStatus, std::int64_t>{{store::HypothesisStatus::UnderCriticism, 2}}));
    EXPECT_EQ(stats.strategies, (std::map<StrategyStatus, std::int64_t>{{StrategyStatus::ResearchCandidate, 1}}));
    EXPECT_EQ(stats.backtests, (std::map<store::RunKind, std::int64_t>{{store::RunKind::Running, 1}}));
    EXPECT_EQ(stats.trial_variants, 8);
    EXPECT_TRUE(log.has("lab.db holds an unknown status \"retired\""));
    EXPECT_FALSE(store::stats::count_rows(store_, "SELECT COUNT(*) FROM trials WHERE family = ?1"));
}

TEST_F(SyncsAndStats, ExperimentsAndTrialFamilies) {
    EXPECT_EQ(store::insert_experiment(store_, {.kind = "  "}).error().fmt(), "An experiment needs a kind.");
    // Parameters that are not an object are refused before an id is taken.
    EXPECT_FALSE(store::insert_experiment(store_, {.kind = "signal", .params = {1, 2}}));
    EXPECT_EQ(counter("EXP"), 0);
    auto e = *store::insert_experiment(store_, {.kind = " signal ", .params = {{"b", 1}, {"a", 2}}});
    EXPECT_EQ(e.kind, "signal");
    EXPECT_EQ(e.status, store::ExperimentStatus::Running);
    EXPECT_EQ(read::text(store_, "experiments", "params"), "{\"a\":2,\"b\":1}");
    update_all("experiments", {{"status", "done"}, {"summary", "{\"ok\":true}"}});
    auto failed = *store::fail_experiment(store_, e.id, "worker crashed", 12);
    EXPECT_EQ(failed.status, store::ExperimentStatus::Failed);
    EXPECT_EQ(failed.summary, (nlohmann::json{{"ok", true}}));
    EXPECT_EQ(failed.duration_ms, 12);
    EXPECT_EQ(store::fail_experiment(store_, "EXP-0404", "x", std::nullopt).error().fmt(),
              "Experiment EXP-0404 was not found");

    EXPECT_EQ(store::insert_trial(store_, {.family = "f", .n_variants = 0}).error().fmt(),
              "A trial needs a family and at least one variant.");
    EXPECT_EQ(*store::insert_trial(store_, {.family = " f ", .source_kind = "backtest", .n_variants = 3, .sharpe = 0.8}), 1);
    EXPECT_EQ(*store::insert_trial(store_, {.family = "f", .n_variants = 2,
                                            .sharpe = std::numeric_limits<double>::infinity()}), 2);
    auto family = *store::trial_family_stats(store_, "f");
    EXPECT_EQ(family.n_trials, 5);
    EXPECT_EQ(family.sharpes, std::vector<double>{0.8});
    EXPECT_EQ(store::trial_family_stats(store_, " f ")->n_trials, 0);
    update_all("experiments", {{"summary", "[1]"}});
    EXPECT_NE(store::find_experiment(store_, e.id).error().fmt().find("column summary:"), std::string::npos);
}

}  // namespace
}  // namespace orvo::lab::test
