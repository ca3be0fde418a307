// The lab tools against the real research worker (the research venv that tools.sh makes from the wheelhouse) over
// synthetic bars of SPY: a validation backtest from request to report and the chart of one of its trades,
// analyses and custom code in bubblewrap, and the market-data reads of stored bars, COT reports, FRED vintages
// and SEC facts.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lab/agents/tools/work/results_file.h"
#include "lab/research/results/results.h"
#include "lab/research/runtime/status.h"
#include "lab/research/worker/pool.h"
#include "lab/research/worker/call.h"
#include "lab/store/strategies.h"
#include "lab_tools_fixture.h"
#include "fixtures/reads.h"
#include "runtime_fixture.h"
#include "support/loopback_server.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using store::TaskKind;

// ISO dates sort as text in calendar order, so the tests compare them as plain strings:
// "2024-04-30" is less than "2024-05-01", and the first holdout day itself already fails a
// less-than check.
constexpr char const* holdout_start = "2024-05-01";

// The base of all the fixtures here. SetUp installs the worker state, points the lab at a real
// interpreter and package source, and then writes the SPY bars from a separate Python process. The
// derived fixtures add their own data afterwards, so they rely on lab_, python_ and src_ being
// set.
class RealWorkerTools : public LabToolsTest {
protected:
    void SetUp() override {
        auto python = std::getenv("ORVO_LAB_TEST_VENV_PYTHON");
        // The skip leaves only this SetUp, before the lab exists and with started_ still false. A
        // derived SetUp goes on running after it and has to check IsSkipped() itself.
        if (!python) GTEST_SKIP() << "no research venv (run through tools.sh)";
        LabToolsTest::SetUp();
        auto timings = StandInLab::quick_timings();
        // A real interpreter has to start and load its modules before it is ready, so this one
        // wait is raised to a minute while the other quick timings stay as they are.
        timings.ready_wait = std::chrono::seconds(60);
        worker::install_worker_state(lab_.app(), timings, steady_);
        auto src = std::filesystem::path(ORVO_LAB_SOURCE_DIR) / "python" / "src";
        // The virtual call reaches the derived class's answer because SetUp runs on the complete
        // object; from a constructor it would always be false.
        if (short_limits()) {
            // The shipped package with the sandbox's limits shortened, as the worker's source.
            auto copy = lab_.state().paths.home / "src";
            // The copy lies in the lab's home, so the shortened limits never touch the source tree
            // that the other tests run from.
            std::filesystem::copy(src, copy, std::filesystem::copy_options::recursive);
            // Opening the file truncates it, so this text replaces the whole module and has to
            // define each limit that the package reads from it. The temporary stream closes at the
            // end of the statement, before any worker can read the file. CPU time (3 s) is below
            // wall time (8 s), so a busy loop meets the CPU limit first.
            std::ofstream(copy / "mivor_lab" / "sandbox" / "limits.py")
                << "WALL_SECONDS = 8\nCPU_SECONDS = 3\nMEMORY_BYTES = 2 * 1024 ** 3\nTMP_BYTES = 256 * 1024 ** 2\n"
                   "EXTRA_PROCESSES = 16\nOUTPUT_BYTES = 1024 ** 2\nOPEN_FILES = 64\nTMP_FILES = 4096\n"
                   "QUEUED_SIGNALS = 64\n";
            src = copy;
        }
        runtime::set_ready_runtime(lab_.app(), runtime::ReadyRuntime{python, src});
        // Set before the command below can fail: if its ASSERT leaves SetUp, TearDown still closes
        // the pools.
        started_ = true;
        python_ = python;
        src_ = src;
        // The Python strings use single quotes because the shell command wraps the whole script in
        // double quotes. Nine years from January 2016 run to about the end of 2024, well past the
        // holdout's start, so a read that ignored the holdout would show. The fixed seed keeps the
        // bars the same from run to run.
        auto script = fmt::format("import sys; sys.path.insert(0, '{}'); from mivor_lab.data import datasets; "
                                  "datasets.write_bars('SPY', datasets.synthetic_bars('SPY', start='2016-01-04', "
                                  "years=9, seed=3), 'synthetic')",
                                  src.string());
        // The home is set for this one command only, and is the lab's own, so the worker later
        // finds the bars where this process stored them.
        auto command = fmt::format("MIVOR_LAB_HOME='{}' '{}' -c \"{}\"", lab_.state().paths.home.string(), python, script);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // GoogleTest calls TearDown after a skipped or failed SetUp too, so the pools are closed only
    // if the lab got as far as having them.
    void TearDown() override {
        if (started_) worker::close_pools(lab_.app());
    }

    // Plans as cqro and returns the id of the backtest task, which the tests then hand to
    // head-backtest for its runs and its report. A refusal is recorded as a failure and gives an
    // empty id; the test itself goes on, since a function that returns a value cannot use ASSERT.
    std::string request(std::string const& stv, std::string const& mode) {
        auto plan = task("cqro", TaskKind::Plan);
        auto asked = call("cqro", plan, "lab_backtest_request",
                          {{"strategyVersionId", stv}, {"mode", mode}, {"objective", "Does the breakout hold?"}});
        EXPECT_FALSE(asked.error) << asked.text;
        return asked.error ? "" : asked.value()["taskId"].get<std::string>();
    }

    virtual bool short_limits() const { return false; }

    // A strategy version that buys closes above the 20-day high of SPY.
    std::string breakout_on_spy() {
        // The entry compares two features, not a feature with a number. The spec names no stop, so
        // the stop of 2 ATR that the trial counts below rely on is filled in outside it.
        return strategy_version({{"schema", "mivor.strategy/1"},
                                 {"name", "breakout"},
                                 {"universe", {{"symbols", {"SPY"}}}},
                                 {"entry", {{"feature", "close"}, {"op", ">"}, {"value", {{"feature", "high_20"}}}}},
                                 {"exit", {{"maxBars", 15}, {"targetR", 2}}}});
    }

    bool started_ = false;
    std::string python_;
    std::filesystem::path src_;
    // No test here moves this clock, so worker timing that is measured on it sees no time pass.
    std::shared_ptr<orvo::test::ManualClock> steady_ = std::make_shared<orvo::test::ManualClock>();
};

TEST_F(RealWorkerTools, AValidationBacktestGoesFromRequestToReportWithoutReadingTheHoldout) {
    auto channel = orchestrator();
    auto stv = breakout_on_spy();
    auto task_id = request(stv, "validation");
    // Both runs go through the same task and strategy version; only the plan tells the main run
    // from the stress run.
    auto run = [&](json plan) {
        return call("head-backtest", task_id, "lab_backtest_run", {{"strategyVersionId", stv}, {"plan", plan}});
    };
    // An empty plan makes this the main run. It is the first backtest in a fresh store, hence the
    // fixed id BT-0001 below.
    auto main = run(json::object());
    ASSERT_FALSE(main.error) << main.text;
    auto value = main.value();
    EXPECT_EQ(value["status"], "done");
    EXPECT_EQ(value["hasResults"], true) << value.dump();
    EXPECT_LT(value["period"]["end"].get<std::string>(), holdout_start);
    EXPECT_GT(value["headline"]["trades"].get<std::int64_t>(), 0);

    auto results = on_lane(lab_.app(), [&] { return tools::work::load_backtest_results(lab_.app(), "BT-0001"); });
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(results) << results.error().text();
    // Without a trade the loop below would pass while checking nothing.
    ASSERT_FALSE(results->trades.empty());
    for (auto const& trade : results->trades) EXPECT_LT(trade.exit_date, holdout_start);
    // joined() puts colons between columns and commas between rows. One row with one variant: the
    // plan had no grid, so only the strategy's own rules were tried.
    EXPECT_EQ(read::joined(*lab_.store(), "trials", {"family", "source_kind", "n_variants"}), "M-001:backtest:1");

    auto stress = run({{"costs", {{"multiplier", 2}}}});
    ASSERT_FALSE(stress.error) << stress.text;
    // rfind with position 0 finds the text only at the very start, so 0 means "begins with". A
    // missing row gives an empty string, for which rfind returns npos and the check fails.
    EXPECT_EQ(read::text(*lab_.store(), "backtests", "objective", {{"id", "BT-0002"}}).value_or("").rfind("Cost stress (costs ×2) of BT-0001", 0),
              0u);
    auto report = [&](std::string const& id) {
        return call("head-backtest", task_id, "lab_backtest_report",
                    {{"backtestId", id}, {"report", "Breakout on SPY: see " + id + "."}});
    };
    // The stress run is offered first, while the main run is still unreported, to show that the
    // refusal leaves the task open for the proper report that follows.
    EXPECT_EQ(report("BT-0002").text, "BT-0002 is the cost-stress run (costs ×2); report the main run and reference "
                                      "the stress run inside the report.");
    auto reported = report("BT-0001");
    ASSERT_FALSE(reported.error) << reported.text;
    auto signals = drain(*channel);
    ASSERT_FALSE(signals.empty());
    // Only the last signal is compared, since the channel may hold earlier ones from the request
    // and the runs.
    EXPECT_EQ(signals.back(), inbox::Signal{inbox::BacktestReported{"BT-0001"}});
}

TEST_F(RealWorkerTools, TheAuditCountsTheTrialsAValidationRunCouldCountWhenItRan) {
    auto stv = breakout_on_spy();
    auto task_id = request(stv, "validation");
    // maxBars 10 or 15 with stopAtr 1.5 or 2.5 makes 2 × 2 = 4 variants. With the strategy's own
    // rules that is 5, the number on which the ledger, the audit and results.json have to agree.
    json plan{{"walkForward",
               {{"enabled", true}, {"grid", {{"exit.maxBars", {10, 15}}, {"risk.stopAtr", {1.5, 2.5}}}}, {"minTrades", 3}}}};
    auto run = [&](json with) {
        return call("head-backtest", task_id, "lab_backtest_run", {{"strategyVersionId", stv}, {"plan", with}});
    };
    ASSERT_FALSE(run(plan).error);
    // A copy that differs in costs alone. Costs are not part of a variant, so this run adds 0 to
    // the ledger.
    auto stressed = plan;
    stressed["costs"] = {{"multiplier", 2}};
    ASSERT_FALSE(run(stressed).error);
    // The ledger holds the main run's four variants and its own rules (stopAtr 2, none of the grid's); the stress
    // run tried them again.
    EXPECT_EQ(read::joined(*lab_.store(), "trials", {"source_id", "n_variants"}), "BT-0001:5,BT-0002:0");
    ASSERT_FALSE(call("head-backtest", task_id, "lab_backtest_report", {{"backtestId", "BT-0001"}, {"report", "Grid."}})
                     .error);
    // The audit task carries the backtest in its refs, and the tool call names the same id.
    Refs refs;
    refs.backtest_id = "BT-0001";
    auto audited = call("audit-stats", task("audit-stats", TaskKind::Audit, refs), "lab_audit_run",
                        {{"backtestId", "BT-0001"}});
    ASSERT_FALSE(audited.error) << audited.text;
    auto answer = audited.value();
    // Stays null if the audit has no such check, so the ASSERT after the loop tells a missing
    // check from a failed one.
    json counted;
    for (auto const& check : answer["checks"])
        if (check["id"] == "trials_counted") counted = check;
    ASSERT_FALSE(counted.is_null()) << audited.text;
    EXPECT_EQ(counted["passed"], true) << counted.dump();
    EXPECT_EQ(answer["automatedVerdict"], "pass_with_warnings") << audited.text;
    auto results = on_lane(lab_.app(), [&] { return tools::work::load_backtest_results(lab_.app(), "BT-0001"); });
    ASSERT_TRUE(results) << results.error().text();
    // results.json was written by the run, before the audit, so its count has to match the ledger
    // as it stood then: 4 from the grid and 1 for the strategy's own rules.
    EXPECT_EQ(results->stats.n_trials, 5);
}

// One mission's multiple-testing ledger over the bars of planted_bars.py: three symbols with a planted momentum
// and three of noise.
class RealWorkerLedger : public RealWorkerTools {
protected:
    void SetUp() override {
        RealWorkerTools::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function. Without this
        // line the command below would run with an empty interpreter path.
        if (IsSkipped() || HasFatalFailure()) return;
        auto script = std::filesystem::path(ORVO_LAB_SOURCE_DIR).parent_path() / "tests" / "lab" / "real_runtime" /
                      "planted_bars.py";
        // PYTHONPATH lets the script import the same package source that the worker runs, and the
        // shared home puts its bars next to SPY's.
        auto command = fmt::format("MIVOR_LAB_HOME='{}' PYTHONPATH='{}' '{}' '{}'", lab_.state().paths.home.string(),
                                   src_.string(), python_, script.string());
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // Leaves out the risk block, so a strategy built here has the default stop unless the test
    // adds one.
    static json spec(std::string name, std::vector<std::string> symbols, json entry, json exit) {
        return {{"schema", "mivor.strategy/1"}, {"name", std::move(name)}, {"universe", {{"symbols", std::move(symbols)}}},
                {"entry", std::move(entry)}, {"exit", std::move(exit)}};
    }
    // The validation of `stv` under `plan`: its main run and the cost stress of it.
    void validate(std::string const& stv, json plan) {
        // One task serves both runs. The plan is taken by value, so the doubled costs of the
        // second pass do not reach the caller.
        auto task_id = request(stv, "validation");
        for (int stress = 0; stress < 2; ++stress) {
            if (stress) plan["costs"] = {{"multiplier", 2}};
            auto ran = call("head-backtest", task_id, "lab_backtest_run", {{"strategyVersionId", stv}, {"plan", plan}});
            // A failure returns only from this helper, which is why callers wrap it in
            // ASSERT_NO_FATAL_FAILURE. It also guarantees that two ids were added by the time the
            // line after the loop looks two back.
            ASSERT_FALSE(ran.error) << ran.text;
            ids_.push_back(ran.value()["backtestId"].get<std::string>());
        }
        // The main run is the second from the end, its stress run the last. After three
        // validations ids_ holds six entries and main_ holds the first, third and fifth of them.
        main_.push_back(ids_[ids_.size() - 2]);
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A file that
    // does not load is recorded as a failure and gives default statistics, so the caller can still
    // print its figures.
    results::ResultsStats stats(std::string const& id) {
        auto results = on_lane(lab_.app(), [&] { return tools::work::load_backtest_results(lab_.app(), id); });
        EXPECT_TRUE(results) << results.error().text();
        return results ? results->stats : results::ResultsStats{};
    }

    std::vector<std::string> ids_, main_;
};

TEST_F(RealWorkerLedger, ASoundStrategyStillPassesAfterANoiseSearchAndTheLedgerHoldsEachVariantOnce) {
    auto sound = spec("momentum", {"MOMA", "MOMB", "MOMC"}, {{"feature", "ret_20"}, {"op", ">"}, {"value", 0}},
                      {{"maxBars", 10}, {"targetR", nullptr}});
    auto sound_v1 = strategy_version(sound);
    ASSERT_NO_FATAL_FAILURE(validate(sound_v1, json::object()));

    // A forward-return study and a search of 90 variants over noise, in the same mission.
    auto study = call("sd", "", "lab_analysis_run",
                      {{"kind", "forward_returns"},
                       {"params", {{"symbols", {"NZA", "NZB", "NZC"}},
                                   {"condition", {{"feature", "rsi_14"}, {"op", "<"}, {"value", 30}}}}}});
    ASSERT_FALSE(study.error) << study.text;
    auto noise = strategy_version(spec("noise", {"NZA", "NZB", "NZC"}, {{"feature", "rsi_14"}, {"op", "<"}, {"value", 30}},
                                       {{"maxBars", 10}, {"targetR", 2}}));
    // Ten entry values by nine holding periods make 90 variants. The strategy's own rules (value
    // 30, maxBars 10) are one of them, so the run adds 90 and not 91.
    json search{{"walkForward",
                 {{"enabled", true},
                  {"grid", {{"entry.value", {10, 15, 20, 25, 30, 35, 40, 45, 50, 55}},
                            {"exit.maxBars", {3, 5, 8, 10, 12, 15, 20, 25, 30}}}},
                  {"minTrades", 3}}}};
    ASSERT_NO_FATAL_FAILURE(validate(noise, search));

    // The sound strategy again: a second version with the same rules under a new name.
    store::NewStrategyVersion again;
    // The version goes straight into the store with a hash made up here, so only its name and hash
    // set it apart from the first. That the ledger then counts 0 for it shows that a variant is
    // known by its rules, not by its version.
    again.spec = sound;
    again.spec["name"] = "momentum, re-tested";
    again.spec_hash = "re-tested";
    again.provenance = {{"entry", "20-day return above 0", "desk", "trend", "momentum", {}, "none", std::nullopt}};
    again.change_note = "Re-test";
    again.created_by = "cqro";
    auto strategy_id = store::get_strategy_version(*lab_.store(), sound_v1)->strategy_id;
    auto sound_v2 = store::insert_strategy_version(*lab_.store(), strategy_id, again);
    ASSERT_TRUE(sound_v2) << sound_v2.error().fmt();
    ASSERT_NO_FATAL_FAILURE(validate(sound_v2->id, json::object()));

    // Gathered before the checks, so that any failure prints the trial count and deflated Sharpe
    // of all six runs.
    std::string figures;
    for (auto const& id : ids_) {
        auto s = stats(id);
        figures += fmt::format("{}: {} trials, deflated Sharpe {}\n", id, s.n_trials,
                               s.deflated_sharpe ? fmt::format("{:.9g}", *s.deflated_sharpe) : "none");
    }
    // main_ follows the order of validation: 0 is the sound strategy, 1 the noise search, 2 the
    // re-test.
    auto first = stats(main_[0]), retest = stats(main_[2]), searched = stats(main_[1]);
    // The deflated Sharpe is a probability that falls as more trials are counted. Each default is
    // chosen to fail its own check: a missing value counts as 0 where a high one is expected and
    // as 1 where a low one is.
    EXPECT_GE(first.deflated_sharpe.value_or(0), 0.95) << figures;
    EXPECT_GE(retest.deflated_sharpe.value_or(0), 0.95) << figures;
    EXPECT_LT(searched.deflated_sharpe.value_or(1), 0.5) << figures;
    // Each variant once: the sound rules, the study, the search's 90; the stress runs and the re-test add none.
    EXPECT_EQ(retest.n_trials, 92) << figures;
    // Rows stand in the order of the work, with the study between the first validation and the
    // search. The counts add up to 1 + 1 + 90 = 92.
    EXPECT_EQ(read::joined(*lab_.store(), "trials", {"source_id", "n_variants"}),
              "BT-0001:1,BT-0002:0,EXP-0001:1,BT-0003:90,BT-0004:0,BT-0005:0,BT-0006:0");
    // One row for each distinct variant, so this table has to hold as many rows as the counts
    // above add up to.
    EXPECT_EQ(read::count(*lab_.store(), "trial_variants"), 92);

    // The statistics auditor holds the re-test to the same count and finds its deflated Sharpe sound.
    auto task_id = read::text(*lab_.store(), "backtests", "task_id", {{"id", main_[2]}}).value_or("");
    ASSERT_FALSE(call("head-backtest", task_id, "lab_backtest_report", {{"backtestId", main_[2]}, {"report", "Again."}}).error);
    Refs refs;
    refs.backtest_id = main_[2];
    auto audited = call("audit-stats", task("audit-stats", TaskKind::Audit, refs), "lab_audit_run",
                        {{"backtestId", main_[2]}});
    ASSERT_FALSE(audited.error) << audited.text;
    // operator[] creates a false entry for an unknown name, so a check that is missing from the
    // answer fails below just like one that did not pass.
    std::map<std::string, bool> passed;
    auto answer = audited.value();
    for (auto const& check : answer["checks"])
        passed[check["id"].get<std::string>()] = check["passed"].get<bool>();
    EXPECT_TRUE(passed["deflated_sharpe"]) << audited.text;
    EXPECT_TRUE(passed["trials_counted"]) << audited.text;
}

// A sensitivity study over noise shows 36 cells; its best cell, validated as a new version, is deflated over all
// of them (the spread of their Sharpe ratios measured) and fails, where the sound strategy validated in the same
// mission passes.
TEST_F(RealWorkerLedger, NoisePickedFromASensitivityGridFailsWhereASoundStrategyPasses) {
    // Six by six values, 36 cells. The strategy's own rules (maxBars 10 and the default stop of 2)
    // are one of the cells, so the ledger shows 36 and not 37. The same arrays later turn the best
    // cell's indices back into settings.
    json xs = {3, 5, 8, 10, 15, 20}, ys = {1.0, 1.5, 2.0, 2.5, 3.0, 3.5};
    auto rules = spec("noise", {"NZA", "NZB", "NZC"}, {{"feature", "close"}, {"op", ">"}, {"value", {{"feature", "high_20"}}}},
                      {{"maxBars", 10}, {"targetR", nullptr}});
    auto noise = strategy_version(rules);
    json study{{"sensitivity",
                {{"enabled", true},
                 {"metric", "sharpe"},
                 {"x", {{"path", "exit.maxBars"}, {"values", xs}}},
                 {"y", {{"path", "risk.stopAtr"}, {"values", ys}}}}}};
    // Run directly and not through validate(), so this backtest is in neither ids_ nor main_.
    auto ran = call("head-backtest", request(noise, "research"), "lab_backtest_run",
                    {{"strategyVersionId", noise}, {"plan", study}});
    ASSERT_FALSE(ran.error) << ran.text;
    auto id = ran.value()["backtestId"].get<std::string>();
    auto results = on_lane(lab_.app(), [&] { return tools::work::load_backtest_results(lab_.app(), id); });
    // Covers two failures: a file that did not load and a run without a sensitivity table. The
    // message says which one it was.
    ASSERT_TRUE(results && results->sensitivity) << (results ? "no sensitivity" : results.error().text());
    auto const& cells = results->sensitivity->grid;
    std::size_t best_y = 0, best_x = 0;
    // The grid is indexed by y first, then x. An empty cell counts as -1e9 and so loses to any
    // real Sharpe ratio, and the strict comparison keeps the first of equal cells.
    for (std::size_t y = 0; y < cells.size(); ++y)
        for (std::size_t x = 0; x < cells[y].size(); ++x)
            if (cells[y][x].value_or(-1e9) > cells[best_y][best_x].value_or(-1e9)) best_y = y, best_x = x;
    EXPECT_EQ(read::joined(*lab_.store(), "trials", {"source_id", "n_variants"}), id + ":36");

    // Writes the winning cell into a copy of the rules: best_x 2 and best_y 1, for example, give
    // maxBars 8 and stopAtr 1.5. Indices and values match because the study was sent these same
    // arrays.
    auto pick = rules;
    pick["name"] = "noise, the best cell";
    pick["exit"]["maxBars"] = xs[best_x];
    pick["risk"] = {{"stopAtr", ys[best_y]}};
    ASSERT_NO_FATAL_FAILURE(validate(strategy_version(pick), json::object()));
    // Has to be read before the next validation, which appends its own main run to main_.
    auto picked = stats(main_.back());
    auto sound = strategy_version(spec("momentum", {"MOMA", "MOMB", "MOMC"}, {{"feature", "ret_20"}, {"op", ">"}, {"value", 0}},
                                       {{"maxBars", 10}, {"targetR", nullptr}}));
    ASSERT_NO_FATAL_FAILURE(validate(sound, json::object()));
    auto passed = stats(main_.back());
    auto figures = fmt::format("best cell Sharpe {}; pick: {} trials, deflated {}; sound: {} trials, deflated {}",
                               cells[best_y][best_x].value_or(0), picked.n_trials, picked.deflated_sharpe.value_or(-1),
                               passed.n_trials, passed.deflated_sharpe.value_or(-1));
    // The picked cell has to look good before deflation; otherwise its failure below would say
    // nothing about the correction for many trials.
    EXPECT_GT(cells[best_y][best_x].value_or(0), 0.3) << figures;
    // The pick's rules were already tried as a cell, so its validation adds no trial. The sound
    // strategy that follows is new and makes it 37.
    EXPECT_EQ(picked.n_trials, 36) << figures;
    EXPECT_LT(picked.deflated_sharpe.value_or(1), 0.95) << figures;
    EXPECT_EQ(passed.n_trials, 37) << figures;
    EXPECT_GE(passed.deflated_sharpe.value_or(0), 0.95) << figures;
}

TEST_F(RealWorkerTools, TheWorkerChartsATradeWithItsBarsAndMarkers) {
    auto stv = breakout_on_spy();
    auto task_id = request(stv, "validation");
    auto ran = call("head-backtest", task_id, "lab_backtest_run", {{"strategyVersionId", stv}, {"plan", json::object()}});
    ASSERT_FALSE(ran.error) << ran.text;
    auto results = on_lane(lab_.app(), [&] { return tools::work::load_backtest_results(lab_.app(), "BT-0001"); });
    ASSERT_TRUE(results) << results.error().text();
    ASSERT_GT(results->trades.size(), 2u);
    // A trade from the middle of the list has bars on both sides, which the checks before the
    // signal and after the exit need.
    auto const& trade = results->trades[results->trades.size() / 2];

    // The id is sent with a space before it and a tab after it, so the trade is found only if the
    // tool trims its argument.
    auto answer = lab_.test_app().call("lab_trade_chart", {{"backtestId", "BT-0001"}, {"tradeId", " " + trade.id + "\t"}},
                                       "main", std::chrono::seconds(120));
    ASSERT_TRUE(answer.ok()) << answer.text;
    auto chart = answer.value;
    EXPECT_EQ(chart["symbol"], "SPY");
    // The trade is compared as parsed JSON, so the order of keys and the formatting do not matter.
    std::string written;
    trade.serialize(written);
    EXPECT_EQ(chart["trade"], json::parse(written)) << "the trade as results.json has it";
    auto const& bars = chart["bars"];
    ASSERT_FALSE(bars.empty());
    EXPECT_LT(bars.front()["date"].get<std::string>(), trade.signal_date) << "bars before the signal";
    EXPECT_GT(bars.back()["date"].get<std::string>(), trade.exit_date) << "bars after the exit";
    EXPECT_LE(bars.back()["date"].get<std::string>(), results->period.end) << "no bar the backtest did not read";
    // At most 40 bars on either side of the trade: one held for 15 bars may show up to 15 + 80 + 1
    // = 96. It is an upper bound because a trade near the edge of the data has fewer bars around
    // it.
    EXPECT_LE(bars.size(), static_cast<std::size_t>(trade.holding_bars + 2 * 40 + 1));
    // The breakout has no zone rule: its trades have no zone, so the chart draws none and marks no touch.
    EXPECT_TRUE(chart["zone"].is_null()) << chart["zone"].dump();
    std::vector<std::string> kinds;
    for (auto const& m : chart["markers"]) kinds.push_back(m["kind"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"signal", "entry", "stop", "target", "exit"}));
    // Index 2 is the stop in the order of markers checked just above.
    EXPECT_EQ(chart["markers"][2]["price"], trade.stop);

    auto unknown = lab_.test_app().call("lab_trade_chart", {{"backtestId", "BT-0001"}, {"tradeId", "NOPE-1"}}, "main",
                                        std::chrono::seconds(120));
    EXPECT_EQ(unknown.code(), "not_found");
    EXPECT_EQ(unknown.message(), "Trade NOPE-1 is not among the trades of BT-0001.");
}

TEST_F(RealWorkerTools, AStrategyIsCheckedByTheEngineAndItsReportedRunAudited) {
    auto channel = orchestrator();
    auto hyp = hypothesis("sd", "sd-critic", store::HypothesisStatus::ApprovedForTesting).id;
    auto plan = task("cqro", TaskKind::Plan);
    // The symbol is in lower case on purpose: the stored spec has to hold SPY, which shows that
    // the engine's normalised form is kept and not the text that was sent.
    json spec{{"schema", "mivor.strategy/1"},
              {"name", "breakout"},
              {"universe", {{"symbols", {"spy"}}}},
              {"entry", {{"feature", "close"}, {"op", ">"}, {"value", {{"feature", "high_20"}}}}},
              {"exit", {{"maxBars", 15}, {"targetR", 2}}}};
    json entry{{"component", "entry"}, {"rule", "close above the 20-day high"}, {"source", "desk"}, {"why", "flows"},
               {"authorAgent", "sd"}, {"limitations", "daily bars only"}};
    auto create = [&](json args) { return call("cqro", plan, "lab_strategy_create", std::move(args)); };

    // The engine refuses a broken spec and normalises a sound one; the same spec again is no new version.
    auto broken = create({{"name", "Broken"}, {"spec", {{"schema", "mivor.strategy/1"}}}, {"provenance", {entry}},
                          {"hypotheses", {hyp}}});
    EXPECT_EQ(broken.text.rfind("The spec is not valid, nothing was stored: ", 0), 0u) << broken.text;
    auto created = create({{"name", "Breakout"}, {"spec", spec}, {"provenance", {entry}}, {"hypotheses", {hyp}}});
    ASSERT_FALSE(created.error) << created.text;
    auto stv = created.value()["strategyVersionId"].get<std::string>();
    EXPECT_EQ(nlohmann::json::parse(read::text(*lab_.store(), "strategy_versions", "spec").value_or("{}"))["universe"]["symbols"][0], "SPY");
    // The spec sent here still says "spy" and is nevertheless found identical to the stored one,
    // so specs are compared after normalising.
    EXPECT_EQ(call("cqro", plan, "lab_strategy_revise", {{"strategyId", "STR-0001"}, {"spec", spec}, {"changeNote", "Again."}})
                  .text,
              "The spec is identical to " + stv + " (v1, same spec hash); a new version needs a real change.");

    auto task_id = request(stv, "research");
    // No plan is passed at all, so the argument is optional. This research run is then reported
    // without a cost stress run.
    auto ran = call("head-backtest", task_id, "lab_backtest_run", {{"strategyVersionId", stv}});
    ASSERT_FALSE(ran.error) << ran.text;
    auto bt = ran.value()["backtestId"].get<std::string>();
    auto reported = call("head-backtest", task_id, "lab_backtest_report", {{"backtestId", bt}, {"report", "Sound."}});
    ASSERT_FALSE(reported.error) << reported.text;

    // Trades pushed into the holdout without costs: a failed critical check for data and for execution.
    auto path = lab_.state().paths.artifacts / bt / "results.json";
    std::ifstream in(path);
    auto results = json::parse(in);
    // Closed before the same path is opened for writing. The writing stream below is a temporary
    // that closes at the end of its statement, so the audits see the complete file.
    in.close();
    ASSERT_FALSE(results["trades"].empty());
    for (auto& trade : results["trades"]) {
        // The first holdout day itself is used, the smallest overlap there can be.
        trade["exitDate"] = holdout_start;
        trade["costs"] = 0.0;
    }
    std::ofstream(path) << results.dump();
    Refs refs;
    refs.backtest_id = bt;
    std::map<std::string, std::string> tasks, verdicts;
    for (auto const* agent : {"audit-data", "audit-stats", "audit-exec"}) {
        // Each auditor has a task of its own on the same backtest, kept by agent name because the
        // submissions below need the same tasks again.
        tasks[agent] = task(agent, TaskKind::Audit, refs);
        auto audited = call(agent, tasks[agent], "lab_audit_run", {{"backtestId", bt}});
        ASSERT_FALSE(audited.error) << audited.text;
        verdicts[agent] = audited.value()["automatedVerdict"].get<std::string>();
        EXPECT_TRUE(audited.value()["summary"].is_string()) << audited.text;
    }
    EXPECT_EQ(verdicts["audit-data"], "invalid");
    EXPECT_EQ(verdicts["audit-exec"], "fail");
    // The edit changes dates and costs only, so the statistics verdict is held to no exact value.
    EXPECT_NE(verdicts["audit-stats"], "pass");
    // A second run on the same task names AUD-0001 again, the audit of the first agent in the
    // loop, so the stored audit is answered and no new one is made. The event has to be read right
    // after the call, before other tool calls add their own titles.
    auto again = call("audit-data", tasks["audit-data"], "lab_audit_run", {{"backtestId", bt}});
    EXPECT_EQ(event_titles("tool_call").back(), "lab_audit_run \u2192 AUD-0001 invalid (stored)") << again.text;

    json finding{{"severity", "critical"}, {"title", "Holdout touched"}, {"detail", "Every trade exits on the holdout."}};
    for (auto const* agent : {"audit-data", "audit-stats", "audit-exec"})
        EXPECT_FALSE(call(agent, tasks[agent], "lab_audit_submit",
                          {{"backtestId", bt}, {"verdict", "invalid"}, {"findings", {finding}}, {"summary", "Unusable."}})
                         .error);
    std::size_t submitted = 0;
    // The channel also carries the signals of the earlier request and report, so they are counted
    // by type: holds_alternative adds 1 for a submitted audit and 0 for any other signal.
    for (auto const& signal : drain(*channel)) submitted += std::holds_alternative<inbox::AuditSubmitted>(signal);
    EXPECT_EQ(submitted, 3u);
}

TEST_F(RealWorkerTools, AnalysesAndCustomCodeRunInTheRealWorkerBehindItsGateAndSandbox) {
    auto study = call("sd", "", "lab_analysis_run", {{"kind", "feature_summary"}, {"params", {{"symbols", {"SPY"}}}}});
    ASSERT_FALSE(study.error) << study.text;
    auto value = study.value();
    // The last research day is the day before holdout_start.
    EXPECT_EQ(value["researchDataUntil"], "2024-04-30");
    EXPECT_EQ(value["tables"]["features"]["rows"], 1);
    EXPECT_LT(value["tables"]["features"]["first"][0]["last"].get<std::string>(), holdout_start);

    auto custom = [&](std::string code) {
        return call("sd", "", "lab_analysis_custom",
                    {{"code", std::move(code)}, {"purpose", "p"}, {"inputs", {{"symbols", {"SPY"}}}}});
    };
    auto gated = custom("import os\nresult = os.listdir('/')");
    EXPECT_TRUE(gated.error);
    // The second experiment of this lab: refused code still gets a number and a record, which the
    // list of statuses at the end confirms.
    EXPECT_EQ(gated.text.rfind("EXP-0002 failed: ", 0), 0u) << gated.text;
    // The sneaky code aims at the lab's own database, the file that custom code must least of all
    // be able to read.
    auto db = lab_.state().paths.db.string();
    // A reader reached through the given modules is not on their allow-list.
    auto sneaky = custom(fmt::format("f = pd.io.parsers.TextFileReader\nresult = f('{}').get_chunk(1).to_dict()", db));
    EXPECT_TRUE(sneaky.error);
    EXPECT_NE(sneaky.text.find("is not available in custom code"), std::string::npos) << sneaky.text;
    // Uses only the bars it was given. Their latest date shows that the inputs end before the
    // holdout, so the code has nothing later to find.
    auto fine = custom("result = {'last': str(bars['SPY']['date'].max())}");
    ASSERT_FALSE(fine.error) << fine.text;
    EXPECT_LT(fine.value()["summary"]["last"].get<std::string>(), holdout_start);
    // The lab's records and the worker came through unharmed.
    EXPECT_EQ(read::joined(*lab_.store(), "experiments", {"status"}),
              "done,failed,failed,done");
}

// Changes only the limits: the base SetUp sees the override and runs the worker from the copied
// source.
class ShortLimitTools : public RealWorkerTools {
protected:
    bool short_limits() const override { return true; }
};

TEST_F(ShortLimitTools, CustomCodeThatReachesForTheNetworkOrNeverEndsFailsWithinItsLimits) {
    // Non-blocking, so that the accept at the end returns at once when nobody has connected,
    // instead of hanging the test.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is 0, so the kernel picks a free one and getsockname reads it back. Nothing else
    // can be expected on it, so any connection would come from the custom code.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Once the socket listens, the kernel completes a connection by itself and keeps it in the
    // queue. An attempt made at any time during the test would therefore still be there for the
    // accept.
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    auto port = ntohs(address.sin_port);

    auto custom = [&](std::string code) {
        return call("sd", "", "lab_analysis_custom",
                    {{"code", std::move(code)}, {"purpose", "p"}, {"inputs", {{"symbols", {"SPY"}}}}});
    };
    // The code is stopped by name, at a function outside the allow-list, so the error speaks of
    // custom code and not of a failed connection.
    auto network = custom(fmt::format("result = pd.io.common.urlopen('http://127.0.0.1:{}/').status", port));
    EXPECT_TRUE(network.error);
    EXPECT_NE(network.text.find("is not available in custom code"), std::string::npos) << network.text;
    // A loop that does nothing but compute uses CPU time as fast as wall time and so reaches 3 s
    // of CPU well before the 8 s wall limit.
    auto loop = custom("while True:\n    pass");
    EXPECT_TRUE(loop.error);
    EXPECT_NE(loop.text.find("CPU limit (3 s)"), std::string::npos) << loop.text;
    // A negative result means that the queue is empty: no connection arrived.
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    ::close(listener);
    // The worker is still there for the next analysis.
    EXPECT_FALSE(custom("result = {'n': int(len(bars['SPY']))}").error);
}

// The data tools on the real worker, for a mission whose holdout starts on 2024-01-01, over a store that holds SPY's
// bars to the end of 2024, COT reports and DGS10 vintages to mid-2024 and AAPL's revenues as filed.
class RealWorkerData : public RealWorkerTools {
protected:
    void SetUp() override {
        RealWorkerTools::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Done after the base SetUp, which makes the lab. It moves the holdout four months earlier
        // than holdout_start, so these tests compare with dates of their own.
        lab_.update_all("missions", {{"holdout_start", "2024-01-01"}});
        auto filler = std::filesystem::path(ORVO_LAB_SOURCE_DIR).parent_path() / "tests" / "lab" / "real_runtime" /
                      "fill_datasets.py";
        auto command = fmt::format("MIVOR_LAB_HOME='{}' PYTHONPATH='{}' '{}' '{}'", lab_.state().paths.home.string(),
                                   src_.string(), python_, filler.string());
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // Shortens the calls of the data tools. By default they come from sd without a task; the audit
    // test passes both.
    Answer read(std::string const& tool, json args, std::string agent = "sd", std::string task = "") {
        return call(agent, task, tool, std::move(args));
    }
    // Gives an empty string when there are no rows, so a comparison with an expected date fails
    // cleanly instead of reading the back of an empty array.
    static std::string last_of(json const& value, char const* column) {
        return value["rows"].empty() ? "" : value["rows"].back()[column].get<std::string>();
    }
};

// The note for a request that names no date inside the holdout. The other one answers a request
// whose end or asOf lies in it and was therefore cut back.
constexpr char const* ends_note = "Data end on 2023-12-31 at the latest (the holdout starts the next day).";
constexpr char const* clamped_note = "Data after 2023-12-31 belong to the mission's frozen holdout and are not shown.";

TEST_F(RealWorkerData, MarketDataReadsStopBeforeTheHoldoutAndSayWhere) {
    auto plain = read("lab_data_bars", {{"symbol", "spy"}});
    ASSERT_FALSE(plain.error) << plain.text;
    auto value = plain.value();
    EXPECT_EQ(value["dataset"], "prices/split/SPY");
    // No row limit was given, so 120 is the default. The last row is still the latest allowed day,
    // so the limit drops the oldest rows and not the newest.
    EXPECT_EQ(value["rows"].size(), 120u);
    // A Friday, the last weekday before the holdout; 30 and 31 December 2023 fall on a weekend.
    EXPECT_EQ(last_of(value, "date"), "2023-12-29");
    EXPECT_EQ(value["holdoutProtection"], ends_note);

    auto late = read("lab_data_bars", {{"symbol", "SPY"}, {"end", "2024-06-30"}, {"adjusted", "RAW"}, {"maxRows", 10000}});
    ASSERT_FALSE(late.error) << late.text;
    value = late.value();
    EXPECT_EQ(value["adjusted"], "raw");
    // The count has to match the rows that remain after the answer was shortened, not those that
    // were asked for.
    EXPECT_EQ(value["rowsShown"].get<int>(), static_cast<int>(value["rows"].size()));
    EXPECT_GT(value["rows"].size(), 100u);
    EXPECT_TRUE(value.contains("_truncated")) << "500 rows do not fit the answer's limit";
    EXPECT_EQ(last_of(value, "date"), "2023-12-29");
    EXPECT_EQ(value["holdoutProtection"], clamped_note);

    // A range that starts in the holdout has nothing left to cut back to, so it is refused with a
    // message instead of answered with no rows.
    EXPECT_EQ(read("lab_data_bars", {{"symbol", "SPY"}, {"start", "2024-02-01"}}).text,
              "The requested range lies in the mission's frozen holdout (from 2024-01-01); holdout data are not "
              "available for research.");
    auto missing = read("lab_data_bars", {{"symbol", "QQQ"}});
    EXPECT_TRUE(missing.error);
    EXPECT_EQ(missing.text.rfind("The research runtime could not complete data.bars: No dataset prices/split/QQQ is "
                                 "stored (split-adjusted daily bars of QQQ)",
                                 0),
              0u)
        << missing.text;

    auto cot = read("lab_data_cot", {{"symbol", "SPY"}, {"end", "2024-03-01"}, {"maxRows", 3}});
    ASSERT_FALSE(cot.error) << cot.text;
    EXPECT_EQ(cot.value()["rows"].size(), 3u);
    // A Tuesday, the weekday for which COT positions are reported. The next one, 2 January 2024,
    // already lies in the holdout.
    EXPECT_EQ(last_of(cot.value(), "reportDate"), "2023-12-26");
    EXPECT_EQ(cot.value()["holdoutProtection"], clamped_note);

    // DGS10 as known on the last research day: September revised (9.5), October and November as first released;
    // December's value and October's revision came out in the holdout.
    auto fred = read("lab_data_fred", {{"series", "dgs10"}, {"start", "2023-09-01"}});
    ASSERT_FALSE(fred.error) << fred.text;
    value = fred.value();
    EXPECT_EQ(value["asOf"], "2023-12-31");
    ASSERT_EQ(value["rows"].size(), 3u) << value.dump();
    EXPECT_EQ(value["rows"][0]["value"], 9.5);
    EXPECT_EQ(value["rows"][1]["value"], 10.0);
    EXPECT_EQ(value["rows"][2]["date"], "2023-11-01");
    EXPECT_EQ(value["rows"][2]["value"], 11.0);
    EXPECT_EQ(value["holdoutProtection"], ends_note);

    // The limit applies to the day a figure was filed, not to the period it covers: asOf lies in
    // the holdout, is cut back, and the last filing shown is from November 2023.
    auto sec = read("lab_data_sec", {{"ticker", "aapl"}, {"metrics", {"Revenues"}}, {"asOf", "2024-08-01"}});
    ASSERT_FALSE(sec.error) << sec.text;
    value = sec.value();
    EXPECT_EQ(value["rows"].size(), 3u) << value.dump();
    EXPECT_EQ(last_of(value, "filed"), "2023-11-09");
    EXPECT_EQ(value["holdoutProtection"], clamped_note);
}

TEST_F(RealWorkerData, AnAuditorOfAFinalHoldoutAuditReadsTheRequestedEndWithoutANote) {
    // The same late end date that was cut back for sd is honoured here, because the call comes
    // from the auditor and under this task.
    auto audit_task = final_holdout_audit_task("audit-data");
    auto answer = read("lab_data_bars", {{"symbol", "SPY"}, {"end", "2024-06-30"}, {"maxRows", 5}}, "audit-data", audit_task);
    ASSERT_FALSE(answer.error) << answer.text;
    // The last weekday before 30 June 2024, which is a Sunday.
    EXPECT_EQ(last_of(answer.value(), "date"), "2024-06-28");
    EXPECT_FALSE(answer.value().contains("holdoutProtection"));
}

// data.sync and data.status through the data pool: the real worker started from a fixture source whose package
// points Massive at its loopback fake, paced on a clock whose pauses take no time.
class RealWorkerSync : public RealWorkerTools {
protected:
    void SetUp() override {
        RealWorkerTools::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto fakes = std::filesystem::path(ORVO_LAB_SOURCE_DIR).parent_path() / "tests" / "fakes" / "lab_data";
        log_ = lab_.state().paths.home / "massive.log";
        // Started before the fixture source is built, because that source has the server's address
        // written into it.
        massive_ = std::make_unique<orvo::test::LoopbackServer>((fakes / "massive_server").string(),
                                                                std::vector<std::string>{"--log", log_.string(), "--key", key});
        auto fixture = lab_.state().paths.home / "fixture";
        auto command = fmt::format("/usr/bin/python3 '{}' --out '{}' --lab '{}' --massive '{}' "
                                   "--virtual-clock 2025-01-07T02:00:00Z > /dev/null",
                                   (fakes / "fixture_src").string(), fixture.string(), ORVO_LAB_SOURCE_DIR,
                                   massive_->base());
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // Replaces the runtime set by the base SetUp. No worker call has been made yet, since the
        // base wrote its bars from a separate process, so the first data worker already starts
        // from the fixture.
        runtime::set_ready_runtime(lab_.app(), runtime::ReadyRuntime{python_, fixture / "python" / "src"});
        ::setenv("MASSIVE_API_KEY", key, 1);
    }
    // The environment belongs to the whole test process, so the key is removed before another test
    // can inherit it. The pools are closed afterwards by the base.
    void TearDown() override {
        ::unsetenv("MASSIVE_API_KEY");
        RealWorkerTools::TearDown();
    }
    // The sink keeps only the pointer. This is sound because await returns after the call has
    // finished, while the caller's vector still exists; with a null pointer the progress lines are
    // dropped.
    Result<json> sync(json params, std::vector<json>* progress = nullptr) {
        auto sink = [progress](json const& line) {
            if (progress) progress->push_back(line);
        };
        return orvo::test::await(lab_.app(), worker::call_with_progress(lab_.app(), worker::PoolKind::Data, "data.sync",
                                                                        std::move(params), std::chrono::seconds(600),
                                                                        sink));
    }

    // The same value goes to the fake server and into the environment, so a request is accepted
    // only if the worker passes it on.
    static constexpr char const* key = "mk-fixture-7d1e44b0";
    std::filesystem::path log_;
    // Destroyed with the fixture, after TearDown has closed the pools, so the server outlives the
    // workers that talk to it.
    std::unique_ptr<orvo::test::LoopbackServer> massive_;
};

TEST_F(RealWorkerSync, AMassiveSyncStoresSplitAndRawBarsOnceAndItsStatusAsksNothing) {
    std::vector<json> progress;
    auto first = sync({{"source", "massive"}, {"symbols", {"AAPL", "MSFT"}}}, &progress);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ((*first)["datasets"],
              json({"prices/split/AAPL", "prices/raw/AAPL", "prices/split/MSFT", "prices/raw/MSFT"}));
    EXPECT_EQ((*first)["errors"], json::array());
    // Two symbols, each fetched once split-adjusted and once raw.
    EXPECT_EQ((*first)["requests"], 4);
    // Progress comes once for each symbol, not for each request, so the second line is already the
    // last and stands at 100 percent.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[1]["message"], "MSFT: 522 new day(s)");
    EXPECT_EQ(progress[1]["pct"], 100.0);
    auto requests = orvo::test::read_json_lines(log_);
    ASSERT_EQ(requests.size(), 4u);
    for (auto const& request : requests) {
        EXPECT_EQ(request["headers"]["authorization"], std::string("Bearer ") + key);
        // The header is removed from a copy, and the key is then looked for in all that is left of
        // the logged request. It may travel in the authorization header and nowhere else.
        auto rest = request;
        rest["headers"].erase("authorization");
        EXPECT_EQ(rest.dump().find(key), std::string::npos) << rest.dump();
    }

    // Stored days are never asked for again; the status sends nothing and lists the four datasets.
    auto again = sync({{"source", "massive"}, {"symbols", {"AAPL", "MSFT"}}});
    ASSERT_TRUE(again) << again.error().text();
    // The worker's clock is virtual and its pauses take no time, so no new day has begun since the
    // first sync and there is nothing to fetch.
    EXPECT_EQ((*again)["requests"], 0);
    auto status = orvo::test::await(lab_.app(), worker::call(lab_.app(), worker::PoolKind::Data, "data.status",
                                                             json::object(), std::chrono::seconds(20)));
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ((*status)["connectors"][0]["id"], "massive_rest");
    EXPECT_EQ((*status)["connectors"][0]["state"], "ok");
    EXPECT_EQ((*status)["datasets"].size(), 5u) << "the four synced and the synthetic SPY bars";
    // Still the four requests of the first sync, as the server saw them: this confirms the
    // worker's own count of 0 and that the status call sent nothing.
    EXPECT_EQ(orvo::test::read_json_lines(log_).size(), 4u);

    // A refused key: the sync reports the refusal, without the key, and stores nothing.
    ::setenv("MASSIVE_API_KEY", "mk-refused-0042", 1);
    // A process gets its environment when it starts, so a worker that is already running would
    // still hold the old key. Draining the pool makes the next call start a new one.
    worker::drain_pool(lab_.app(), worker::PoolKind::Data);
    auto refused = sync({{"source", "massive"}, {"symbols", {"NVDA"}}});
    // The call itself succeeds: a refusal by the provider is reported for the symbol in "errors"
    // and is not a failure of the worker.
    ASSERT_TRUE(refused) << refused.error().text();
    EXPECT_EQ((*refused)["datasets"], json::array());
    ASSERT_FALSE((*refused)["errors"].empty());
    EXPECT_EQ((*refused)["errors"][0], "NVDA (split): Massive answered HTTP 401 (Unknown API Key).");
    EXPECT_EQ(refused->dump().find("mk-refused-0042"), std::string::npos);
}

}  // namespace
}  // namespace orvo::lab::test
