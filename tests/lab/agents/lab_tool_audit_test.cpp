#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lab/agents/tools/work/audit_tools.h"
#include "lab/agents/tools/work/job_wait.h"
#include "lab/store/audits.h"
#include "lab/store/backtests.h"
#include "lab/store/experiments.h"
#include "lab/store/strategies.h"
#include "../lab_worker_tools_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using store::AuditKind;
using store::AuditVerdict;
using store::TaskKind;

json check(std::string id, std::string severity, bool passed) {
    return {{"id", std::move(id)}, {"title", "t"}, {"severity", std::move(severity)}, {"passed", passed}, {"detail", "d"}};
}
json checks_reply(json checks, json extra = json::object()) {
    json result{{"checks", std::move(checks)}};
    result.update(extra);
    return {{"result", std::move(result)}};
}

class LabAuditTools : public LabWorkerToolsTest {
protected:
    void SetUp() override {
        LabWorkerToolsTest::SetUp();
        store::NewStrategyVersion v;
        v.spec = {{"schema", "mivor.strategy/1"}, {"name", "Breakout"}};
        v.spec_hash = "h1";
        v.provenance = {{"entry", "close > max20", "desk", "flows", "trend", {}, "none", std::nullopt}};
        v.change_note = "Version 1";
        v.created_by = "cqro";
        auto made = store::insert_strategy(*lab_.store(), {.name = "Breakout", .created_by = "cqro", .version = v});
        ASSERT_TRUE(made) << made.error().fmt();
        version_ = made->version.id;
        backtest_ = backtest();
        for (auto const* agent : {"audit-data", "audit-stats", "audit-exec"})
            tasks_[agent] = task(agent, TaskKind::Audit, backtest_refs(backtest_));
    }
    static Refs backtest_refs(std::string const& id) {
        Refs refs;
        refs.backtest_id = id;
        return refs;
    }
    std::string backtest(store::BacktestStatus status = store::BacktestStatus::Done, bool results = true,
                         bool reported = true) {
        auto store = lab_.store();
        auto made = store::insert_backtest(*store, {.strategy_version_id = version_, .session_id = "SES-0001",
                                                    .task_id = "TSK-000001", .objective = "o"});
        EXPECT_TRUE(made) << made.error();
        store::BacktestPatch patch;
        patch.status = status;
        patch.has_results = results;
        if (reported) patch.report = std::string("Looks sound.");
        EXPECT_TRUE(store::update_backtest(*store, made->id, patch));
        return made->id;
    }
    Answer run(std::string const& agent, std::string backtest = "") {
        return call(agent, tasks_[agent], "lab_audit_run", {{"backtestId", backtest.empty() ? backtest_ : backtest}});
    }
    Answer submit(std::string const& agent, json args) {
        args["backtestId"] = backtest_;
        if (!args.contains("summary")) args["summary"] = "Checked the trades.";
        return call(agent, tasks_[agent], "lab_audit_submit", args);
    }

    std::string version_;
    std::string backtest_;
    std::map<std::string, std::string> tasks_;
};

TEST_F(LabAuditTools, ACriticalFailureIsInvalidForDataAndFailForTheOthers) {
    reply("audit.run", checks_reply({check("a", "critical", false), check("b", "minor", true)}, {{"summary", {{"n", 2}}}}));
    std::vector<std::pair<std::string, std::string>> expected = {
        {"audit-data", "invalid"}, {"audit-stats", "fail"}, {"audit-exec", "fail"}};
    for (auto const& [agent, verdict] : expected) {
        auto answer = run(agent);
        ASSERT_FALSE(answer.error) << answer.text;
        auto value = answer.value();
        EXPECT_EQ(value["automatedVerdict"], verdict) << agent;
        EXPECT_EQ(value["summary"], json({{"n", 2}}));
        EXPECT_EQ(value["checks"][0], json({{"id", "a"}, {"title", "t"}, {"severity", "critical"}, {"passed", false},
                                            {"detail", "d"}, {"metrics", nullptr}}));
        EXPECT_EQ(value["note"], "Your verdict must be at least as strict as \"" + verdict +
                                     "\" (pass < pass_with_warnings < fail < invalid).");
    }
    auto params = *asked("audit.run");
    EXPECT_EQ(params["kind"], "execution");
    EXPECT_EQ(params["artifactDir"], (lab_.state().paths.artifacts / backtest_).string());
    EXPECT_EQ(params["spec"], json({{"schema", "mivor.strategy/1"}, {"name", "Breakout"}}));
    EXPECT_EQ(params["context"], json({{"nTrials", 0}, {"trialSharpes", json::array()}, {"holdoutEvaluations", 0}}));
    EXPECT_EQ(read::joined(*lab_.store(), "audits", {"kind", "automated_verdict", "automated_summary"}, {}, ":", " "),
              R"(data_integrity:invalid:{"n":2} statistical:fail:{"n":2} execution:fail:{"n":2})");
    EXPECT_EQ(event_titles("audit_automated")[0], "Automated data_integrity checks on " + backtest_ +
                                                      ": invalid (1 of 2 failed)");
    EXPECT_EQ(read::text(*lab_.store(), "events", "level", {{"kind", "audit_automated"}}).value_or(""), "warning");

    // The second call answers from the row and asks the worker nothing.
    forget("audit.run");
    auto stored = run("audit-data");
    ASSERT_FALSE(stored.error) << stored.text;
    EXPECT_EQ(stored.value()["automatedVerdict"], "invalid");
    EXPECT_EQ(stored.value()["note"], "Stored result of the automated checks. Your verdict must be at least as strict "
                                      "as \"invalid\" (pass < pass_with_warnings < fail < invalid).");
    EXPECT_FALSE(asked("audit.run"));
    EXPECT_EQ(event_titles("tool_call").back(), "lab_audit_run \u2192 AUD-0001 invalid (stored)");
}

TEST_F(LabAuditTools, TheVerdictFromTheChecksAndTheWorker) {
    using store::AutomatedCheck;
    using store::Severity;
    auto c = [](Severity s, bool passed) { return AutomatedCheck{"x", "t", s, passed, "d", std::nullopt}; };
    struct Case {
        AuditKind kind;
        std::vector<AutomatedCheck> checks;
        json reported;
        AuditVerdict verdict;
    } const cases[] = {
        {AuditKind::Statistical, {c(Severity::Major, false)}, "fail", AuditVerdict::Fail},
        {AuditKind::Statistical, {c(Severity::Major, false)}, "pass", AuditVerdict::PassWithWarnings},
        {AuditKind::Execution, {c(Severity::Minor, false), c(Severity::Info, false)}, nullptr, AuditVerdict::Pass},
        {AuditKind::Execution, {c(Severity::Minor, true)}, "FAIL", AuditVerdict::Pass},
        {AuditKind::DataIntegrity, {c(Severity::Critical, true)}, "invalid", AuditVerdict::Invalid},
        {AuditKind::DataIntegrity, {c(Severity::Critical, false)}, 3, AuditVerdict::Invalid},
    };
    for (auto const& k : cases)
        EXPECT_EQ(tools::work::automated_verdict(k.kind, k.checks, &k.reported), k.verdict) << k.reported.dump();
    EXPECT_EQ(tools::work::failed_check_brief({c(Severity::Minor, true), c(Severity::Major, false)}),
              json::parse(R"([{"id":"x","severity":"major","title":"t"}])"));
}

TEST_F(LabAuditTools, ChecksOutsideTheContractStoreNothing) {
    struct Case {
        json checks;
        std::string refusal;
    } const cases[] = {
        {json::array(), "The automated audit returned no checks; nothing was stored."},
        {json::object(), "The automated audit returned no checks; nothing was stored."},
        {{check("a", "high", false), check("b", "minor", true)},
         "Automated check 1 doesn't match the contract (unknown variant `high`, expected one of `critical`, `major`, "
         "`minor`, `info` at line 1 column 50); nothing was stored."},
        {{check("a", "minor", true), {{"id", "b"}, {"title", "t"}, {"severity", "minor"}, {"passed", true}}},
         "Automated check 2 doesn't match the contract (missing field `detail` at line 1 column 55); nothing was "
         "stored."},
    };
    for (auto const& k : cases) {
        reply("audit.run", checks_reply(k.checks));
        EXPECT_EQ(run("audit-stats").text, k.refusal);
        EXPECT_EQ(read::joined(*lab_.store(), "audits", {"automated_verdict", "automated"}, {}, "", ",", ""), "[]");
    }
    // A write the store refuses keeps nothing and frees the audit for the next call.
    reply("audit.run", checks_reply({check("a", "minor", true)}));
    lab_.fail_writes({.table = "audits", .write = store::PlantedWrite::Update, .column = store::Ident("automated"),
                      .message = "disk is full"});
    auto unstored = run("audit-stats");
    EXPECT_TRUE(unstored.error);
    EXPECT_NE(unstored.text.find("disk is full"), std::string::npos) << unstored.text;
    EXPECT_EQ(read::joined(*lab_.store(), "audits", {"automated_verdict", "automated"}, {}, "", ",", ""), "[]");
    lab_.stop_failing("audits");
    reply("audit.run", {{"error", {{"code", "bad_request"}, {"message", "no results.json"}}}});
    EXPECT_EQ(run("audit-stats").text, "The research runtime could not complete audit.run: no results.json");

    // The array form and a severity named by an object's only key read like the object.
    reply("audit.run", checks_reply({json::parse(R"(["a", "t", "minor", false, "d", null])"),
                                     json::parse(R"({"id":"b","title":"t","severity":{"major":null},"passed":false,)"
                                                 R"("detail":"d","metrics":{"n":1}})")}));
    auto answer = run("audit-stats");
    ASSERT_FALSE(answer.error) << answer.text;
    EXPECT_EQ(answer.value()["automatedVerdict"], "pass_with_warnings");
    EXPECT_EQ(answer.value()["checks"][1]["severity"], "major");
    EXPECT_EQ(answer.value()["checks"][1]["metrics"], json({{"n", 1}}));
    EXPECT_TRUE(answer.value()["summary"].is_null());
    EXPECT_EQ(read::text(*lab_.store(), "events", "level", {{"kind", "audit_automated"}}).value_or(""), "warning");
}

TEST_F(LabAuditTools, PreparationRefusals) {
    auto bare = backtest(store::BacktestStatus::Done, false);
    auto unreported = backtest(store::BacktestStatus::Done, true, false);
    auto other = task("audit-data", TaskKind::Audit, backtest_refs(bare));
    auto unreported_task = task("audit-data", TaskKind::Audit, backtest_refs(unreported));
    auto nameless = task("audit-data", TaskKind::Audit);
    auto wrong_kind = task("audit-stats", TaskKind::Backtest, backtest_refs(backtest_));
    lab_.plant("audits", {{"id", "AUD-0077"}, {"backtest_id", bare}, {"auditor_agent", "audit-exec"},
                          {"kind", "data_integrity"}, {"created_at", "2025-01-01T00:00:00.000Z"}});
    struct Case {
        std::string agent;
        std::string task;
        std::string backtest;
        std::string refusal;
    } const cases[] = {
        {"head-backtest", tasks_["audit-data"], backtest_,
         "Only the three auditors (audit-data, audit-stats, audit-exec) run audits."},
        {"audit-data", "", backtest_, "This run is not bound to a task, so this tool can't be used."},
        {"audit-stats", wrong_kind, backtest_,
         "lab_audit_run only works in a audit task; your task " + wrong_kind + " is a backtest task."},
        {"audit-data", nameless, backtest_,
         "Your task " + nameless + " names no backtest; auditors audit only the backtest their task was created for."},
        {"audit-data", tasks_["audit-data"], bare, "Your task " + tasks_["audit-data"] + " is about " + backtest_ +
                                                       ", not " + bare + "."},
        {"audit-data", other, bare, bare + " has no finished results to audit (status done)."},
        {"audit-data", unreported_task, unreported, unreported + " has not been reported for audit yet."},
        {"audit-data", tasks_["audit-data"], "STV-0001", "\"STV-0001\" is not a backtest id (BT-\u2026)."},
    };
    for (auto const& c : cases)
        EXPECT_EQ(call(c.agent, c.task, "lab_audit_run", {{"backtestId", c.backtest}}).text, c.refusal) << c.refusal;
    lab_.update("backtests", bare, {{"has_results", 1}});
    EXPECT_EQ(call("audit-data", other, "lab_audit_run", {{"backtestId", bare}}).text,
              "The data_integrity audit of " + bare + " is assigned to audit-exec.");
    EXPECT_EQ(read::count(*lab_.store(), "audits"), 1);
}

TEST_F(LabAuditTools, OneJobPerAuditAtATime) {
    auto gated = checks_reply({check("a", "info", true)});
    gated["gate"] = "checked";
    reply("audit.run", gated);
    auto first = aside([&] { return run("audit-exec"); });
    wait_until_asked("audit.run");
    EXPECT_EQ(run("audit-exec").text, "The automated checks of AUD-0001 are still running; wait a few minutes and call "
                                      "lab_backtest_get or lab_audit_run again.");
    // Another kind runs its own checks meanwhile.
    reply("audit.run", checks_reply({check("a", "info", true)}));
    EXPECT_FALSE(run("audit-data").error);
    release("checked");
    auto answer = first.get();
    ASSERT_FALSE(answer.error) << answer.text;
    EXPECT_EQ(answer.value()["automatedVerdict"], "pass");
    EXPECT_EQ(read::text(*lab_.store(), "events", "level", {{"kind", "audit_automated"}}).value_or(""), "info");
    EXPECT_EQ(run("audit-exec").value()["automatedVerdict"], "pass");

    // A crashed job frees the guard with its failure, so the next call starts the checks again.
    auto crashed = tools::work::claim_audit_guard("AUD-0098");
    ASSERT_TRUE(crashed);
    auto failed = tools::work::audit_wait_answer(tools::work::JobCrashed{"index out of range"}, "AUD-0098", *crashed, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text,
              "The automated checks of AUD-0098 failed: The job crashed inside Orvo: index out of range");
    EXPECT_TRUE(tools::work::claim_audit_guard("AUD-0098"));

    // The guard itself: one holder per id, free again once dropped.
    auto held = tools::work::claim_audit_guard("AUD-0099");
    ASSERT_TRUE(held);
    EXPECT_FALSE(tools::work::claim_audit_guard("AUD-0099"));
    held.reset();
    EXPECT_TRUE(tools::work::claim_audit_guard("AUD-0099"));
}

TEST_F(LabAuditTools, AThirteenMinuteAuditAnswersRunningAtTwelveAndIsStoredLater) {
    auto gated = checks_reply({check("a", "major", false)});
    gated["gate"] = "thirteen";
    reply("audit.run", gated);
    auto before = clock_->pending();
    auto pending = aside([&] { return run("audit-stats"); });
    wait_for_timer(before);
    clock_->advance(tools::work::job_wait_limit);
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto answer = pending.get();
    ASSERT_FALSE(answer.error) << answer.text;
    EXPECT_EQ(answer.value(), json({{"auditId", "AUD-0001"},
                                    {"status", "running"},
                                    {"note", "The automated checks are still running after 12 minutes; they continue "
                                             "in the background. Call lab_audit_run again later to read them."}}));
    EXPECT_EQ(event_titles("tool_call").back(), "lab_audit_run");
    // The job keeps its guard after the call stopped waiting.
    EXPECT_EQ(run("audit-stats").text.rfind("The automated checks of AUD-0001 are still running", 0), 0u);
    release("thirteen");
    EXPECT_TRUE(becomes([&] { return read::text(*lab_.store(), "audits", "automated_verdict").value_or(""); }, "pass_with_warnings"));
    EXPECT_TRUE(becomes([&] { return std::to_string(read::count(*lab_.store(), "events", {{"kind", "audit_automated"}})); }, "1"));
    auto stored = run("audit-stats");
    ASSERT_FALSE(stored.error) << stored.text;
    EXPECT_EQ(event_titles("tool_call").back(), "lab_audit_run \u2192 AUD-0001 pass_with_warnings (stored)");
}

// Stop cancels a session's audit tasks; the next session's tasks carry their audits on, and each audit is stored
// with the session and task of the run that carried it on, whether the first session got as far as the checks
// (the statistics audit) or only left the orchestrator's placeholder (the execution audit).
TEST_F(LabAuditTools, AnAuditCarriedOnInTheNextSessionIsStoredWithThatSessionsTask) {
    reply("audit.run", checks_reply({check("a", "minor", true)}));
    ASSERT_FALSE(run("audit-stats").error);
    ASSERT_TRUE(store::insert_audit(*lab_.store(), {backtest_, "audit-exec", std::string("SES-0001"),
                                                    tasks_["audit-exec"], AuditKind::Execution}));
    auto refs_of = [&](char const* agent) {
        return read::joined(*lab_.store(), "audits", {"session_id", "task_id"}, {{"auditor_agent", agent}});
    };
    ASSERT_EQ(refs_of("audit-stats"), "SES-0001:" + tasks_["audit-stats"]);

    lab_.plant("sessions", {{"id", "SES-0002"}, {"name", "Two"}, {"mission_id", "M-001"}, {"duration", "1h"},
                            {"duration_secs", 3600}, {"status", "running"}, {"created_at", "2025-01-02T00:00:00.000Z"},
                            {"model", "m"}, {"claude_mode", "subscription"}, {"active_manager", "chief"},
                            {"updated_at", "2025-01-02T00:00:00.000Z"}});
    auto in_next_session = [&](char const* agent, std::string const& next, std::string tool, json args) {
        args["backtestId"] = backtest_;
        return call(run_of(agent, next, "SES-0002"), std::move(tool), std::move(args));
    };
    auto stats_task = task("audit-stats", TaskKind::Audit, backtest_refs(backtest_), "SES-0002");
    auto submitted = in_next_session("audit-stats", stats_task, "lab_audit_submit",
                                     {{"verdict", "pass"}, {"summary", "Sound."}});
    ASSERT_FALSE(submitted.error) << submitted.text;
    EXPECT_EQ(refs_of("audit-stats"), "SES-0002:" + stats_task);

    auto exec_task = task("audit-exec", TaskKind::Audit, backtest_refs(backtest_), "SES-0002");
    ASSERT_FALSE(in_next_session("audit-exec", exec_task, "lab_audit_run", json::object()).error);
    EXPECT_EQ(refs_of("audit-exec"), "SES-0002:" + exec_task);
    ASSERT_FALSE(in_next_session("audit-exec", exec_task, "lab_audit_submit", {{"verdict", "pass"}, {"summary", "Ok."}})
                     .error);
    EXPECT_EQ(refs_of("audit-exec"), "SES-0002:" + exec_task);
}

// A session of another mission carrying on an audit counts the family the run was tried in: the trials of the
// backtest's own mission, not those of the calling session's.
TEST_F(LabAuditTools, ACarriedOnAuditReadsTheFamilyOfTheRunsOwnMission) {
    mission("M-002", "Other", "[\"QQQ\"]", "2025-01-02T00:00:00.000Z");
    session("SES-0002", "Two", "M-002", "2025-01-02T00:00:00.000Z");
    auto trial = [&](std::string family, std::string kind, std::string source, std::int64_t n, double sharpe) {
        ASSERT_TRUE(store::insert_trial(*lab_.store(), {.family = family, .source_kind = kind, .source_id = source,
                                                        .n_variants = n, .sharpe = sharpe, .mission_id = family}));
    };
    trial("M-001", "experiment", "EXP-0001", 4, 0.4);
    trial("M-001", "backtest", backtest_, 1, 0.9);
    trial("M-002", "experiment", "EXP-0002", 9, 1.5);

    reply("audit.run", checks_reply({check("a", "minor", true)}));
    auto next = task("audit-stats", TaskKind::Audit, backtest_refs(backtest_), "SES-0002");
    auto answer = call(run_of("audit-stats", next, "SES-0002"), "lab_audit_run", {{"backtestId", backtest_}});
    ASSERT_FALSE(answer.error) << answer.text;
    EXPECT_EQ((*asked("audit.run"))["context"]["nTrials"], 5);
}

TEST_F(LabAuditTools, SubmissionsAreCheckedStoredAndSignalled) {
    auto channel = orchestrator();
    EXPECT_EQ(submit("audit-data", {{"verdict", "pass"}}).text,
              "Run lab_audit_run first: the automated checks are the floor of your verdict.");
    reply("audit.run", checks_reply({check("a", "major", false)}));
    for (auto const* agent : {"audit-data", "audit-stats", "audit-exec"}) ASSERT_FALSE(run(agent).error);

    json major = {{"severity", "major"}, {"title", "Thin sample"}, {"detail", "Only 12 trades."}};
    json info = {{"severity", "info"}, {"title", "Note"}, {"detail", "d"}};
    json many = json::array();
    for (int i = 0; i < 51; ++i) many.push_back(info);
    struct Case {
        json args;
        std::string refusal;
        std::string agent = "audit-data";
    } const cases[] = {
        {{{"verdict", "passed"}}, "\u201cverdict\u201d must be one of pass, pass_with_warnings, fail, invalid (got \"passed\")."},
        {{{"verdict", 3}}, "Missing required argument \u201cverdict\u201d (one of pass, pass_with_warnings, fail, invalid)."},
        {{{"verdict", "fail"}, {"findings", major}}, "\u201cfindings\u201d must be a list of {severity, title, detail}."},
        {{{"verdict", "fail"}, {"findings", many}},
         "\u201cfindings\u201d has more than 50 items; one problem per finding, the important ones."},
        {{{"verdict", "fail"}, {"findings", {{{"severity", "major"}, {"title", std::string(201, 't')}, {"detail", "d"}}}}},
         "\u201ctitle\u201d is too long (201 characters; at most 200)."},
        {{{"verdict", "fail"}, {"findings", {major}}, {"summary", nullptr}}, "Missing required argument \u201csummary\u201d."},
        {{{"verdict", " Pass "}},
         "The automated checks returned \"pass_with_warnings\"; your verdict can only confirm it or be stricter (pass < "
         "pass_with_warnings < fail < invalid), not \"pass\". If you believe a check misfired, keep the verdict and "
         "explain it in an info finding."},
        {{{"verdict", "pass_with_warnings"}}, "A \"pass_with_warnings\" verdict needs at least one finding naming the warning."},
        {{{"verdict", "fail"}, {"findings", {info}}}, "A \"fail\" verdict needs at least one critical or major finding that explains it."},
        {{{"verdict", "fail"}, {"findings", {major}}, {"summary", "As BT-0404 showed."}},
         "BT-0404 does not exist in the lab; cite only real records."},
        {{{"verdict", "pass"}}, "Only the three auditors (audit-data, audit-stats, audit-exec) submit audits.", "cqro"},
    };
    auto before = read::joined(*lab_.store(), "audits", {"verdict", "submitted_at"}, {}, "", "|", "-");
    for (auto const& c : cases) EXPECT_EQ(submit(c.agent, c.args).text, c.refusal);
    EXPECT_EQ(read::joined(*lab_.store(), "audits", {"verdict", "submitted_at"}, {}, "", "|", "-"), before);
    EXPECT_TRUE(drain(*channel).empty());

    auto warned = submit("audit-data", {{"verdict", "pass_with_warnings"}, {"findings", {info}}});
    ASSERT_FALSE(warned.error) << warned.text;
    EXPECT_EQ(warned.text, R"({"auditId":"AUD-0001","automatedVerdict":"pass_with_warnings","findings":1,)"
                           R"("note":"Submitted. The orchestrator combines the three audits into the backtest verdict.",)"
                           R"("verdict":"pass_with_warnings"})");
    auto detail = json{{"severity", "major"}, {"title", "t"}, {"detail", std::string(4000, 'd')}};
    ASSERT_FALSE(submit("audit-stats", {{"verdict", "invalid"}, {"findings", {detail}}}).error);
    EXPECT_EQ(submit("audit-data", {{"verdict", "fail"}, {"findings", {major}}}).text, "AUD-0001 was already submitted.");
    EXPECT_EQ(run("audit-data").text, "You already submitted AUD-0001 for " + backtest_ + ".");

    EXPECT_EQ(event_titles("audit_submitted"),
              (std::vector<std::string>{"audit-data: pass_with_warnings on " + backtest_ + " (data_integrity)",
                                        "audit-stats: invalid on " + backtest_ + " (statistical)"}));
    EXPECT_EQ(last_detail("audit_submitted"), json({{"auditId", "AUD-0002"}, {"kind", "statistical"},
                                                    {"verdict", "invalid"}, {"automatedVerdict", "pass_with_warnings"},
                                                    {"findings", 1}}));
    EXPECT_EQ(read::joined(*lab_.store(), "events", {"level"}, {{"kind", "audit_submitted"}}, ":", " "), "info warning");
    auto signals = drain(*channel);
    ASSERT_EQ(signals.size(), 2u);
    EXPECT_EQ(signals[0], (inbox::Signal{inbox::AuditSubmitted{backtest_, "AUD-0001"}}));
    EXPECT_EQ(signals[1], (inbox::Signal{inbox::AuditSubmitted{backtest_, "AUD-0002"}}));
}

}  // namespace
}  // namespace orvo::lab::test
