/*
 * Drives the lab's work tools (delegation, agent creation, backtest requests, decisions, cycle
 * summaries, session end) through call() and checks both what is accepted and how a refusal is
 * worded. A test makes a task for the calling agent, sends JSON arguments in that agent's name,
 * and then looks at the answer, the store tables, the recorded events and the signals drained from
 * the orchestrator channel. The channel must be opened before the calls whose signals are to be
 * seen. Ids are handed out by counting, so a literal such as TSK-000002 depends on the order in
 * which the test makes its tasks, and an extra accepted call shifts the later ones.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lab/store/backtests.h"
#include "lab/store/strategies.h"
#include "../lab_tools_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using store::TaskKind;

// The helpers build argument sets that are accepted as they stand, so that a test changes just the
// one field it is about and the refusal it gets can come from that field alone.
class LabWorkTools : public LabToolsTest {
protected:
    // A strategy with one version; answers the version id.
    std::string version() { return strategy_version({{"name", "Breakout"}}); }
    // Puts a backtest straight into the store in the state a test needs, without a run or an
    // audit. The insert takes no status or verdict, so both are patched in afterwards. The checks
    // are EXPECT and not ASSERT because ASSERT returns without a value, which a function that
    // answers a string can't do.
    std::string backtest(std::string const& version_id, store::BacktestMode mode, store::BacktestStatus status,
                         store::BacktestVerdict verdict) {
        // The local name does not get in the way of store::insert_backtest below: a name in front
        // of :: is looked up among namespaces and types only.
        auto store = lab_.store();
        auto made = store::insert_backtest(*store, {.strategy_version_id = version_id, .task_id = "TSK-000001",
                                                    .mode = mode, .objective = "o"});
        EXPECT_TRUE(made) << made.error();
        store::BacktestPatch patch;
        patch.status = status;
        patch.verdict = verdict;
        EXPECT_TRUE(store::update_backtest(*store, made->id, patch));
        return made->id;
    }
    // The mode is passed on as written, so tests can send blanks, capitals or a mode that does not
    // exist.
    json request(std::string const& version_id, std::string mode) {
        return {{"strategyVersionId", version_id}, {"mode", std::move(mode)}, {"objective", "Check the edge."}};
    }
    // Starts from a complete agent that reports to cqro and lays the extra fields over it.
    json agent(std::string name, json extra = json::object()) {
        json args{{"name", std::move(name)},
                  {"title", "Options flow analyst"},
                  {"reportsTo", "cqro"},
                  {"reason", "Nobody reads options flow."},
                  {"systemPrompt", "You read options flow."}};
        // update() replaces a key that is already there and adds the others: {"reportsTo",
        // "head-ta"} takes the place of "cqro", while {"effort", "high"} is added.
        args.update(extra);
        return args;
    }
};

// The limit at the end counts the accepted delegations of this one plan, so the number of
// successful calls before it matters: two at the start and three in the loop make five.
TEST_F(LabWorkTools, DelegationRulesAndLimits) {
    auto channel = orchestrator();
    auto plan = task("head-ta", TaskKind::Plan);
    auto delegate = [&](json args) { return call("head-ta", plan, "lab_delegate", std::move(args)); };
    // The plan itself is TSK-000001, so the first delegated task is TSK-000002. No kind is given
    // and the answer says research, which is the default for sd.
    auto made = delegate({{"agentId", "sd"}, {"title", "Look at gaps"}, {"instructions", "i"}, {"priority", 99}});
    ASSERT_FALSE(made.error) << made.text;
    EXPECT_EQ(made.text, R"({"agentId":"sd","cycle":1,"kind":"research","status":"queued","taskId":"TSK-000002"})");
    EXPECT_FALSE(delegate({{"agentId", "trend"}, {"title", "Trends"}, {"instructions", "i"}, {"priority", -3.6},
                           {"kind", "Research"}})
                     .error);
    // Lists the tasks that have a parent as priority:parent:creator. The plan has no parent_id and
    // is left out.
    std::vector<std::string> children;
    for (auto const& row : read::rows(*lab_.store(), "tasks", {"priority", "parent_id", "created_by"}))
        if (row[1]) children.push_back(row[0].value_or("") + ":" + *row[1] + ":" + row[2].value_or(""));
    // Priorities are brought into range and rounded, not refused: 99 is stored as 10, and -3.6 as
    // -4, where cutting off the fraction would have given -3.
    EXPECT_EQ(children, (std::vector<std::string>{"10:TSK-000001:head-ta", "-4:TSK-000001:head-ta"}));

    // Each case breaks a single rule and must leave no task behind. The first repeats an earlier
    // title with other capitals and outer blanks, so titles are compared trimmed and without
    // regard to case. For the kind there are two refusals: "audit" is a known kind that can't be
    // delegated, "work" is no kind at all and gets the full list.
    struct Case {
        json args;
        std::string refusal;
    } const cases[] = {
        {{{"agentId", "sd"}, {"title", "  look AT gaps "}, {"instructions", "i"}},
         "You already delegated \"Look at gaps\" to sd (TSK-000002); don't create it twice."},
        {{{"agentId", "head-ta"}, {"title", "t"}, {"instructions", "i"}}, "You can't delegate a task to yourself."},
        {{{"agentId", "sd-critic"}, {"title", "t"}, {"instructions", "i"}},
         "sd-critic is an independent critic: the workflow assigns its reviews, so it never receives delegated tasks."},
        {{{"agentId", "fundamental"}, {"title", "t"}, {"instructions", "i"}},
         "fundamental does not report to you (it reports to cqro). Delegate only to your direct reports: sd, volume, "
         "cot, trend, seasonality."},
        {{{"agentId", "sd"}, {"title", "t"}, {"instructions", "i"}, {"kind", "manage"}},
         "sd is not a manager; delegate a research or data task instead."},
        {{{"agentId", "sd"}, {"title", "t"}, {"instructions", "i"}, {"kind", "audit"}},
         "Delegated tasks are research, manage or data tasks, not audit; the workflow creates the others."},
        {{{"agentId", "sd"}, {"title", "t"}, {"instructions", "i"}, {"kind", "work"}},
         "\u201ckind\u201d must be one of plan, manage, research, critique, revision, dept_review, chief_review, "
         "backtest, audit, report, data (got \"work\")."},
        {{{"agentId", "nobody"}, {"title", "t"}, {"instructions", "i"}},
         "Unknown agent \"nobody\". Your direct reports: sd, sd-critic, volume, volume-critic, cot, cot-critic, "
         "trend, trend-critic, seasonality, regime-critic."},
    };
    for (auto const& c : cases)
        EXPECT_EQ(delegate(c.args).text, c.refusal);

    // A task of another kind and another agent's delegations under the same task do not count.
    task("sd-critic", TaskKind::Critique, {}, "SES-0001", 1, plan);
    // These are the third, fourth and fifth delegations of the plan. Had one of the refused cases
    // or the critique task been counted, the limit would be hit inside this loop.
    for (auto const* agent : {"cot", "seasonality", "volume"}) {
        auto answer = delegate({{"agentId", agent}, {"title", "More"}, {"instructions", "i"}});
        EXPECT_FALSE(answer.error) << answer.text;
    }
    // The title is new and sd is a direct report, so the only rule left to refuse this call is the
    // limit of five.
    EXPECT_EQ(delegate({{"agentId", "sd"}, {"title", "Sixth"}, {"instructions", "i"}}).text,
              "This task already made 5 delegations (at most 5 per plan); focus on the most important questions.");
    // A second plan, held by another agent, starts with its own count. The refusal here comes from
    // the pairing of agent and kind: head-backtest is a report of cqro but takes no research.
    auto chief = task("cqro", TaskKind::Plan);
    EXPECT_EQ(call("cqro", chief, "lab_delegate", {{"agentId", "head-backtest"}, {"title", "t"}, {"instructions", "i"},
                                                    {"kind", "research"}})
                  .text,
              "head-backtest can't take research tasks (it does not submit hypotheses). Backtests go through "
              "lab_backtest_request; use kind \"data\" for data checks.");
    // One signal for each accepted delegation, 2 + 3 = 5, and none for a refusal. The size is
    // asserted first because the next check indexes the vector.
    auto signals = drain(*channel);
    ASSERT_EQ(signals.size(), 5u);
    EXPECT_EQ(signals[0], inbox::Signal{inbox::TaskDelegated{"TSK-000002"}});
    EXPECT_EQ(event_titles("task_delegated")[0], "head-ta \u2192 sd: Look at gaps");
}

// The limit of six dynamic agents is reached step by step, so the number of successful creations
// matters: one at the start, two around the critic and three in the last loop.
TEST_F(LabWorkTools, AgentCreationProfilesAndTheLimit) {
    auto plan = task("cqro", TaskKind::Plan);
    // The task stays the CQRO's plan whoever calls, so the refusals for head-ta and sd follow from
    // the calling agent and not from the task.
    auto create = [&](json args, std::string caller = "cqro") {
        return call(caller, plan, "lab_agent_create", std::move(args));
    };
    // Untidy input is put in order: "Web" and "web" become one profile, core is added without
    // being asked for, and " HIGH " is stored as "high". The profiles come back in the order of
    // the allowed list, not in the order given.
    auto made = create(agent("Options Flow", {{"profiles", {"Web", "web", "analysis"}}, {"effort", " HIGH "}}));
    ASSERT_FALSE(made.error) << made.text;
    auto value = made.value();
    EXPECT_EQ(value["profiles"], json({"core", "analysis", "web"}));
    EXPECT_EQ(value["role"], "engineer");
    EXPECT_EQ(value["department"], "other");
    EXPECT_TRUE(value["criticOf"].is_null());
    EXPECT_EQ(read::text(*lab_.store(), "agents", "effort").value_or(""), "high");
    EXPECT_EQ(event_titles("agent_created"),
              std::vector<std::string>{"cqro created " + value["agentId"].get<std::string>() + " (" +
                                       value["code"].get<std::string>() + "): Options flow analyst"});

    // The caller is part of the case because the same arguments are judged by who sends them:
    // agent("A") reports to cqro, which head-ta may not choose, and sd may not create agents at
    // all. The last case also names a manager other than fundamental's own, yet the answer is
    // about the existing critic, so that rule is tested first.
    struct Case {
        json args;
        std::string caller;
        std::string refusal;
    } const cases[] = {
        {agent("A", {{"profiles", {"manage"}}}), "cqro",
         "The \"manage\" profile belongs to a fixed role of the organisation and can't be given to a new agent. "
         "Allowed: core, data, analysis, hypothesis, critic, web."},
        {agent("A", {{"profiles", {"trading"}}}), "cqro",
         "\"trading\" is not a tool profile. Allowed for new agents: core, data, analysis, hypothesis, critic, web."},
        {agent("A", {{"model", "claude opus"}}), "cqro", "\"claude opus\" is not a model name."},
        {agent("A", {{"effort", "extreme"}}), "cqro",
         "\"extreme\" is not an effort level (use low, medium, high, xhigh, max)."},
        {agent("A"), "head-ta", "A new agent of yours reports to head-ta \u2014 not to cqro."},
        {agent("A"), "sd", "Only the CQRO and the Head of TA create agents, not sd."},
        {agent("A", {{"criticOf", "sd"}, {"reportsTo", "head-ta"}}), "cqro", "sd already has a critic (sd-critic)."},
        {agent("A", {{"criticOf", "head-backtest"}}), "cqro",
         "head-backtest does not propose hypotheses, so it needs no critic."},
        {agent("A", {{"criticOf", "fundamental"}, {"reportsTo", "head-ta"}}), "cqro",
         "fundamental already has a critic (fundamental-critic)."},
    };
    for (auto const& c : cases)
        EXPECT_EQ(create(c.args, c.caller).text, c.refusal);

    // A critic for an analyst of the Head of TA who has none reports to the Head of TA.
    auto analyst = create(agent("Gap Hunter", {{"profiles", {"hypothesis"}}, {"reportsTo", "head-ta"}}), "head-ta");
    // ASSERT, because the id read from the answer is needed for everything that follows.
    ASSERT_FALSE(analyst.error) << analyst.text;
    auto analyst_id = analyst.value()["agentId"].get<std::string>();
    // The department follows the manager: an agent under head-ta is "technical", while the one
    // under cqro above was "other".
    EXPECT_EQ(analyst.value()["department"], "technical");
    // The helper's default manager is cqro and the reviewed analyst reports to head-ta, hence the
    // refusal. The next call differs in reportsTo alone and succeeds.
    EXPECT_EQ(create(agent("Gap Critic", {{"criticOf", analyst_id}})).text,
              "A critic reports to the manager of the agent it reviews (head-ta).");
    auto critic = create(agent("Gap Critic", {{"criticOf", analyst_id}, {"reportsTo", "head-ta"}}));
    ASSERT_FALSE(critic.error) << critic.text;
    // No profiles were asked for: naming criticOf is enough to get the critic profile and the
    // critic role.
    EXPECT_EQ(critic.value()["profiles"], json({"core", "critic"}));
    EXPECT_EQ(critic.value()["role"], "critic");

    // Options Flow, Gap Hunter and Gap Critic already exist, so these three bring the number to 3
    // + 3 = 6.
    for (auto const* name : {"Four", "Five", "Six"})
        EXPECT_FALSE(create(agent(name)).error) << name;
    EXPECT_EQ(create(agent("Seven")).text, "The lab already has 6 dynamic agents (the maximum).");
    // The table holds the six created agents and nothing else: the refusals left no row, and fixed
    // roles such as sd have none here.
    EXPECT_EQ(read::count(*lab_.store(), "agents"), 6);
}

// Follows one strategy version through its requests. Each step builds on the rows left by the one
// before: the open task, the validation verdict, then the frozen version.
TEST_F(LabWorkTools, BacktestRequests) {
    auto channel = orchestrator();
    auto stv = version();
    auto plan = task("cqro", TaskKind::Plan);
    auto ask = [&](json args, std::string caller = "cqro") {
        return call(caller, plan, "lab_backtest_request", std::move(args));
    };
    // The mode is read without its blanks and capitals and comes back as "research".
    auto first = ask(request(stv, " Research "));
    ASSERT_FALSE(first.error) << first.text;
    EXPECT_EQ(first.text, R"({"frozen":false,"mode":"research","note":"The Head Backtest Engineer runs it; three )"
                          R"(independent audits follow the report.","strategyVersionId":")" + stv +
                              R"(","taskId":"TSK-000002"})");
    // While the first task is open, the same mode for the same version is refused and the answer
    // names the open task. Once that task is done the identical request goes through, so research
    // may be repeated.
    EXPECT_EQ(ask(request(stv, "research")).text,
              "A research backtest of " + stv + " is already requested (TSK-000002); wait for it.");
    lab_.update("tasks", "TSK-000002", {{"status", "done"}});
    EXPECT_FALSE(ask(request(stv, "research")).error);

    EXPECT_EQ(ask(request(stv, "final")).text,
              "\u201cmode\u201d must be one of research, validation, final_holdout (got \"final\").");
    EXPECT_EQ(ask(request(stv, "final_holdout")).text,
              "final_holdout is only for a version that passed validation; " + stv +
                  " has no passed validation backtest.");
    // A finished, passed validation has two effects, which the next checks take in turn: it bars
    // another validation of this version and it opens the way to final_holdout.
    auto judged = backtest(stv, store::BacktestMode::Validation, store::BacktestStatus::Done,
                           store::BacktestVerdict::Passed);
    EXPECT_EQ(ask(request(stv, "validation")).text,
              stv + " already has a validation verdict (" + judged +
                  ": passed). A verdict is final for its version; never re-run it hoping for a different answer "
                  "\u2014 revise the strategy (new version) if an auditor named a fixable defect.");
    EXPECT_EQ(ask(request(stv, "research"), "head-ta").text, "Only the CQRO uses lab_backtest_request.");

    // Asking for the final holdout freezes the version at once, at the request and not at the end
    // of the run. It is checked in the answer, in the version's row and in the instructions of the
    // new task.
    auto holdout = ask(request(stv, "final_holdout"));
    ASSERT_FALSE(holdout.error) << holdout.text;
    EXPECT_EQ(holdout.value()["frozen"], true);
    EXPECT_EQ(read::integer(*lab_.store(), "strategy_versions", "frozen"), 1);
    auto holdout_task = holdout.value()["taskId"].get<std::string>();
    EXPECT_NE(read::text(*lab_.store(), "tasks", "instructions", {{"id", holdout_task}}).value_or("").find("frozen: yes"),
              std::string::npos);
    // A failed holdout task no longer blocks a new request. The version stays frozen, so the
    // second request answers frozen again but records no second version_frozen event.
    lab_.update("tasks", holdout_task, {{"status", "failed"}});
    auto again = ask(request(stv, "final_holdout"));
    ASSERT_FALSE(again.error) << again.text;
    EXPECT_EQ(again.value()["frozen"], true);
    EXPECT_EQ(event_titles("version_frozen"), std::vector<std::string>{stv + " frozen for its final holdout evaluation"});

    // This version already has a validation verdict, yet the answer is about the length, so
    // arguments are checked before the history of the version. 4001 is the first length over the
    // limit.
    auto long_objective = request(stv, "validation");
    long_objective["objective"] = std::string(4001, 'o');
    EXPECT_EQ(ask(long_objective).text, "\u201cobjective\u201d is too long (4001 characters; at most 4000).");

    using namespace inbox;
    // Four requests were accepted, two for research and two for the holdout, and each sent one
    // signal.
    auto signals = drain(*channel);
    ASSERT_EQ(signals.size(), 4u);
    EXPECT_EQ(signals[0], Signal{BacktestRequested{"TSK-000002"}});
    // The request also leaves a note in the meta table under the id of the new task, naming the
    // task it was asked in.
    EXPECT_EQ(json::parse(read::text(*lab_.store(), "meta", "value", {{"key", "mcp.backtest_request.TSK-000002"}}).value_or("{}"))
                  .value("requestedIn", ""),
              plan);
}

// A validation settled Inconclusive only because no cost-stress run stood beside it judged nothing of the version:
// the version is validated again as it stands. Any other verdict stays final for its version, and so does the
// second validation's.
TEST_F(LabWorkTools, AValidationThatLackedOnlyItsCostStressIsRequestedAgain) {
    // One plan serves all the cases. What separates them is the strategy version, since verdicts
    // and open requests are held against a version.
    auto plan = task("cqro", TaskKind::Plan);
    auto ask = [&](std::string const& stv) { return call("cqro", plan, "lab_backtest_request", request(stv, "validation")); };
    struct Case {
        store::BacktestVerdict verdict;
        std::string rule;
        std::string reason;
        bool again;
    };
    // The same verdict as in the first case but with another reason, which shows that Inconclusive
    // alone does not allow a second validation.
    std::string weak = "Inconclusive: the audits passed, but the evidence is statistically too weak: 12 trades (at least 30).";
    for (auto const& [verdict, rule, reason, again] :
         {Case{store::BacktestVerdict::Inconclusive, "no_cost_stress", std::string(store::missing_cost_stress_reason),
               true},
          Case{store::BacktestVerdict::Inconclusive, "weak_statistics", weak, false},
          Case{store::BacktestVerdict::Failed, "failed", "Failed: the stats audit failed it.", false}}) {
        // A version of its own for each case, otherwise the verdict of one case would decide the
        // next.
        auto stv = version();
        auto judged = backtest(stv, store::BacktestMode::Validation, store::BacktestStatus::Done, verdict);
        // The backtest() helper sets neither reason nor rule, so both columns are written
        // directly. The reason of the first case comes from the store's own constant, so the test
        // follows a change of its wording.
        lab_.update("backtests", judged, {{"verdict_reason", reason}, {"verdict_rule", rule}});
        auto asked = ask(stv);
        EXPECT_EQ(!asked.error, again) << reason << ": " << asked.text;
        if (!again) continue;
        auto task_id = asked.value()["taskId"].get<std::string>();
        // Closes the task that was just requested. Left open, it would make the next request fail
        // as already requested, and the verdict rule would not be reached.
        lab_.update("tasks", task_id, {{"status", "done"}});
        auto second = backtest(stv, store::BacktestMode::Validation, store::BacktestStatus::Done,
                               store::BacktestVerdict::Passed);
        // The refusal must name the second backtest and not the first, which is still in the table
        // with its missing cost stress.
        auto final_text = ask(stv).text;
        EXPECT_TRUE(final_text.starts_with(stv + " already has a validation verdict (" + second + ": passed)"))
            << final_text;
    }
}

// Covers the three tools the CQRO uses to record and close work. Ids are counted across the whole
// test: DEC-0001 and DEC-0002 are the first two accepted decisions, so a refused one takes no
// number.
TEST_F(LabWorkTools, ChiefTools) {
    auto report = task("cqro", TaskKind::Report);
    auto h = hypothesis();
    auto decide = [&](std::string decision, json refs) {
        return call("cqro", report, "lab_decision_record",
                    {{"title", "Call"}, {"decision", std::move(decision)}, {"rationale", "r"}, {"refs", std::move(refs)}});
    };
    // The text is recognised in spite of its blanks, capitals and hyphen. The refusal quotes it
    // trimmed but with its own capitals.
    EXPECT_EQ(decide(" Approve-For Testing ", {{"hypothesisId", h.id}}).text,
              "\"Approve-For Testing\" is a workflow decision on a hypothesis: it is made with lab_hypothesis_decide in a "
              "review task, not recorded here.");
    // Shared by the next two checks: a validation status is refused inside a sentence as well as
    // alone, in small or capital letters.
    auto validation = "Validation statuses (tested, validated, passed_historical_validation, forward_validated) are set "
                      "only by the orchestrator from independent backtests and audits.";
    EXPECT_EQ(decide("Mark status validated now", json::object()).text, validation);
    EXPECT_EQ(decide("VALIDATED", json::object()).text, validation);
    // The word "approved." with a full stop is an ordinary decision even with a hypothesis
    // attached, and that hypothesis becomes its subject.
    auto passes = decide("approved.", {{"hypothesisId", h.id}});
    ASSERT_FALSE(passes.error) << passes.text;
    EXPECT_EQ(passes.text, R"({"decisionId":"DEC-0001","subjectId":"HYP-0001","subjectKind":"hypothesis"})");
    // Speaking of a status is not setting it: this sentence contains "tested" and is still
    // accepted. The null reference counts as not given, so the decision falls to the session as
    // its subject.
    auto research = decide("we will mark as tested later", {{"kbId", nullptr}});
    EXPECT_EQ(research.text, R"({"decisionId":"DEC-0002","subjectId":"SES-0001","subjectKind":"research"})");
    EXPECT_EQ(call("cqro", task("cqro", TaskKind::Research), "lab_decision_record",
                   {{"title", "t"}, {"decision", "d"}, {"rationale", "r"}})
                  .text,
              "lab_decision_record only works in a plan or chief_review or report task; your task TSK-000002 is a "
              "research task.");

    // A digest that is not a text is stored as indented JSON in a fenced block below the summary,
    // as the body check spells out.
    auto summary = call("cqro", report, "lab_cycle_summary", {{"summary", "Done."}, {"stateDigest", {1, 2}}});
    ASSERT_FALSE(summary.error) << summary.text;
    EXPECT_EQ(summary.text, R"({"kbId":"KB-0001","title":"Cycle 1 summary — SES-0001"})");
    EXPECT_EQ(read::text(*lab_.store(), "kb_entries", "body").value_or(""), "Done.\n\n## State digest\n\n```json\n[\n  1,\n  2\n]\n```\n");
    EXPECT_EQ(call("cqro", report, "lab_cycle_summary", {{"summary", "Again."}, {"stateDigest", "x"}}).text,
              "This task already stored its cycle summary (KB-0001); one per task.");
    // A digest of blanks counts as missing. The task already has a summary, so this answer also
    // shows that arguments are checked before the one-per-task rule.
    EXPECT_EQ(call("cqro", report, "lab_cycle_summary", {{"summary", "Again."}, {"stateDigest", "  "}}).text,
              "Missing required argument \u201cstateDigest\u201d (an object or a compact text).");

    // Without an orchestrator the signal is dropped; with one it carries the whole reason.
    auto plan = task("cqro", TaskKind::Plan);
    // 250 characters, longer than the 200 an event title keeps, so that a shortened copy can be
    // told from a full one.
    std::string reason(250, 'r');
    EXPECT_FALSE(call("cqro", plan, "lab_session_end", {{"reason", reason}}).error);
    auto channel = orchestrator();
    // The same call as before, now with the channel open. The channel must then hold one signal,
    // as the earlier call's was not kept for it.
    auto ended = call("cqro", plan, "lab_session_end", {{"reason", reason}});
    ASSERT_FALSE(ended.error) << ended.text;
    EXPECT_EQ(ended.value()["sessionId"], "SES-0001");
    EXPECT_EQ(drain(*channel), (std::vector<inbox::Signal>{inbox::EndEarly{"SES-0001", reason}}));
    // Index 1, because the call without an orchestrator recorded its event too. The title is cut
    // to 200 characters and an ellipsis, while the detail keeps the whole reason.
    EXPECT_EQ(event_titles("session_end_requested")[1], "cqro ends the session early: " + std::string(200, 'r') + "\u2026");
    EXPECT_EQ(last_detail("session_end_requested")["reason"], reason);
    // Ending the session is also stored as a decision. The two decisions above have the rationale
    // "r", so the last row is the one made by lab_session_end.
    auto rationales = read::rows(*lab_.store(), "decisions", {"rationale"});
    ASSERT_FALSE(rationales.empty());
    EXPECT_EQ(rationales.back()[0], reason);
    EXPECT_EQ(call("head-ta", "", "lab_session_end", {{"reason", "r"}}).text, "Only the CQRO uses lab_session_end.");
    EXPECT_EQ(call(run_of("cqro", plan, ""), "lab_session_end", {{"reason", "r"}}).text,
              "There is no active session to end.");
}

}  // namespace
}  // namespace orvo::lab::test
