// The lab tools over the real research worker on synthetic bars: a strategy checked by the engine, a requested
// research backtest run and reported, the three audits' automated checks and the auditors' submissions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "lab/runtime/status.h"
#include "lab/worker/pool.h"
#include "lab_tools_fixture.h"

namespace orvo::lab::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using store::TaskKind;

// Dates in year-month-day form sort as text in calendar order, so the test can compare them as
// strings.
constexpr char const* holdout = "2006-01-02";

// Swaps in a real Python worker process for the tool tests. SetUp prepares the lab first, then the
// worker's timings and clock, then the interpreter and source path, and last the bars that the
// backtest reads.
class RealWorkerTools : public LabToolsTest {
protected:
    void SetUp() override {
        auto const* python = std::getenv("ORVO_LAB_TEST_PYTHON");
        // An empty variable counts as unset. The skip returns before the lab is set up, and the
        // test body does not run.
        if (!python || !*python) GTEST_SKIP() << "run through tools_run.sh, which makes the research venv";
        LabToolsTest::SetUp();
        // There is no WHERE clause, so each mission in the lab gets this holdout.
        lab_.exec(fmt::format("UPDATE missions SET holdout_start = '{}'", holdout));
        worker::Timings timings;
        // A real interpreter has to start up, so the wait for it is a full minute, measured on the
        // real steady clock.
        timings.ready_wait = std::chrono::seconds(60);
        worker::install_worker_state(lab_.app(), timings, [] { return std::chrono::steady_clock::now(); });
        src_ = fs::path(ORVO_LAB_SOURCE_DIR) / "python" / "src";
        runtime::set_ready_runtime(lab_.app(), runtime::ReadyRuntime{python, src_});
        // Eight years of bars of three symbols, written by the package's own dataset store.
        auto script = fmt::format(
            "MIVOR_LAB_HOME='{}' PYTHONPATH='{}' '{}' -c 'from mivor_lab import datasets\n"
            "for i, s in enumerate((\"AAA\", \"BBB\", \"CCC\")):\n"
            "    datasets.write_bars(s, datasets.synthetic_bars(s, years=8, seed=i + 1), \"synthetic\")'",
            lab_.state().paths.home.string(), src_.string(), python);
        // The Python code sits in a single-quoted shell argument, so it may use only double
        // quotes; a single quote would end it early. `enumerate` starts at 0, which gives AAA, BBB
        // and CCC the seeds 1, 2 and 3 and so different bars. A non-zero exit status is fatal
        // here, and the test body then does not run without data.
        ASSERT_EQ(std::system(script.c_str()), 0) << script;
    }
    // The pools are closed while `lab_`, which owns the app they are looked up by, still exists.
    void TearDown() override { worker::close_pools(lab_.app()); }

    fs::path src_;
};

TEST_F(RealWorkerTools, FromTheStrategyToTheSubmittedAudits) {
    // Taken before the first tool call; the signals sent along the way are drained from it at the
    // end.
    auto channel = orchestrator();
    auto hyp = hypothesis("sd", "sd-critic", store::HypothesisStatus::ApprovedForTesting).id;
    auto plan = task("cqro", TaskKind::Plan);
    // The first symbol is in lower case on purpose of the check below, which expects the stored
    // spec to hold `AAA`.
    json spec = json::parse(R"({"schema": "mivor.strategy/1", "name": "breakout",
        "universe": {"symbols": ["aaa", "BBB", "CCC"]},
        "entry": {"feature": "close", "op": ">", "value": {"feature": "high_20"}},
        "filters": [{"feature": "rsi_14", "op": "<", "value": 80}], "exit": {"maxBars": 15, "targetR": 2}})");
    json entry{{"component", "entry"}, {"rule", "close above the 20-day high"}, {"source", "desk"}, {"why", "flows"},
               {"authorAgent", "sd"}, {"limitations", "daily bars only"}};

    // The engine refuses a broken spec and normalises a sound one.
    auto broken = call("cqro", plan, "lab_strategy_create",
                       {{"name", "Broken"}, {"spec", {{"schema", "mivor.strategy/1"}}}, {"provenance", {entry}},
                        {"hypotheses", {hyp}}});
    // Only the start of the message is compared, because the rest is the engine's own account of
    // the faults.
    EXPECT_EQ(broken.text.rfind("The spec is not valid, nothing was stored: ", 0), 0u) << broken.text;
    auto created = call("cqro", plan, "lab_strategy_create",
                        {{"name", "Breakout"}, {"spec", spec}, {"provenance", {entry}}, {"hypotheses", {hyp}}});
    ASSERT_FALSE(created.error) << created.text;
    auto stv = created.value()["strategyVersionId"].get<std::string>();
    EXPECT_EQ(text("SELECT json_extract(spec, '$.universe.symbols[0]') FROM strategy_versions"), "AAA");
    // The same raw spec, still with the lower-case symbol, has to be recognised as the stored v1.
    // The strategy is STR-0001 although a refused call came first, so that call used up no number.
    auto same = call("cqro", plan, "lab_strategy_revise",
                     {{"strategyId", "STR-0001"}, {"spec", spec}, {"changeNote", "Same again."}});
    EXPECT_EQ(same.text, "The spec is identical to " + stv + " (v1, same spec hash); a new version needs a real change.");

    auto requested = call("cqro", plan, "lab_backtest_request",
                          {{"strategyVersionId", stv}, {"mode", "research"}, {"objective", "Check the edge."}});
    ASSERT_FALSE(requested.error) << requested.text;
    // The request opens the task under which `head-backtest` both runs and reports the backtest.
    auto bt_task = requested.value()["taskId"].get<std::string>();
    auto ran = call("head-backtest", bt_task, "lab_backtest_run", {{"strategyVersionId", stv}});
    ASSERT_FALSE(ran.error) << ran.text;
    auto bt = ran.value()["backtestId"].get<std::string>();
    ASSERT_EQ(ran.value()["status"], "done") << ran.text;
    auto results_path = lab_.state().paths.artifacts / bt / "results.json";
    std::ifstream in(results_path);
    auto results = json::parse(in);
    // Closed here because the same path is opened for writing further down.
    in.close();
    // With no trades the loop below would pass without checking anything.
    ASSERT_FALSE(results["trades"].empty());
    for (auto const& trade : results["trades"]) EXPECT_LT(trade["exitDate"].get<std::string>(), holdout);
    auto reported = call("head-backtest", bt_task, "lab_backtest_report", {{"backtestId", bt}, {"report", "Sound."}});
    ASSERT_FALSE(reported.error) << reported.text;

    // Trades pushed into the holdout without costs: a failed critical check for data and for execution.
    for (auto& trade : results["trades"]) {
        // An exit on the holdout's first day already counts as touching it: the run's own trades
        // had to lie strictly before that date.
        trade["exitDate"] = holdout;
        trade["costs"] = 0.0;
    }
    // The temporary stream is destroyed at the end of this statement, which flushes the file
    // before the audits read it.
    std::ofstream(results_path) << results.dump();
    Refs refs;
    refs.backtest_id = bt;
    std::map<std::string, std::string> tasks;
    std::map<std::string, std::string> verdicts;
    for (auto const* agent : {"audit-data", "audit-stats", "audit-exec"}) {
        // The task ids are kept by agent, since each submission below has to come from the task
        // that ran the audit.
        tasks[agent] = task(agent, TaskKind::Audit, refs);
        auto audited = call(agent, tasks[agent], "lab_audit_run", {{"backtestId", bt}});
        ASSERT_FALSE(audited.error) << audited.text;
        verdicts[agent] = audited.value()["automatedVerdict"].get<std::string>();
        EXPECT_TRUE(audited.value()["summary"].is_string()) << audited.text;
    }
    EXPECT_EQ(verdicts["audit-data"], "invalid");
    EXPECT_EQ(verdicts["audit-exec"], "fail");
    // The exact verdict on the statistics is left open; the altered trades only must not pass.
    EXPECT_NE(verdicts["audit-stats"], "pass");
    // A second run under the same task hands back the stored audit, AUD-0001, which is the first
    // because `audit-data` ran first.
    auto again = call("audit-data", tasks["audit-data"], "lab_audit_run", {{"backtestId", bt}});
    EXPECT_EQ(event_titles("tool_call").back(), "lab_audit_run \u2192 AUD-0001 invalid (stored)") << again.text;

    json finding{{"severity", "critical"}, {"title", "Holdout touched"}, {"detail", "Every trade exits on the holdout."}};
    // The submitted verdict need not match the automated one: `audit-exec` got `fail` and still
    // submits `invalid`.
    for (auto const* agent : {"audit-data", "audit-stats", "audit-exec"}) {
        auto submitted = call(agent, tasks[agent], "lab_audit_submit",
                              {{"backtestId", bt}, {"verdict", "invalid"}, {"findings", {finding}},
                               {"summary", "Not usable."}});
        EXPECT_FALSE(submitted.error) << submitted.text;
    }
    std::vector<orchestrator::Signal> audits;
    // Draining may also yield signals of other kinds, so only the submissions are kept, one for
    // each auditor.
    for (auto& signal : drain(*channel))
        if (std::holds_alternative<orchestrator::AuditSubmitted>(signal)) audits.push_back(signal);
    EXPECT_EQ(audits.size(), 3u);
}

}  // namespace
}  // namespace orvo::lab::test
