// The lab tools that run long work in the research worker (analyses, backtest runs) through the real call path,
// with the stand-in worker scripted per method and the twelve-minute wait on a clock the test moves.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "lab/agents/tools/work/analysis_job.h"
#include "lab/agents/tools/work/backtest_run.h"
#include "lab/agents/tools/work/job_wait.h"
#include "lab/research/runtime/status.h"
#include "lab/store/cycle_queries.h"
#include "lab/store/metric_set.h"
#include "lab/research/worker/pool.h"
#include "../lab_worker_tools_fixture.h"
#include "support/manual_clock.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using store::TaskKind;

class LabJobTools : public LabWorkerToolsTest {
protected:
    std::string version() { return strategy_version({{"format", "mivor.strategy/1"}, {"name", "Breakout"}}); }
    // The CQRO's request; answers the Head Backtest Engineer's new task.
    std::string request(std::string const& stv, std::string const& mode) {
        auto plan = task("cqro", TaskKind::Plan);
        auto asked = call("cqro", plan, "lab_backtest_request",
                          {{"strategyVersionId", stv}, {"mode", mode}, {"objective", "Check the edge."}});
        EXPECT_FALSE(asked.error) << asked.text;
        return asked.value()["taskId"].get<std::string>();
    }
    Answer run(std::string const& task_id, std::string const& stv, json plan = json::object()) {
        return call("head-backtest", task_id, "lab_backtest_run", {{"strategyVersionId", stv}, {"plan", plan}});
    }
    // A running research backtest of `stv` in mission M-001, as its preparation hands it on.
    tools::work::PreparedBacktest open_run(std::string const& stv) {
        auto made = store::insert_backtest(*lab_.store(),
                                           {.strategy_version_id = stv, .session_id = "SES-0001", .task_id = "TSK-000001",
                                            .mode = store::BacktestMode::Research, .objective = "o"});
        EXPECT_TRUE(made) << made.error();
        tools::work::PreparedBacktest prepared;
        prepared.backtest = *made;
        prepared.family = "M-001";
        return prepared;
    }
    static json backtest_reply() {
        store::MetricSet headline;
        headline.trades = 12;
        headline.expectancy_r = 0.125;
        return {{"headline", headline.to_value()},
                {"warnings", {"thin data"}},
                {"trialSharpe", 0.8},
                {"segments", {{"full", {{"trades", 12}}}}},
                {"dataVersions", {{"bars:SPY", "sha-1"}}},
                {"codeVersion", "lab-1"},
                {"artifactDir", "artifacts/x"}};
    }
    static json backtest_script(json reply = backtest_reply()) {
        return {{"resultsFrom", ORVO_WORKER_RESULTS}, {"result", std::move(reply)}};
    }
};

TEST_F(LabJobTools, AnAnalysisRunIsStoredWithItsTrialAndAnswersPreviews) {
    json rows = json::array();
    for (int i = 0; i < 5; ++i) rows.push_back({{"h", i}, {"mean", 0.1 * i}});
    script({{"analysis.run",
             {{"result",
               {{"isTrial", true},
                {"nVariants", 2.5},
                {"summary", {{"meanReturn", 0.02}}},
                {"tables", {{"byHorizon", rows}, {"odd", 3}}},
                {"warnings", {"a", nullptr, 3}},
                {"dataVersions", {{"b", 2}, {"a", "x"}}},
                {"codeVersion", "c1"},
                {"trialSharpe", 1}}}}}});
    auto answer = call("sd", "", "lab_analysis_run",
                       {{"kind", "forward_returns"}, {"params", {{"h", 5}}}, {"purpose", " Does it drift? "}});
    ASSERT_FALSE(answer.error) << answer.text;
    auto value = answer.value();
    EXPECT_EQ(value["experimentId"], "EXP-0001");
    EXPECT_EQ(value["status"], "done");
    EXPECT_EQ(value["nVariants"], 3);
    EXPECT_EQ(value["tables"]["byHorizon"],
              json({{"rows", 5}, {"columns", {"h", "mean"}}, {"first", {rows[0], rows[1], rows[2]}}}));
    EXPECT_EQ(value["tables"]["odd"], json({{"rows", 0}, {"columns", json::array()}, {"first", json::array()}}));
    EXPECT_EQ(value["warnings"], json({"a", "3"}));
    EXPECT_EQ(value["dataVersions"], json({{"a", "x"}, {"b", "2"}}));
    EXPECT_EQ(value["researchDataUntil"], "2024-04-30");

    auto request = sent("analysis.run");
    EXPECT_EQ(request, json({{"experimentId", "EXP-0001"},
                             {"kind", "forward_returns"},
                             {"params", {{"h", 5}}},
                             {"seed", tools::work::experiment_seed("EXP-0001")},
                             {"until", "2024-04-30"},
                             {"holdoutStart", "2024-05-01"}}));
    EXPECT_LT(tools::work::experiment_seed("EXP-0001"), std::uint64_t{1} << 63);
    EXPECT_NE(tools::work::experiment_seed("EXP-0001"), tools::work::experiment_seed("EXP-0002"));
    EXPECT_EQ(read::joined(*lab_.store(), "experiments", {"status", "n_variants", "is_trial", "data_versions", "warnings", "purpose"}),
              R"(done:3:1:{"a":"x","b":"2"}:["a","3"]:Does it drift?)");
    EXPECT_EQ(read::joined(*lab_.store(), "trials", {"family", "source_kind", "source_id", "n_variants", "sharpe", "session_id"}),
              "M-001:experiment:EXP-0001:3:1.0:SES-0001");
    EXPECT_EQ(event_titles("experiment_finished").size(), 1u);

    // Refused before anything is stored.
    struct Case {
        json args;
        std::string refusal;
    } const cases[] = {
        {{{"kind", "SD_zone"}}, "\"SD_zone\" is not a study kind (lowercase, e.g. sd_zone_outcomes)."},
        {{{"kind", "custom"}}, "Custom code runs through lab_analysis_custom."},
        {{{"kind", "x"}, {"params", {1, 2}}}, "\u201cparams\u201d must be a JSON object (got [1,2])."},
        {{{"kind", "x"}, {"params", {{"p", std::string(19993, 'x')}}}},
         "\u201cparams\u201d is too large (at most 20000 characters of JSON)."},
    };
    for (auto const& c : cases) EXPECT_EQ(call("sd", "", "lab_analysis_run", c.args).text, c.refusal);
    EXPECT_EQ(read::count(*lab_.store(), "experiments"), 1);
}

TEST_F(LabJobTools, AnAnalysisOutsideASessionCountsForTheLabFamilyAndAStrangerStartsNone) {
    lab_.plant("missions", {{"id", "M-002"}, {"name", "Early"}, {"objective", "obj"}, {"markets", "[]"},
                            {"objectives", "[]"}, {"holdout_start", "2024-03-01"}, {"definition", "{}"},
                            {"created_at", "2025-01-01T00:00:00.000Z"}, {"updated_at", "2025-01-01T00:00:00.000Z"}});
    script({{"analysis.run", {{"result", {{"isTrial", true}}}}}});
    EXPECT_EQ(call(run_of("nobody", "", ""), "lab_analysis_run", {{"kind", "feature_summary"}}).text,
              "Agent nobody is not part of the lab organisation.");
    auto answer = call(run_of("sd", "", ""), "lab_analysis_run", {{"kind", "feature_summary"}});
    ASSERT_FALSE(answer.error) << answer.text;
    EXPECT_EQ(answer.value()["experimentId"], "EXP-0001");
    EXPECT_EQ(sent("analysis.run")["until"], "2024-02-29");
    EXPECT_EQ(sent("analysis.run")["holdoutStart"], "2024-03-01");
    EXPECT_EQ(read::joined(*lab_.store(), "experiments", {"session_id"}), "NULL");
    EXPECT_EQ(read::joined(*lab_.store(), "trials", {"family", "mission_id", "n_variants"}), "lab:NULL:1");
}

// A study of one variant run again tries nothing new; with other parameters or in another family it does.
TEST_F(LabJobTools, AStudyOfOneVariantCountsOncePerFamily) {
    script({{"analysis.run", {{"result", {{"isTrial", true}, {"nVariants", 1}}}}}});
    json study{{"kind", "forward_returns"}, {"params", {{"horizon", 5}}}};
    auto other = study;
    other["params"]["horizon"] = 10;
    for (auto const& [session, args] : std::vector<std::pair<std::string, json>>{
             {"SES-0001", study}, {"SES-0001", study}, {"SES-0001", other}, {"", study}})
        ASSERT_FALSE(call(run_of("sd", "", session), "lab_analysis_run", args).error);
    EXPECT_EQ(read::joined(*lab_.store(), "trials", {"family", "source_id", "n_variants"}),
              "M-001:EXP-0001:1,M-001:EXP-0002:0,M-001:EXP-0003:1,lab:EXP-0004:1");
}

TEST_F(LabJobTools, WhatAStudyAnswersIsStoredAsTheExperimentReadsIt) {
    struct Case {
        json result;
        std::string stored;  // is_trial:n_variants:summary:data_versions:warnings:trial_sharpe:code_version
    } const cases[] = {
        {json::array({1, 2}), "0:0:NULL:{}:[]:NULL:NULL"},
        {{{"isTrial", "true"}, {"nVariants", -4}, {"summary", "text"}}, "0:0:NULL:{}:[]:NULL:NULL"},
        {{{"isTrial", true}, {"trialSharpe", "0.5"}, {"codeVersion", 7}}, "1:1:NULL:{}:[]:NULL:NULL"},
        {{{"nVariants", 2.5}, {"trialSharpe", 0.5}, {"codeVersion", "v2"}}, "0:3:NULL:{}:[]:0.5:v2"},
    };
    for (auto const& c : cases) {
        script({{"analysis.run", {{"result", c.result}}}});
        auto answer = call("sd", "", "lab_analysis_run", {{"kind", "feature_summary"}});
        ASSERT_FALSE(answer.error) << answer.text;
        auto id = answer.value()["experimentId"].get<std::string>();
        EXPECT_EQ(read::joined(*lab_.store(), "experiments",
                                {"is_trial", "n_variants", "summary", "data_versions", "warnings", "trial_sharpe", "code_version"},
                                {{"id", id}, {"status", "done"}}),
                  c.stored)
            << c.result.dump();
    }
    // Only the study that said it was a trial counts one.
    EXPECT_EQ(read::joined(*lab_.store(), "trials", {"source_id", "n_variants", "sharpe"}),
              "EXP-0003:1:NULL");
}

TEST_F(LabJobTools, CustomCodeSendsItsNormalisedInputsAndHonoursTheSetting) {
    script({{"analysis.custom", {{"result", {{"summary", {{"r", 1}}}}}}}});
    auto args = json{{"code", "result = 1"},
                     {"purpose", "p"},
                     {"inputs", {{"symbols", {" spy ", "SPY"}}, {"features", json::array()}, {"zones", false}}}};
    auto answer = call("sd", "", "lab_analysis_custom", args);
    ASSERT_FALSE(answer.error) << answer.text;
    EXPECT_EQ(sent("analysis.custom")["inputs"], json({{"symbols", {"SPY"}}, {"features", json::array()}, {"zones", false}}));
    EXPECT_FALSE(sent("analysis.custom").contains("codeSha256"));
    EXPECT_EQ(nlohmann::json::parse(read::text(*lab_.store(), "experiments", "params").value_or("{}")).value("codeSha256", ""),
              sha256_hex("result = 1"));
    EXPECT_EQ(read::joined(*lab_.store(), "experiments", {"kind", "is_trial", "n_variants"}), "custom:0:0");

    auto no_zones = args;
    no_zones["inputs"]["zones"] = nullptr;
    ASSERT_FALSE(call("sd", "", "lab_analysis_custom", no_zones).error);
    EXPECT_FALSE(sent("analysis.custom")["inputs"].contains("zones"));

    for (auto [inputs, refusal] : {std::pair{json{{"symbols", json::array()}}, "inputs.symbols needs at least one ticker."},
                                   {json{{"symbols", {"SPY"}}, {"features", {"sd-zone"}}},
                                    "\"sd-zone\" is not a feature name (see lab_features_list)."},
                                   {json{{"symbols", {"SPY"}}, {"zones", 1}},
                                    "inputs.zones must be true / false or an object of SDParams overrides."},
                                   {json("SPY"), "\u201cinputs\u201d must be an object {symbols, features?, zones?}."}}) {
        auto bad = args;
        bad["inputs"] = inputs;
        EXPECT_EQ(call("sd", "", "lab_analysis_custom", bad).text, refusal);
    }
    auto settings = lab_.state().settings_copy();
    settings.allowCustomCode = false;
    lab_.state().replace_settings(settings);
    EXPECT_EQ(call("sd", "", "lab_analysis_custom", json::object()).text,
              "Custom analysis code is turned off in the lab settings (allowCustomCode). Use lab_analysis_run.");
    EXPECT_EQ(read::count(*lab_.store(), "experiments"), 2);
}

TEST_F(LabJobTools, AFailedStudyACrashedWorkerAndAFailedResultWriteLeaveTheExperimentFailed) {
    script({{"analysis.run", {{"error", {{"code", "data"}, {"message", "No bars for ZZZ."}}}}}});
    auto failed = call("sd", "", "lab_analysis_run", {{"kind", "feature_summary"}});
    EXPECT_TRUE(failed.error);
    EXPECT_EQ(failed.text.rfind("EXP-0001 failed: ", 0), 0u) << failed.text;
    EXPECT_NE(failed.text.find("No bars for ZZZ."), std::string::npos);
    EXPECT_EQ(event_titles("experiment_failed").size(), 1u);

    script({{"analysis.run", {{"exit", true}}}});
    EXPECT_TRUE(call("sd", "", "lab_analysis_run", {{"kind", "feature_summary"}}).error);

    script({{"analysis.run", {{"result", {{"isTrial", true}}}}}});
    lab_.fail_writes({.table = "experiments", .write = store::PlantedWrite::Update, .column = store::Ident("status"),
                      .new_row = store::Match{"status", "done"}, .message = "disk is full"});
    auto unstored = call("sd", "", "lab_analysis_run", {{"kind", "feature_summary"}});
    EXPECT_TRUE(unstored.error);
    EXPECT_NE(unstored.text.find("disk is full"), std::string::npos) << unstored.text;
    EXPECT_EQ(read::joined(*lab_.store(), "experiments", {"status"}),
              "failed,failed,failed");
    EXPECT_NE(read::text(*lab_.store(), "experiments", "error", {{"id", "EXP-0003"}}).value_or("").find("disk is full"), std::string::npos);
    EXPECT_EQ(read::count(*lab_.store(), "trials"), 0);
}

TEST_F(LabJobTools, AThirteenMinuteStudyAnswersRunningAtTwelveAndFinishesLater) {
    script({{"analysis.run", {{"gate", "release"}, {"result", {{"summary", {{"r", 1}}}}}}}});
    auto before = clock_->pending();
    auto pending = aside([&] { return call("sd", "", "lab_analysis_run", {{"kind", "slow"}}); });
    wait_for_timer(before);
    clock_->advance(tools::work::job_wait_limit);
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
    auto answer = pending.get();
    ASSERT_FALSE(answer.error) << answer.text;
    EXPECT_EQ(answer.value(), json({{"experimentId", "EXP-0001"},
                                    {"status", "running"},
                                    {"note", "Still running after 12 minutes; it continues in the background. Check "
                                             "lab_experiment_get EXP-0001 later."}}));
    EXPECT_EQ(read::text(*lab_.store(), "experiments", "status").value_or(""), "running");
    write_text(home() / "release", "");
    EXPECT_TRUE(becomes([&] { return read::text(*lab_.store(), "experiments", "status").value_or(""); }, "done"));
    EXPECT_TRUE(becomes([&] { return std::to_string(read::count(*lab_.store(), "events", {{"kind", "experiment_finished"}})); }, "1"));
}

TEST_F(LabJobTools, ABacktestRunIsIngestedAndItsMainRunReported) {
    auto channel = orchestrator();
    auto stv = version();
    auto task_id = request(stv, "research");
    script({{"backtest.run", backtest_script()}});
    EXPECT_EQ(call("sd", task_id, "lab_backtest_run", {{"strategyVersionId", stv}}).text,
              "Only the Head Backtest Engineer runs backtests.");
    EXPECT_EQ(run(task_id, stv, {{"mode", "validation"}}).text,
              "The request is for mode research; plan.mode \"validation\" can't change it (omit it).");
    EXPECT_EQ(run(task_id, stv, {{"holdoutStart", "2024-06-01"}}).text,
              "plan.holdoutStart comes from the mission (2024-05-01) and can't be changed (omit it).");
    EXPECT_EQ(read::count(*lab_.store(), "backtests"), 0);

    auto answer = run(task_id, stv, {{"mode", "research"}, {"holdoutStart", "2024-5-1"}});
    ASSERT_FALSE(answer.error) << answer.text;
    auto value = answer.value();
    EXPECT_EQ(value["backtestId"], "BT-0001");
    EXPECT_EQ(value["status"], "done");
    EXPECT_EQ(value["hasResults"], true);
    EXPECT_EQ(value["period"], json({{"start", "2000-01-03"}, {"end", "2001-09-28"}}));
    EXPECT_EQ(value["headline"]["trades"], 12);
    EXPECT_EQ(value["trialsBefore"], 0);
    EXPECT_EQ(value["warnings"], json({"thin data"}));

    auto sent_plan = sent("backtest.run");
    EXPECT_EQ(sent_plan["plan"], json({{"mode", "research"}, {"holdoutStart", "2024-05-01"}}));
    EXPECT_EQ(sent_plan["trials"],
              json({{"family", "M-001"}, {"n", 0}, {"sharpes", json::array()}, {"tried", json::array()}}));
    EXPECT_EQ(sent_plan["spec"]["name"], "Breakout");
    EXPECT_EQ(read::joined(*lab_.store(), "backtests", {"status", "has_results", "warnings", "trial_sharpe", "code_version", "segments"}),
              R"(done:1:["thin data"]:0.8:lab-1:{"full":{"trades":12}})");
    auto commission = nlohmann::json::parse(read::text(*lab_.store(), "backtests", "costs").value_or("{}"))["commissionBps"];
    EXPECT_TRUE(commission.is_number_float() && commission.get<double>() == 1.0) << commission;
    EXPECT_EQ(read::joined(*lab_.store(), "trials", {"family", "source_kind", "n_variants", "sharpe"}),
              "M-001:backtest:1:0.8");
    EXPECT_EQ(event_titles("backtest_started"), std::vector<std::string>{"BT-0001 started: research backtest of " + stv});
    EXPECT_EQ(event_titles("backtest_finished"),
              std::vector<std::string>{"BT-0001 finished: 12 trades, expectancy +0.125 R"});
    EXPECT_EQ(run(task_id, stv).text, "This research task already has 1 finished run(s) (BT-0001) — the most it may "
                                      "run. Never re-run to improve a result; report what you have.");

    auto report = [&](std::string agent, std::string id) {
        return call(agent, task_id, "lab_backtest_report", {{"backtestId", id}, {"report", "Solid on " + id + "."}});
    };
    EXPECT_EQ(report("cqro", "BT-0001").text, "Only the Head Backtest Engineer reports backtests.");
    EXPECT_EQ(report("head-backtest", "BT-0009").text, "Backtest BT-0009 was not found");
    auto reported = report("head-backtest", "BT-0001");
    ASSERT_FALSE(reported.error) << reported.text;
    EXPECT_EQ(reported.value()["reported"], true);
    EXPECT_EQ(report("head-backtest", "BT-0001").text,
              "This task already reported BT-0001; one report per backtest request.");
    auto signals = drain(*channel);
    ASSERT_FALSE(signals.empty());
    EXPECT_EQ(signals.back(), inbox::Signal{inbox::BacktestReported{"BT-0001"}});
}

TEST_F(LabJobTools, ABacktestRunIsRefusedBeforeItsRowWithoutARequestAMissionOrAFreeTask) {
    auto stv = version();
    auto other = version();
    auto task_id = request(stv, "research");
    auto plan_task = task("head-backtest", TaskKind::Plan);
    auto bare_task = task("head-backtest", TaskKind::Backtest);
    auto run_in = [&](std::string task_id, std::string session, json args) {
        return call(run_of("head-backtest", std::move(task_id), std::move(session)), "lab_backtest_run", std::move(args));
    };
    json args{{"strategyVersionId", stv}};
    struct Case {
        std::string task_id, session;
        json args;
        std::string refusal;
    } const cases[] = {
        {"", "SES-0001", args, "This run is not bound to a task, so this tool can't be used."},
        {plan_task, "SES-0001", args,
         "lab_backtest_run only works in a backtest task; your task " + plan_task + " is a plan task."},
        {bare_task, "SES-0001", args,
         "Your task " + bare_task + " has no backtest request; backtests run only on a CQRO request (lab_backtest_request)."},
        {task_id, "SES-0001", {{"strategyVersionId", other}}, "Your backtest task is for " + stv + ", not " + other + "."},
        {task_id, "", args, "This run has no session mission, so the holdout can't be protected; no backtest runs."},
        {task_id, "SES-0001", {{"strategyVersionId", stv}, {"plan", {{"zeta", 1}, {"alpha", 2}}}},
         "plan: unknown key \"alpha\" (allowed: mode, start, end, holdoutStart, splits, walkForward, sensitivity, "
         "ablation, monteCarlo, control, costs, benchmark)."},
    };
    for (auto const& c : cases) EXPECT_EQ(run_in(c.task_id, c.session, c.args).text, c.refusal);

    lab_.update_all("missions", {{"holdout_start", nullptr}});
    EXPECT_EQ(run_in(task_id, "SES-0001", args).text,
              "The mission's holdout start isn't frozen yet (it is frozen at the first successful price sync). Sync "
              "prices first: no backtest runs without holdout protection.");
    lab_.update_all("missions", {{"holdout_start", "2024-05-01"}});
    EXPECT_EQ(read::count(*lab_.store(), "backtests"), 0);
    auto open = store::insert_backtest(*lab_.store(), {.strategy_version_id = stv, .task_id = task_id,
                                                              .mode = store::BacktestMode::Research, .objective = "o"});
    ASSERT_TRUE(open) << open.error();
    EXPECT_EQ(run_in(task_id, "SES-0001", args).text,
              open->id + " of this task is still running; wait for it (lab_backtest_get).");
}

TEST_F(LabJobTools, ARunWithoutItsResultsFileIsStoredButCannotBeReported) {
    auto stv = version();
    auto task_id = request(stv, "research");
    auto other_task = request(stv, "validation");
    script({{"backtest.run", {{"result", backtest_reply()}}}});
    auto answer = run(task_id, stv);
    ASSERT_FALSE(answer.error) << answer.text;
    EXPECT_EQ(answer.value()["hasResults"], false);
    EXPECT_EQ(answer.value()["period"], json({{"start", nullptr}, {"end", nullptr}}));
    EXPECT_EQ(read::text(*lab_.store(), "backtests", "warnings").value_or(""),
              R"(["thin data","results.json: Backtest BT-0001 has no results yet (status: running, verdict: pending)."])");
    auto report = [&](std::string const& task, std::string const& id) {
        return call("head-backtest", task, "lab_backtest_report", {{"backtestId", id}, {"report", "r"}});
    };
    EXPECT_EQ(report(task_id, "BT-0001").text, "BT-0001 has no valid results.json, so it can't be audited; describe the "
                                               "engine problem in your finish summary instead.");
    EXPECT_EQ(report(other_task, "BT-0001").text, "BT-0001 is not a run of your task " + other_task + ".");
    script({{"backtest.run", {{"error", {{"code", "data"}, {"message", "no bars"}}}}}});
    EXPECT_TRUE(run(other_task, stv).error);
    EXPECT_EQ(report(other_task, "BT-0002").text, "BT-0002 has not finished (status failed); report only a finished run.");
    auto plan = task("head-backtest", TaskKind::Plan);
    EXPECT_EQ(report(plan, "BT-0001").text,
              "lab_backtest_report only works in a backtest task; your task " + plan + " is a plan task.");
}

TEST_F(LabJobTools, EngineRefusalsKeepTheRetryWhileCrashesAndFailedWritesUseIt) {
    auto stv = version();
    auto task_id = request(stv, "research");
    script({{"backtest.run", {{"error", {{"code", "bad_request"}, {"message", "unknown rule \"x\""}}}}}});
    EXPECT_EQ(run(task_id, stv).text,
              "BT-0001 failed: Refused by the engine before running (bad_request): unknown rule \"x\"");
    script({{"backtest.run", {{"exit", true}}}});
    EXPECT_EQ(run(task_id, stv).text.rfind("BT-0002 failed: ", 0), 0u);
    // One retry after an engine failure; refusals before running did not count.
    script({{"backtest.run", backtest_script()}});
    lab_.fail_writes({.table = "backtests", .write = store::PlantedWrite::Update, .column = store::Ident("status"),
                      .new_row = store::Match{"status", "done"}, .message = "disk is full"});
    EXPECT_NE(run(task_id, stv).text.find("disk is full"), std::string::npos);
    EXPECT_EQ(read::joined(*lab_.store(), "backtests", {"status"}),
              "failed,failed,failed");
    EXPECT_EQ(read::count(*lab_.store(), "trials"), 0);
    EXPECT_EQ(run(task_id, stv).text, "This task already used its retry (2 failed run(s)); report the engine error "
                                      "instead of trying again.");
    EXPECT_EQ(event_titles("backtest_failed").size(), 2u);
}

TEST_F(LabJobTools, AValidationStressRunIsRefusedAsTheReportAndALongRunFinishesInTheBackground) {
    auto stv = version();
    auto task_id = request(stv, "validation");
    script({{"backtest.run", backtest_script()}});
    ASSERT_FALSE(run(task_id, stv).error);
    EXPECT_EQ(run(task_id, stv, {{"costs", {{"multiplier", 1.5}}}}).text,
              "The second validation run is the cost stress of BT-0001: the same version and plan with "
              "costs.multiplier 2.0 (or more).");

    script({{"backtest.run", {{"gate", "release"}, {"resultsFrom", ORVO_WORKER_RESULTS}, {"result", backtest_reply()}}}});
    auto before = clock_->pending();
    auto pending = aside([&] { return run(task_id, stv, {{"costs", {{"multiplier", 2.5}}}}); });
    wait_for_timer(before);
    clock_->advance(tools::work::job_wait_limit);
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
    auto answer = pending.get();
    ASSERT_FALSE(answer.error) << answer.text;
    EXPECT_EQ(answer.value()["status"], "running");
    EXPECT_EQ(read::text(*lab_.store(), "backtests", "objective", {{"id", "BT-0002"}}).value_or(""),
              "Cost stress (costs ×2.5) of BT-0001 — an unaudited robustness run. Request: Check the edge.");
    write_text(home() / "release", "");
    EXPECT_TRUE(becomes([&] { return read::text(*lab_.store(), "backtests", "status", {{"id", "BT-0002"}}).value_or(""); }, "done"));

    auto report = [&](std::string id) {
        return call("head-backtest", task_id, "lab_backtest_report", {{"backtestId", id}, {"report", "r"}});
    };
    EXPECT_EQ(report("BT-0002").text, "BT-0002 is the cost-stress run (costs ×2.5); report the main run and reference "
                                      "the stress run inside the report.");
    EXPECT_FALSE(report("BT-0001").error);
}

// A validation's main run that charges costs goes to the auditors only beside its cost stress: the run's answer
// names the call that makes it, the report is refused until it has run (or is running) and names that call too,
// and the stress run's answer sends the engineer back to the main run's report. A task that can no longer make a
// stress run (its retry used) reports the main run without one.
TEST_F(LabJobTools, AValidationIsReportedBesideItsCostStressWhichTheAnswersName) {
    auto stv = version();
    auto task_id = request(stv, "validation");
    script({{"backtest.run", backtest_script()}});
    auto report = [&](std::string const& task, std::string const& id) {
        return call("head-backtest", task, "lab_backtest_report", {{"backtestId", id}, {"report", "r"}});
    };
    // The call an answer names, made as named.
    auto follow = [&](std::string const& task, std::string const& text) {
        auto at = text.find("lab_backtest_run {");
        EXPECT_NE(at, std::string::npos) << text;
        auto end = text.find(" \u2014 then", at);
        return call("head-backtest", task, "lab_backtest_run", json::parse(text.substr(at + 17, end - at - 17)));
    };
    auto call_text = R"(lab_backtest_run {"plan":{"costs":{"multiplier":2.0},"start":"2000-01-03"},"strategyVersionId":")" +
                     stv + R"("})";

    auto main = run(task_id, stv, {{"start", "2000-01-03"}});
    ASSERT_FALSE(main.error) << main.text;
    EXPECT_EQ(main.value()["note"],
              "Read the full results with lab_backtest_get BT-0001. Next run its cost stress, the same version and "
              "plan at higher costs: " + call_text + " \u2014 then hand BT-0001 to the auditors with "
              "lab_backtest_report and cite the stress run in the report.");
    auto refused = report(task_id, "BT-0001");
    EXPECT_TRUE(refused.error);
    EXPECT_EQ(refused.text, "BT-0001 charges costs and has no cost-stress run yet, and a validation goes to the "
                            "auditors with its stress run beside it. Run it first \u2014 " + call_text +
                                " \u2014 then report BT-0001 and cite the stress run in the report.");
    auto stress = follow(task_id, refused.text);
    ASSERT_FALSE(stress.error) << stress.text;
    EXPECT_EQ(stress.value()["note"], "Read the full results with lab_backtest_get BT-0002. It is the cost stress of "
                                      "BT-0001: hand BT-0001 to the auditors with lab_backtest_report and cite BT-0002 "
                                      "in the report.");
    EXPECT_FALSE(report(task_id, "BT-0001").error);

    // The engine fails the stress run and its retry: the main run is reported without one.
    auto other_stv = version();
    auto other = request(other_stv, "validation");
    auto first = run(other, other_stv);
    ASSERT_FALSE(first.error) << first.text;
    EXPECT_EQ(first.value()["backtestId"], "BT-0003");
    auto note = first.value()["note"].get<std::string>();
    script({{"backtest.run", {{"exit", true}}}});
    EXPECT_TRUE(follow(other, note).error);
    EXPECT_EQ(report(other, "BT-0003").text.substr(0, 58), "BT-0003 charges costs and has no cost-stress run yet, and ")
        << "the retry is left";
    EXPECT_TRUE(follow(other, note).error);
    EXPECT_FALSE(report(other, "BT-0003").error) << "no stress run can be made any more";
}

// Killed twice during one validation, in its main run and then in its cost stress, as a restart leaves them:
// each run still running in lab.db with no job left to end it, closed by the next start. A run the restart cut
// did not fail in the engine, so it keeps the task's retry and the stress runs after the second restart; engine
// failures still use it, the cut runs between them aside.
TEST_F(LabJobTools, RunsCutByARestartKeepTheTasksRetry) {
    auto stv = version();
    script({{"backtest.run", backtest_script()}});
    auto killed = [&](std::string const& task_id, json plan) {
        auto store = lab_.store();
        auto task = store::find_task(*store, task_id);
        ASSERT_TRUE(task && *task);
        auto started = tools::work::prepare_backtest_run(*store, tools::AgentBrief{.id = "head-backtest"}, "SES-0001",
                                                         **task, stv, std::move(plan));
        ASSERT_TRUE(started) << started.error().text;
        auto closed = store::close_interrupted_backtests(*store, store->now_text());
        ASSERT_TRUE(closed) << closed.error().fmt();
        EXPECT_EQ(*closed, std::vector<std::string>{started->backtest.id});
    };
    json stress{{"costs", {{"multiplier", 2.0}}}};
    auto validation = request(stv, "validation");
    killed(validation, json::object());
    ASSERT_FALSE(run(validation, stv).error);
    killed(validation, stress);
    auto answer = run(validation, stv, stress);
    ASSERT_FALSE(answer.error) << answer.text;
    EXPECT_EQ(answer.value()["backtestId"], "BT-0004");
    EXPECT_EQ(read::joined(*lab_.store(), "backtests", {"id", "status", "error"}),
              "BT-0001:failed:Orvo was closed while this was running.,BT-0002:done:NULL,"
              "BT-0003:failed:Orvo was closed while this was running.,BT-0004:done:NULL");
    EXPECT_EQ(read::text(*lab_.store(), "backtests", "objective", {{"id", "BT-0004"}}).value_or(""),
              "Cost stress (costs ×2) of BT-0002 — an unaudited robustness run. Request: Check the edge.");

    auto research = request(stv, "research");
    script({{"backtest.run", {{"exit", true}}}});
    killed(research, json::object());
    EXPECT_TRUE(run(research, stv).error);
    killed(research, json::object());
    EXPECT_TRUE(run(research, stv).error) << "one retry after the engine failure";
    EXPECT_EQ(run(research, stv).text, "This task already used its retry (2 failed run(s)); report the engine error "
                                       "instead of trying again.");
}

// A validation task that finished a run finishes as completed only once that run is reported (its cost stress
// aside): an unreported run would wait for its audits for ever. A task made to report a run of another task is
// held to it. A research run is exploratory: its task finishes as completed without a report.
TEST_F(LabJobTools, ACompletedBacktestTaskHasReportedItsRun) {
    auto stv = version();
    auto task_id = request(stv, "validation");
    script({{"backtest.run", backtest_script()}});
    auto finish = [&](std::string const& task, std::string outcome) {
        return call("head-backtest", task, "lab_finish_task", {{"summary", "Ran it."}, {"outcome", std::move(outcome)}});
    };
    EXPECT_FALSE(finish(task_id, "completed").error) << "no run yet: nothing to report";
    ASSERT_FALSE(run(task_id, stv).error);
    ASSERT_FALSE(run(task_id, stv, {{"costs", {{"multiplier", 2.0}}}}).error);
    auto refused = finish(task_id, "completed");
    EXPECT_TRUE(refused.error);
    EXPECT_EQ(refused.text, "BT-0001 has finished but is not reported, so nobody would audit it: report it with "
                            "lab_backtest_report (backtestId BT-0001 and your report), then finish as completed, or "
                            "finish as failed and say why it can't be reported.");
    EXPECT_FALSE(finish(task_id, "failed").error);

    auto asked = task("head-backtest", TaskKind::Backtest, [] {
        Refs refs;
        refs.backtest_id = "BT-0001";
        return refs;
    }());
    EXPECT_EQ(finish(asked, "completed").text.substr(0, 40), "BT-0001 has finished but is not reported");
    EXPECT_FALSE(call("head-backtest", asked, "lab_backtest_report", {{"backtestId", "BT-0001"}, {"report", "r"}}).error);
    EXPECT_EQ(read::text(*lab_.store(), "backtests", "report", {{"id", "BT-0001"}}), "r");
    EXPECT_FALSE(finish(asked, "completed").error);
    EXPECT_FALSE(finish(task_id, "completed").error);

    auto research = request(stv, "research");
    ASSERT_FALSE(run(research, stv).error);
    EXPECT_FALSE(finish(research, "completed").error);
    EXPECT_EQ(read::text(*lab_.store(), "backtests", "report", {{"id", "BT-0003"}}), std::nullopt);
    EXPECT_EQ(call("head-backtest", asked, "lab_backtest_report", {{"backtestId", "BT-0003"}, {"report", "r"}}).text,
              "BT-0003 is not a run of your task " + asked + ".");
}

// The engine is told the family's trials and the variants it tried (it adds the run's own it has not), and the
// ledger gets only what a run newly tried: a cost stress nothing, the same rules renamed under a wider grid its
// new combinations. An engine that names no variant is counted by the plan's. A cost stress of a spec without
// costs would change nothing and is refused.
TEST_F(LabJobTools, ARunCountsOnlyTheVariantsItNewlyTriesAndAStressThatChangesNothingIsRefused) {
    script({{"backtest.run", backtest_script()}});
    json rules{{"schema", "mivor.strategy/1"}, {"name", "Breakout"}, {"exit", {{"maxBars", 10}}}, {"risk", {{"stopAtr", 2}}}};
    auto stv = strategy_version(rules);
    json grid{{"walkForward", {{"enabled", true}, {"grid", {{"exit.maxBars", {10, 20}}, {"risk.stopAtr", {1.5, 2}}}}}}};
    auto validation = request(stv, "validation");
    ASSERT_FALSE(run(validation, stv, grid).error);
    auto stressed = grid;
    stressed["costs"] = {{"multiplier", 2}};
    ASSERT_FALSE(run(validation, stv, stressed).error);
    auto sent_trials = sent("backtest.run")["trials"];
    EXPECT_EQ(sent_trials["n"], 4);
    EXPECT_EQ(sent_trials["sharpes"], json({0.8}));
    EXPECT_EQ(sent_trials["tried"], json(store::trial_family_stats(*lab_.store(), "M-001")->variants));
    EXPECT_EQ(sent_trials["tried"].size(), 4u);

    auto renamed = rules;
    renamed["name"] = "Breakout, again";
    auto again = strategy_version(renamed);
    auto wider = grid;
    wider["walkForward"]["grid"]["exit.maxBars"] = {10, 20, 30};
    auto answer = run(request(again, "research"), again, wider);
    ASSERT_FALSE(answer.error) << answer.text;
    EXPECT_EQ(answer.value()["trialsBefore"], 4);
    EXPECT_EQ(sent("backtest.run")["trials"]["n"], 4) << "the four earlier variants are all among its six";
    EXPECT_EQ(read::joined(*lab_.store(), "trials", {"source_id", "n_variants"}), "BT-0001:4,BT-0002:0,BT-0003:2");

    auto free = strategy_version({{"schema", "mivor.strategy/1"}, {"name", "Free"},
                                  {"costs", {{"commissionBps", 0}, {"slippageBps", 0.0}}}});
    auto task_id = request(free, "validation");
    ASSERT_FALSE(run(task_id, free).error);
    auto refusal = free + " charges no commission or slippage (costs.commissionBps and costs.slippageBps are 0), so "
                          "costs ×2 would change nothing: no cost stress is run. Report BT-0004 without one.";
    EXPECT_EQ(run(task_id, free, {{"costs", {{"multiplier", 2}}}}).text, refusal);
    EXPECT_EQ(event_titles("tool_call").back().rfind("lab_backtest_run refused: " + free + " charges no commission", 0), 0u);
    EXPECT_EQ(read::count(*lab_.store(), "backtests", {{"task_id", task_id}}), 1);
    EXPECT_FALSE(call("head-backtest", task_id, "lab_backtest_report", {{"backtestId", "BT-0004"}, {"report", "r"}}).error);
}

// The ledger takes the variants the engine shows, each with its Sharpe ratio, over the plan's own keys; a digest
// counts all it stands for; a list not of that form is set aside with a warning.
TEST_F(LabJobTools, TheLedgerCountsTheVariantsTheEngineShowsWithTheirSharpes) {
    auto stv = version();
    auto ingest = [&](json variants) {
        auto prepared = open_run(stv);
        prepared.variants = std::vector<std::string>{"plan-a", "plan-b"};
        results::BacktestResults read;
        auto done = tools::work::ingest_backtest_results(*lab_.store(), prepared, "SES-0001",
                                                         {{"trialSharpe", 0.9}, {"variants", std::move(variants)}},
                                                         Result<results::BacktestResults>(read));
        EXPECT_TRUE(done) << done.error();
        auto warnings = read::text(*lab_.store(), "backtests", "warnings", {{"id", prepared.backtest.id}}).value_or("?");
        return warnings.find("The engine's variants did not match their contract; the ledger counts the plan's "
                             "instead.") != std::string::npos;
    };
    auto shown = [](char const* key, int count, json sharpe) {
        return json{{"key", key}, {"count", count}, {"sharpe", std::move(sharpe)}};
    };
    EXPECT_FALSE(ingest({shown("a", 1, 0.9), shown("b", 1, -0.3), shown("c", 1, nullptr)}));
    // A pick among them run again adds only what is new: here a digest of 40 variants.
    EXPECT_FALSE(ingest({shown("b", 1, -0.3), shown("grid", 40, nullptr)}));
    EXPECT_TRUE(ingest({shown("d", 0, 0.1)}));
    EXPECT_EQ(read::joined(*lab_.store(), "trials", {"source_id", "n_variants"}), "BT-0001:3,BT-0002:40,BT-0003:2");
    auto family = store::trial_family_stats(*lab_.store(), "M-001");
    ASSERT_TRUE(family) << family.error().fmt();
    EXPECT_EQ(family->n_trials, 45);
    EXPECT_EQ(family->sharpes, (std::vector<double>{0.9, -0.3, 0.9}));
    EXPECT_EQ(family->variants, (std::vector<std::string>{"a", "b", "c", "grid", "plan-a", "plan-b"}));
}

TEST_F(LabJobTools, IngestionStoresWhatTheReplyHoldsAndNothingWhenAWriteFails) {
    auto stv = version();
    auto open_run = [&] { return LabJobTools::open_run(stv); };
    results::BacktestResults read;
    read.period.start = "2001-01-02";
    read.period.end = "2003-12-31";
    read.cost_model = {{"multiplier", 1.0}};
    Result<results::BacktestResults> readable(read);
    Result<results::BacktestResults> unreadable(AppError::coded("no_results", "x"));
    auto row = [&](std::string const& id) {
        return read::joined(*lab_.store(), "backtests",
                            {"headline", "warnings", "trial_sharpe", "data_versions", "segments", "period_start", "costs",
                             "has_results", "status"},
                            {{"id", id}}, "|");
    };
    auto ingest = [&](tools::work::PreparedBacktest const& prepared, json reply, Result<results::BacktestResults> const& r) {
        return tools::work::ingest_backtest_results(*lab_.store(), prepared, "SES-0001", reply, r);
    };

    auto bare = open_run();
    ASSERT_TRUE(ingest(bare, {{"trialSharpe", "1.2"}}, readable));
    EXPECT_EQ(row(bare.backtest.id),
              "NULL|[\"The engine's headline did not match the MetricSet contract; see results.json.\"]|NULL|{}|NULL|"
              "2001-01-02|{\"multiplier\":1.0}|1|done");

    auto full = open_run();
    store::MetricSet headline;
    headline.trades = 3;
    ASSERT_TRUE(ingest(full,
                       {{"headline", headline.to_value()},
                        {"warnings", {"a", nullptr, 3}},
                        {"trialSharpe", 1},
                        {"segments", nullptr},
                        {"dataVersions", {{"b", 2}, {"a", "x"}}}},
                       unreadable));
    auto stored = row(full.backtest.id);
    EXPECT_NE(stored.find(R"(|["a","3","results.json: x"]|1.0|{"a":"x","b":"2"}|null|NULL|{}|0|done)"),
              std::string::npos)
        << stored;
    EXPECT_EQ(read::joined(*lab_.store(), "trials", {"source_id", "sharpe", "n_variants"}),
              bare.backtest.id + ":NULL:1," + full.backtest.id + ":1.0:1");

    auto no_variants = open_run();
    no_variants.variant_count = 0;
    auto refused = ingest(no_variants, json::object(), readable);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "A trial needs a family and at least one variant.");
    EXPECT_EQ(read::text(*lab_.store(), "backtests", "status", {{"id", no_variants.backtest.id}}).value_or(""), "running");
    auto gone = open_run();
    gone.backtest.id = "BT-0404";
    EXPECT_EQ(ingest(gone, json::object(), readable).error(), "Backtest BT-0404 was not found");
    EXPECT_EQ(read::count(*lab_.store(), "trials"), 2);

    store::Backtest titled;
    titled.id = "BT-0001";
    EXPECT_EQ(tools::work::finished_title(titled), "BT-0001 finished: ? trades, expectancy n/a R");
    titled.headline = headline;
    titled.headline->expectancy_r = -0.04;
    EXPECT_EQ(tools::work::finished_title(titled), "BT-0001 finished: 3 trades, expectancy -0.040 R");
}

}  // namespace
}  // namespace orvo::lab::test
