/*
 * Checks the guards that decide whether a tool call may go ahead, called directly without a server
 * or worker. The first groups need no storage: task kinds, the cqro's identity, verdict words and
 * the search for a cheaper backtest all work on values built here. The last group looks up
 * hypotheses and cited records in a store. Refusal texts are compared word for word, because they
 * also show which of several failing checks came first.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lab/agents/tools/guards.h"
#include "../records_fixture.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using store::TaskKind;

// Sets only the id and kind, the two fields that the refusal texts quote; the rest keeps its
// defaults.
store::LabTask task_of(TaskKind kind, std::string id = "TSK-000007") {
    store::LabTask task;
    task.id = std::move(id);
    task.kind = kind;
    return task;
}

TEST(TaskKindGuard, NamesTheAllowedKindsJoinedByOrAndTheTasksOwn) {
    // No value means the task is allowed. The matching kind stands last in the list, so every
    // entry has to be considered.
    EXPECT_EQ(tools::require_task_kind(task_of(TaskKind::Report), {TaskKind::Plan, TaskKind::ChiefReview, TaskKind::Report},
                                     "lab_decision_record"),
              std::nullopt);
    EXPECT_EQ(tools::require_task_kind(task_of(TaskKind::Research),
                                     {TaskKind::Plan, TaskKind::ChiefReview, TaskKind::Report}, "lab_decision_record"),
              "lab_decision_record only works in a plan or chief_review or report task; your task TSK-000007 is a "
              "research task.");
    // The third argument is simply the subject of the sentence, so a phrase can stand where the
    // other cases pass a tool name.
    EXPECT_EQ(tools::require_task_kind(task_of(TaskKind::Research), {TaskKind::Critique}, tools::review_tool_phrase),
              "This review tool only works in a critique task; your task TSK-000007 is a research task.");
}

TEST(CqroGuard, OnlyTheExactIdAndBeforeTheTaskChecks) {
    auto plan = task_of(TaskKind::Plan);
    // Other case or a stray blank is enough to be refused: unlike sources and verdicts, the agent
    // id is not normalised.
    for (std::string agent : {"CQRO", " cqro", "cqro ", "head-ta"}) {
        // There is no task either, yet the text speaks of the agent, which proves that the
        // identity is checked first.
        auto refused = tools::require_cqro_task(agent, std::nullopt, "lab_session_end", {TaskKind::Plan});
        ASSERT_FALSE(refused) << agent;
        EXPECT_EQ(refused.error().text, "Only the CQRO uses lab_session_end.") << agent;
        // A fitting plan task does not help an agent with the wrong id.
        EXPECT_FALSE(tools::require_cqro_task(agent, plan, "lab_session_end", {TaskKind::Plan})) << agent;
    }
    // With the right id, the missing task is the next thing to be refused.
    auto unbound = tools::require_cqro_task("cqro", std::nullopt, "lab_session_end", {TaskKind::Plan});
    ASSERT_FALSE(unbound);
    EXPECT_EQ(unbound.error().text, "This run is not bound to a task, so this tool can't be used.");
    auto wrong = tools::require_cqro_task("cqro", task_of(TaskKind::Audit), "lab_session_end",
                                        {TaskKind::Plan, TaskKind::ChiefReview});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text,
              "lab_session_end only works in a plan or chief_review task; your task TSK-000007 is a audit task.");
    auto taken = tools::require_cqro_task("cqro", plan, "lab_session_end", {TaskKind::Plan, TaskKind::ChiefReview});
    ASSERT_TRUE(taken);
    // On success the guard hands back the task itself, so the caller need not unwrap the optional
    // again.
    EXPECT_EQ(taken->id, "TSK-000007");
}

TEST(WorkflowDecision, VerdictWordsInAnyCaseWithBlanksOrHyphens) {
    // Outer white space and case are ignored, and a single blank or hyphen between words counts
    // like the underscore in needs_revision. Two blanks, an inner tab or a trailing full stop
    // break the match. The umlaut case shows that a letter outside ASCII is not taken for its
    // plain form.
    struct Case {
        std::string_view text;
        bool workflow;
    } const cases[] = {
        {"Approve-For Testing", true}, {"  aPPROVE-for-testing\n", true}, {"needs revision", true},
        {"Needs-Revision", true},      {"VALIDATED", true},               {"reject", true},
        {"forward", true},             {"approved.", false},              {"needs  revision", false},
        {"needs\trevision", false},    {"keep researching", false},       {"", false},
        {"ÄCCEPT", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(tools::is_workflow_decision(c.text), c.workflow) << c.text;
}

// Only the id, status and plan are filled in, which is what the search for a cheaper run is tested
// on.
store::BacktestDetail run_of(std::string id, store::BacktestStatus status, json plan) {
    store::BacktestDetail detail;
    detail.backtest.id = std::move(id);
    detail.backtest.status = status;
    detail.plan = std::move(plan);
    return detail;
}

TEST(CostStress, ALowerMultiplierOfAnotherFinishedRunOnly) {
    using store::BacktestStatus;
    json stress = {{"costs", {{"multiplier", 2}}}};
    EXPECT_EQ(tools::work::cost_multiplier(stress), 2.0);
    EXPECT_EQ(tools::work::cost_multiplier({{"costs", {{"multiplier", 2.5}}}}), 2.5);
    // A missing, null or oddly shaped costs entry means normal costs, 1.0. Even the text "3" is
    // not read as a number, so such a plan never counts as stressed.
    for (json plan : {json::object(), json(nullptr), json{{"costs", {{"bps", 3}}}}, json{{"costs", 4}},
                      json{{"costs", {{"multiplier", "3"}}}}})
        EXPECT_EQ(tools::work::cost_multiplier(plan), 1.0) << plan.dump();

    // The main run has no costs entry and so counts as 1.0, below the reported 2.0: this pair
    // makes BT-0002 a stress run.
    auto main_run = run_of("BT-0001", BacktestStatus::Done, json::object());
    auto reported = run_of("BT-0002", BacktestStatus::Done, stress);
    EXPECT_TRUE(tools::has_lower_cost_run({main_run, reported}, "BT-0002", 2.0));
    // The reported run itself never counts, nor a lower run that did not finish.
    EXPECT_FALSE(tools::has_lower_cost_run({reported}, "BT-0002", 2.0));
    // These runs have the lower multiplier 1.0, so their status alone rules them out.
    for (auto status : {BacktestStatus::Failed, BacktestStatus::Queued, BacktestStatus::Running})
        EXPECT_FALSE(tools::has_lower_cost_run({run_of("BT-0001", status, json::object()), reported}, "BT-0002", 2.0));
    // Strictly below: another ×2 run does not make this one the stress run.
    EXPECT_FALSE(tools::has_lower_cost_run({run_of("BT-0001", BacktestStatus::Done, stress), reported}, "BT-0002", 2.0));
    // Any lower multiplier will do, not just 1.0: 1.9 is below 2.0.
    EXPECT_TRUE(tools::has_lower_cost_run({run_of("BT-0001", BacktestStatus::Done, {{"costs", {{"multiplier", 1.9}}}}),
                                         reported},
                                        "BT-0002", 2.0));
}

class StrategyGuards : public RecordsTest {
protected:
    // Stores a hypothesis directly in the wanted status, without the debate that would normally
    // lead there, and returns the id the store gave it.
    std::string hypothesis_with(store::HypothesisStatus status) {
        auto h = new_hypothesis();
        h.status = status;
        auto made = store::insert_hypothesis(store_, h);
        EXPECT_TRUE(made);
        return made->id;
    }
};

TEST_F(StrategyGuards, HypothesesMustBeApprovedOrTestedAndTheFirstBadIdDecides) {
    auto approved = hypothesis_with(store::HypothesisStatus::ApprovedForTesting);
    auto tested = hypothesis_with(store::HypothesisStatus::Tested);
    auto debated = hypothesis_with(store::HypothesisStatus::UnderCriticism);
    EXPECT_EQ(tools::check_strategy_hypotheses(store_, {approved, tested}), std::nullopt);
    // An empty list is refused on its own, since a loop over the ids would find nothing wrong with
    // it.
    EXPECT_EQ(tools::check_strategy_hypotheses(store_, {}),
              "A strategy is built from hypotheses approved for testing; list at least one in `hypotheses`.");
    // The unknown HYP-9999 is also bad but stands after the debated one, so the status text wins.
    EXPECT_EQ(tools::check_strategy_hypotheses(store_, {approved, debated, "HYP-9999"}),
              debated + " is under_criticism, not approved_for_testing; only hypotheses approved for testing feed "
                        "strategy components.");
    // The form of the id is checked before any lookup: a real-looking experiment id gets this
    // text, not "was not found".
    EXPECT_EQ(tools::check_strategy_hypotheses(store_, {"EXP-0001", debated}),
              "\"EXP-0001\" is not a hypothesis id (HYP-\u2026).");
    // The same two bad ids in the other order now give the lookup error, so list order decides and
    // not the kind of fault.
    EXPECT_EQ(tools::check_strategy_hypotheses(store_, {approved, "HYP-9999", debated}), "Hypothesis HYP-9999 was not found");
}

TEST_F(StrategyGuards, ProvenanceNamesARosterAuthorAndCitesRealRecordsInItsTexts) {
    // Only the ids matter here; the author of a component must equal one of them.
    std::vector<tools::AgentBrief> roster(2);
    roster[0].id = "cqro";
    roster[1].id = "trend";
    // The first and last texts name hypotheses that were never stored, yet the entry passes: these
    // two fields are not searched for citations.
    store::ComponentProvenance entry{"entry HYP-7777", "close > max20", "desk notes", "flows", "trend", {}, "none",
                                     "HYP-8888 impact"};
    EXPECT_EQ(tools::check_provenance(store_, roster, {entry}), std::nullopt);
    EXPECT_EQ(tools::check_provenance(store_, roster, {}), "\u201cprovenance\u201d needs one entry per strategy component.");
    // With an empty roster no author can be known, so even the valid entry fails.
    EXPECT_EQ(tools::check_provenance(store_, {}, {entry}), "provenance of entry HYP-7777: unknown authorAgent \"trend\".");
    // The first entry is fine, so the error comes from the second; the author id is compared with
    // its case.
    auto upper = entry;
    upper.author_agent = "Trend";
    EXPECT_EQ(tools::check_provenance(store_, roster, {entry, upper}),
              "provenance of entry HYP-7777: unknown authorAgent \"Trend\".");
    // Unlike the two fields above, this one is searched, and an id in the middle of a sentence is
    // found.
    auto cites = entry;
    cites.why = "see HYP-4444";
    EXPECT_EQ(tools::check_provenance(store_, roster, {cites}), "HYP-4444 does not exist in the lab; cite only real records.");
    auto evidence = entry;
    // Evidence may be free text: "fine" holds no id and passes, while the second item cites an
    // experiment the store doesn't have.
    evidence.evidence = {"fine", "EXP-0042"};
    EXPECT_EQ(tools::check_provenance(store_, roster, {evidence}),
              "EXP-0042 does not exist in the lab; cite only real records.");
}

}  // namespace
}  // namespace orvo::lab::test
