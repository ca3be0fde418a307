/*
 * Calls the lab's research tools through the fixture's `call(agent, task, tool, args)` and
 * compares the exact answer text and the stored rows. Each test first puts the lab into a known
 * state: hypotheses and tasks come from fixture helpers, while reviews, objections and decisions
 * are planted as rows with chosen ids and times. Most expectations depend on the order in which a
 * tool makes its checks, because one call often breaks several rules and only the first refusal is
 * returned. Steps inside a test build on earlier ones, and some expected texts contain generated
 * ids, so inserting or moving a call can change later answers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lab/agents/tools/research/research.h"
#include "lab/store/agents.h"
#include "lab/store/debate.h"
#include "../lab_tools_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using store::HypothesisStatus;
using store::TaskKind;

// Binds a task to one hypothesis. Tasks made without it, such as the chief review in the first
// test, can be used for several hypotheses, while a bound revision task is refused for another
// one.
Refs about(std::string const& hypothesis_id) {
    Refs refs;
    refs.hypothesis_id = hypothesis_id;
    return refs;
}

// Planted rows let a test start in the middle of a debate without playing the earlier rounds
// through the tools.
class LabResearchTools : public LabToolsTest {
protected:
    // An objection row of the hypothesis's first review, as the critic left it.
    void objection(std::string const& id, std::string const& hypothesis, std::string const& severity,
                   std::string const& status = "open", std::optional<std::string> resolved_by = std::nullopt,
                   std::string const& review = "REV-0001") {
        // `resolved_by` decides how a later review treats a resolved objection: with "author" the
        // critic still has to judge it, with "critic" it is already settled. The timestamps are
        // the placeholder "t", so don't use this helper where the age of an objection matters.
        lab_.plant("objections", {{"id", id}, {"hypothesis_id", hypothesis}, {"review_id", review}, {"severity", severity},
                                  {"category", "c"}, {"text", "t"}, {"evidence", "[]"}, {"status", status},
                                  {"resolved_by", std::move(resolved_by)}, {"created_at", "t"}, {"updated_at", "t"}});
    }
    // `round` and `at` both carry meaning. The round blocks a second review of the same round, and
    // the time is compared with that of a forward decision to tell whether the forward is still
    // current.
    void review_row(std::string const& id, std::string const& hypothesis, int round, std::string const& verdict,
                    std::string const& at) {
        lab_.plant("reviews", {{"id", id}, {"hypothesis_id", hypothesis}, {"reviewer_agent", "sd-critic"}, {"round", round},
                               {"verdict", verdict}, {"summary", "s"}, {"independent_checks", "[]"}, {"created_at", at}});
    }
    // A complete argument set in which only the evidence varies. Tests overwrite a single field,
    // so a refusal can be traced to that field and not to a missing one.
    json submission(json evidence) {
        return {{"markets", {"SPY"}},         {"dataSources", {"d@v1"}}, {"limitations", {"thin"}},
                {"title", "Gaps fill"},       {"signalName", "gap"},     {"rationale", "r"},
                {"calculation", "c"},         {"availability", "a"},     {"expectedUse", "e"},
                {"testDesign", "t"},          {"uncertainty", "low"},    {"evidence", std::move(evidence)}};
    }
};

// Each refusal must leave the lab exactly as it was. The single accepted call comes at the end,
// after the last snapshot comparison.
TEST_F(LabResearchTools, RefusalsWriteNothing) {
    experiment("EXP-0001", "sd");
    experiment("EXP-0002", "sd-critic");
    // A hypothesis waiting for its first revision with 61 open objections, OBJ-0060 the only major one.
    auto waiting = hypothesis("sd", "sd-critic", HypothesisStatus::NeedsRevision);
    review_row("REV-0001", waiting.id, 1, "needs_revision", "2025-03-04T05:00:00.000Z");
    json answers = json::array();
    // The tool takes 60 answers at most. All 61 are sent, yet OBJ-0061 is reported missing because
    // its answer is the 61st and is not read. OBJ-0060 is the last one inside the limit, which is
    // why it is the major one.
    for (int i = 1; i <= 61; ++i) {
        auto id = fmt::format("OBJ-{:04}", i);
        objection(id, waiting.id, i == 60 ? "major" : "minor");
        answers.push_back({{"objectionId", id}, {"status", "disputed"}, {"response", "no"}});
    }
    auto revision = task("sd", TaskKind::Revision, about(waiting.id));

    // Under criticism and reviewed in round 1, with a forward by the Head of TA older than that review.
    auto debated = hypothesis();
    // The planted forward is dated 04:59:59.999 and this review 05:00:00.000, so the forward is
    // one millisecond too old. A forward counts only if it follows the latest review, hence the
    // chief's decision is refused as if none existed.
    review_row("REV-0002", debated.id, 1, "accept", "2025-03-04T05:00:00.000Z");
    lab_.plant("decisions", {{"id", "DEC-0001"}, {"session_id", "SES-0001"}, {"agent_id", "head-ta"},
                             {"subject_kind", "hypothesis"}, {"subject_id", debated.id}, {"title", "f"},
                             {"decision", "forward"}, {"rationale", "r"}, {"created_at", "2025-03-04T04:59:59.999Z"}});
    auto critique = task("sd-critic", TaskKind::Critique, about(debated.id));
    // Left without a hypothesis so that the same task can serve the decisions on both `debated`
    // and `critical`.
    auto chief = task("cqro", TaskKind::ChiefReview);

    // A fundamental hypothesis (no forward needed) accepted by its critic, with one open critical objection.
    auto critical = hypothesis("fundamental", "fundamental-critic", HypothesisStatus::UnderCriticism,
                               Department::Fundamental);
    // The accepting review completes the debate, so the open critical objection is what stands in
    // the way of approve_for_testing.
    review_row("REV-0003", critical.id, 1, "accept", "2025-03-04T05:00:00.000Z");
    objection("OBJ-0099", critical.id, "critical");

    // Not reviewed yet.
    auto fresh = hypothesis();
    // Needs its own hypothesis because round 1 of `debated` is already taken. The review sent here
    // accepts while raising an objection of severity "Major"; the refusal shows that the severity
    // is read regardless of case.
    auto fresh_critique = task("sd-critic", TaskKind::Critique, about(fresh.id));

    json major_without_evidence = answers;
    // Index 59 is OBJ-0060, since ids start at 1. OBJ-0061 is still unanswered in this call too,
    // so the refusal about OBJ-0060 proves that the evidence of each answer is checked before the
    // search for missing answers.
    major_without_evidence[59]["status"] = "resolved";

    // `refusal` is the whole answer text, not a fragment, so changing the wording of a tool's
    // message means changing it here.
    struct Case {
        std::string agent;
        std::string task;
        std::string tool;
        json args;
        std::string refusal;
    } const cases[] = {
        {"sd", revision, "lab_hypothesis_revise",
         {{"hypothesisId", waiting.id}, {"changes", "c"}, {"responses", answers}},
         "Every open objection needs an answer (resolved with evidence or disputed with an argument); missing: "
         "OBJ-0061."},
        {"sd", revision, "lab_hypothesis_revise",
         {{"hypothesisId", waiting.id}, {"changes", "c"}, {"responses", major_without_evidence}},
         "OBJ-0060 is a major objection: resolving it needs evidence (the EXP-\u2026 ids of the analysis that fixes "
         "it); otherwise answer it as disputed with your argument."},
        {"sd-critic", critique, "lab_review_submit",
         {{"hypothesisId", debated.id}, {"verdict", "reject"}, {"summary", "s"}},
         "Round 1 of " + debated.id + " was already reviewed (REV-0002)."},
        {"sd-critic", fresh_critique, "lab_review_submit",
         {{"hypothesisId", fresh.id},
          {"verdict", "accept"},
          {"summary", "s"},
          {"objections", {{{"severity", "Major"}, {"category", "c"}, {"text", "t"}}}}},
         "This review raises critical or major objections, so it can't accept: use needs_revision (fixable) or reject "
         "(fatal)."},
        {"cqro", chief, "lab_hypothesis_decide",
         {{"hypothesisId", debated.id}, {"decision", "reject"}, {"rationale", "r"}},
         debated.id + " is a technical hypothesis: the Head of TA must forward it in a department review before the "
                      "chief review."},
        {"cqro", chief, "lab_hypothesis_decide",
         {{"hypothesisId", critical.id}, {"decision", "approve_for_testing"}, {"rationale", "r"}},
         critical.id + " has 1 critical objection(s) the critic has not resolved; approve_for_testing is impossible "
                       "while any critical objection is open or unresolved. Reject, mark it inconclusive or ask for a "
                       "revision."},
        {"cqro", chief, "lab_hypothesis_decide",
         {{"hypothesisId", critical.id}, {"decision", "validated"}, {"rationale", "r"}},
         "\"validated\" is not a decision you can make; use one of: approve_for_testing, reject, inconclusive, "
         "needs_revision. `tested` and `validated` are set only by the orchestrator from independent backtest and "
         "audit verdicts."},
        {"head-ta", task("head-ta", TaskKind::DeptReview), "lab_hypothesis_decide",
         {{"hypothesisId", critical.id}, {"decision", "forward"}, {"rationale", "r"}},
         critical.id + " is a fundamental hypothesis; the Head of TA reviews technical hypotheses only."},
    };
    // Must come after the table: building its last case creates the head-ta task, which would
    // otherwise show up as a difference.
    auto before = snapshot();
    for (auto const& c : cases) {
        auto answer = call(c.agent, c.task, c.tool, c.args);
        EXPECT_TRUE(answer.error) << c.tool;
        EXPECT_EQ(answer.text, c.refusal);
        // Comparing with the one snapshot from before the loop also keeps the cases independent,
        // as no case can leave something behind for the next.
        EXPECT_EQ(snapshot(), before) << c.refusal;
    }
    // Once the 61st objection was answered in an earlier round, the first 60 answers are enough.
    lab_.update("objections", "OBJ-0061", {{"status", "disputed"}});
    // The same 61 answers now pass. Only 60 objections are open and the first 60 answers cover
    // them, so the surplus answer is ignored rather than refused.
    auto passes = call("sd", revision, "lab_hypothesis_revise",
                       {{"hypothesisId", waiting.id}, {"changes", "c"}, {"responses", answers}});
    EXPECT_FALSE(passes.error) << passes.text;
}

// Follows a submission from evidence checks to duplicate titles and then to the author's role and
// task. The task created for the plan case is the fourth of this test, which its expected text
// TSK-000004 relies on.
TEST_F(LabResearchTools, SubmissionNeedsACriticAFreshTitleAndEvidenceOfTheDepartment) {
    experiment("EXP-0001", "fundamental");            // another department
    experiment("EXP-0002", "trend", "SES-0009");      // another session
    experiment("EXP-0003", "volume");                 // sd's department, this session
    // Belongs to sd itself and to this session, so its running status is the only thing that can
    // get it refused.
    experiment("EXP-0004", "sd", "SES-0001", "running");
    auto research = task("sd", TaskKind::Research);
    auto item = [](std::string id) { return json{{"experimentId", id}, {"claim", "shows it"}}; };
    struct Case {
        // The second case cites two experiments that each fail for a different reason, department
        // and session, and the refusal lists both. In the third, EXP-0003 satisfies the department
        // rule, so the refusal comes from EXP-0004 still running.
        json evidence;
        std::string refusal;
    } const cases[] = {
        {json::array(), "A hypothesis needs evidence: at least one experiment (EXP-\u2026) you ran with "
                        "lab_analysis_run or lab_analysis_custom in this session. Without evidence it is not sent to the "
                        "critic."},
        {{item("EXP-0001"), item("EXP-0002")},
         "At least one evidence item must be an experiment that you or your department ran in this session (SES-0001); "
         "cited: EXP-0001 (by fundamental, session SES-0001), EXP-0002 (by trend, session SES-0009)."},
        {{item("EXP-0003"), item("EXP-0004")},
         "EXP-0004 is still running; wait for it (lab_experiment_get) before citing it."},
        {{item("EXP-0404")},
         "EXP-0404 does not exist \u2014 cite only experiments created with lab_analysis_run or lab_analysis_custom."},
    };
    for (auto const& c : cases) {
        auto answer = call("sd", research, "lab_hypothesis_submit", submission(c.evidence));
        EXPECT_EQ(answer.text, c.refusal);
    }
    // No refused submission may leave a row; the next one is therefore HYP-0001, the id the
    // duplicate refusal names.
    EXPECT_EQ(read::count(*lab_.store(), "hypotheses"), 0);

    // One experiment of the own department is enough. EXP-0001 of another department may be cited
    // beside EXP-0003, and both are counted, hence 2.
    auto first = call("sd", research, "lab_hypothesis_submit", submission({item("EXP-0001"), item("EXP-0003")}));
    ASSERT_FALSE(first.error) << first.text;
    EXPECT_EQ(first.value()["evidence"], 2);
    auto twin = submission({item("EXP-0003")});
    // Differs from the stored title "Gaps fill" only in case, so the duplicate check has to ignore
    // case.
    twin["title"] = "GAPS FILL";
    EXPECT_EQ(call("sd", research, "lab_hypothesis_submit", twin).text,
              "You already submitted HYP-0001 with this title in this task; open it with lab_kb_get instead of "
              "submitting it twice.");
    // The same title is accepted in a new task: duplicates are looked for within one task, not
    // across the lab.
    EXPECT_FALSE(call("sd", task("sd", TaskKind::Research), "lab_hypothesis_submit", twin).error);

    // An author without a critic is sent to its manager; a plan task is the wrong kind.
    EXPECT_EQ(call("head-ta", task("head-ta", TaskKind::Research), "lab_hypothesis_submit", twin).text,
              "head-ta has no independent critic, so its hypotheses can't be reviewed. Record the finding with "
              "lab_kb_note and ask your manager (cqro) to create a critic (lab_agent_create with criticOf).");
    EXPECT_EQ(call("sd", task("sd", TaskKind::Plan), "lab_hypothesis_submit", twin).text,
              "lab_hypothesis_submit only works in a research or revision task; your task TSK-000004 is a plan task.");
    // An empty task id stands for a run without a task. Submitting needs a task, whereas
    // lab_kb_note below works without one.
    EXPECT_EQ(call("sd", "", "lab_hypothesis_submit", twin).text,
              "This run is not bound to a task, so this tool can't be used.");
}

// Malformed arguments are reported before the agent is looked up. Each case is sent by an unknown
// agent without a task, so a later check running first would change the text.
TEST_F(LabResearchTools, ArgumentsAreReadInOrderBeforeTheLab) {
    struct Case {
        json change;
        std::string refusal;
    } const cases[] = {
        {{{"markets", {"SPY", "S&P"}}}, "\"S&P\" is not a ticker."},
        {{{"markets", json::array()}}, "\u201cmarkets\u201d needs at least one ticker."},
        {{{"uncertainty", "sure"}}, "\u201cuncertainty\u201d must be one of low, medium, high (got \"sure\")."},
        {{{"uncertainty", " "}}, "Missing required argument \u201cuncertainty\u201d (one of low, medium, high)."},
        {{{"evidence", json::array({json::object()})}}, "Missing required argument \u201cexperimentId\u201d."},
        {{{"parentId", "EXP-0001"}}, "\"EXP-0001\" is not a hypothesis id (HYP-\u2026)."},
    };
    for (auto const& c : cases) {
        // The empty evidence array is itself too little for a submission, but that rule is applied
        // later and must not hide the argument error under test.
        auto args = submission(json::array());
        // `update` replaces a whole top-level key, so a case's "markets" or "evidence" takes the
        // place of the default array instead of being added to it.
        args.update(c.change);
        // An unknown agent would be refused next: the argument error comes first.
        EXPECT_EQ(call("dyn-ghost", "", "lab_hypothesis_submit", args).text, c.refusal);
    }
    // With well-formed arguments the unknown agent is what gets refused, ahead of both the missing
    // task and the empty evidence.
    auto args = submission(json::array());
    EXPECT_EQ(call("dyn-ghost", "", "lab_hypothesis_submit", args).text,
              "Agent dyn-ghost is not part of the lab organisation.");
}

TEST_F(LabResearchTools, KnowledgeBaseNotes) {
    // The empty task id makes the stored `task_id` null, as the row comparison below expects.
    auto store_note = [&](json args) { return call("sd", "", "lab_kb_note", std::move(args)); };
    // Covers the normalising in one call: "LESSON" is stored as "lesson", the title loses its
    // outer spaces and an empty refs object becomes null. DEC-2024 in the body is accepted
    // although this test creates no such decision, unlike HYP-0042 further down.
    auto made = store_note({{"kind", "LESSON"}, {"title", " Costs matter "}, {"body", "DEC-2024 taught us."}, {"refs", json::object()}});
    ASSERT_FALSE(made.error) << made.text;
    EXPECT_EQ(made.text, R"({"kbId":"KB-0001","kind":"lesson"})");
    EXPECT_EQ(read::rows(*lab_.store(), "kb_entries", {"kind", "title", "task_id", "refs"}).at(0),
              (store::TextRow{"lesson", "Costs matter", std::nullopt, std::nullopt}));
    EXPECT_EQ(event_titles("kb_note"), std::vector<std::string>{"sd · lesson: Costs matter"});
    EXPECT_EQ(read::joined(*lab_.store(), "events", {"refs"}, {{"kind", "kb_note"}}, ":", ",", "none"), "none");

    // "summary" and "idea" fail differently: the first is a known kind that agents may not write,
    // the second is no kind at all. The last two cases separate a well-formed id without a record
    // from an id with the wrong prefix.
    struct Case {
        json args;
        std::string refusal;
    } const cases[] = {
        {{{"kind", "summary"}, {"title", "t"}, {"body", "b"}},
         "Agents write discovery, error, lesson or note entries; \"summary\" entries are created by the lab itself."},
        {{{"kind", "idea"}, {"title", "t"}, {"body", "b"}},
         "\u201ckind\u201d must be one of discovery, error, lesson, rejection, decision, summary, report, note (got "
         "\"idea\")."},
        {{{"title", "t"}, {"body", "b"}},
         "Missing required argument \u201ckind\u201d (one of discovery, error, lesson, rejection, decision, summary, "
         "report, note)."},
        {{{"kind", "note"}, {"title", "t"}, {"body", "See HYP-0042."}},
         "HYP-0042 does not exist in the lab; cite only real records."},
        {{{"kind", "note"}, {"title", "t"}, {"body", "b"}, {"refs", {{"hypothesisId", "HYP-0007"}}}},
         "refs.hypothesisId HYP-0007 does not exist."},
        {{{"kind", "note"}, {"title", "t"}, {"body", "b"}, {"refs", {{"hypothesisId", "EXP-0007"}}}},
         "refs.hypothesisId \"EXP-0007\" is not a HYP-\u2026 id."},
    };
    for (auto const& c : cases)
        EXPECT_EQ(store_note(c.args).text, c.refusal);
    EXPECT_EQ(read::count(*lab_.store(), "kb_entries"), 1);

    auto h = hypothesis();
    // The unknown key "other" is dropped without a refusal, and only `hypothesisId` is stored. The
    // entry becomes KB-0002, so the refused notes above used up no number.
    auto with_refs = call("sd", task("sd", TaskKind::Research), "lab_kb_note",
                          {{"kind", "note"}, {"title", "t"}, {"body", "b"}, {"refs", {{"hypothesisId", h.id}, {"other", 1}}}});
    ASSERT_FALSE(with_refs.error) << with_refs.text;
    EXPECT_EQ(read::text(*lab_.store(), "kb_entries", "refs", {{"id", "KB-0002"}}).value_or(""), R"({"hypothesisId":"HYP-0001"})");
    EXPECT_EQ(read::text(*lab_.store(), "kb_entries", "task_id", {{"id", "KB-0002"}}).value_or(""), "TSK-000001");
}

// One accepted revision is followed through the hypothesis, the author's statement and the
// knowledge base entry; the refusals for later rounds and wrong targets come after it.
TEST_F(LabResearchTools, RevisionRoundsAndFinalStatement) {
    experiment("EXP-0001", "fundamental");  // finished, but another department's
    auto h = hypothesis("sd", "sd-critic", HypothesisStatus::NeedsRevision);
    review_row("REV-0001", h.id, 1, "needs_revision", "t");
    objection("OBJ-0001", h.id, "major");
    auto revision = task("sd", TaskKind::Revision, about(h.id));
    // The objection is major, so "resolved" needs evidence, and an experiment of another
    // department will do for that. The line break in the response becomes a space in the stored
    // entry, which keeps each answer on one list line.
    auto answer = json::array({{{"objectionId", "OBJ-0001"},
                                {"status", "resolved"},
                                {"evidence", {"EXP-0001"}},
                                {"response", "Checked\nagain."}}});
    // The statement is the text after the final upper-case marker, trimmed to "It holds."; the
    // earlier lower-case "final statement: early." is not taken. Among the updates a blank title
    // means no change, while "High" is read regardless of case.
    auto revised = call("sd", revision, "lab_hypothesis_revise",
                        {{"hypothesisId", h.id},
                         {"changes", "Narrowed. final statement: early. FINAL STATEMENT:  It holds. "},
                         {"responses", answer},
                         {"updates", {{"title", " "}, {"uncertainty", "High"}}}});
    ASSERT_FALSE(revised.error) << revised.text;
    auto after = reload(h.id);
    EXPECT_EQ(after.revision, 1);
    EXPECT_EQ(after.title, "Breakouts persist");
    EXPECT_EQ(after.uncertainty, store::Uncertainty::High);
    EXPECT_TRUE(after.evidence.empty());  // the other department's experiment is evidence of the answer only
    // Reads without a filter, which is unambiguous only while this is the lone hypothesis; a
    // second one is created further down.
    EXPECT_EQ(read::text(*lab_.store(), "hypotheses", "author_statement").value_or(""), "It holds.");
    EXPECT_EQ(read::text(*lab_.store(), "kb_entries", "body").value_or(""),
              "## Changes\n\nNarrowed. final statement: early. FINAL STATEMENT:  It holds.\n\n## Responses\n\n"
              "- OBJ-0001 — resolved: Checked again. (evidence: EXP-0001)\n");

    // Back to needs_revision after its second round: a third one is refused.
    lab_.update_all("hypotheses", {{"status", "needs_revision"}, {"revision", 2}});
    EXPECT_EQ(call("sd", revision, "lab_hypothesis_revise", {{"hypothesisId", h.id}, {"changes", "c"}}).text,
              h.id + " already used both revision rounds (2); it goes to the review with its open objections. If the "
                     "core claim changed, submit a new child hypothesis (parentId " + h.id + ").");
    auto other = hypothesis("sd", "sd-critic", HypothesisStatus::NeedsRevision);
    EXPECT_EQ(call("sd", revision, "lab_hypothesis_revise", {{"hypothesisId", other.id}, {"changes", "c"}}).text,
              "Your task " + revision + " is about " + h.id + ", not " + other.id + ".");
    // This hypothesis has used both rounds as well, yet the refusal is about the empty list:
    // updates are checked before the round limit. Unlike a blank title, an empty market list is
    // refused and not ignored.
    EXPECT_EQ(call("sd", revision, "lab_hypothesis_revise",
                   {{"hypothesisId", h.id}, {"changes", "c"}, {"updates", {{"markets", json::array()}}}})
                  .text,
              "updates.markets can't be empty.");
}

// The critic first has to judge the answered objections, then the checks and the verdict are
// tested, and a reject finally closes the debate. Judging must stay before the reviews that follow
// it, or they would all stop at the first refusal.
TEST_F(LabResearchTools, ReviewsGuardTheirRoundAndTheirChecks) {
    experiment("EXP-0001", "sd");
    experiment("EXP-0002", "sd-critic");
    auto h = hypothesis();
    // First task of this test. Two more are created inside calls below, and the last of them is
    // expected as TSK-000003.
    auto critique = task("sd-critic", TaskKind::Critique, about(h.id));
    // Objections of an earlier debate stage, under a review id the counter does not reach here.
    review_row("REV-0900", h.id, 0, "needs_revision", "t");
    // The three rows are the three ways an objection can be answered: disputed, resolved by the
    // author and resolved by the critic. The first two wait for the critic's judgement, so the
    // refusal names OBJ-0901 and OBJ-0902 but not OBJ-0903.
    objection("OBJ-0901", h.id, "major", "disputed", std::nullopt, "REV-0900");
    objection("OBJ-0902", h.id, "minor", "resolved", "author", "REV-0900");
    objection("OBJ-0903", h.id, "minor", "resolved", "critic", "REV-0900");
    auto review = [&](json extra) {
        json args{{"hypothesisId", h.id}, {"verdict", "reject"}, {"summary", "s"}};
        // `review({})` passes a null json, not an empty object, and `update` throws on null. Keys
        // in `extra` override the defaults, so a case can replace the "reject" verdict.
        if (extra.is_object()) args.update(extra);
        return call("sd-critic", critique, "lab_review_submit", args).text;
    };
    EXPECT_EQ(review({}), "Before submitting round 1, judge every answered objection with lab_review_resolve: "
                          "OBJ-0901 (disputed), OBJ-0902 (resolved).");
    // The critic may also reopen what it had settled, as with OBJ-0903. The status is trimmed and
    // read regardless of case. One of the three ends up resolved, which gives the "1/3 resolved"
    // event title.
    auto judged = call("sd-critic", critique, "lab_review_resolve",
                       {{"hypothesisId", h.id},
                        {"updates", {{{"objectionId", "OBJ-0901"}, {"status", " UNRESOLVED "}, {"note", "stands"}},
                                     {{"objectionId", "OBJ-0902"}, {"status", "resolved"}, {"note", "ok"}},
                                     {{"objectionId", "OBJ-0903"}, {"status", "unresolved"}, {"note", "reopened"}}}}});
    ASSERT_FALSE(judged.error) << judged.text;
    EXPECT_EQ(judged.value()["objections"][0].dump(), R"({"id":"OBJ-0901","severity":"major","status":"unresolved"})");
    EXPECT_EQ(read::count(*lab_.store(), "events", {{"kind", "tool_call"}, {"title", "lab_review_resolve → 1/3 resolved"}}), 1);

    // The major objection would block this accept as well; the refusal shows that the ownership of
    // independent checks is examined first.
    EXPECT_EQ(review({{"verdict", "accept"}, {"independentChecks", {{{"experimentId", "EXP-0001"}, {"finding", "f"}}}}}),
              "EXP-0001 was run by sd, not by you; independent checks must be your own experiments (lab_analysis_run / "
              "lab_analysis_custom).");
    // With an experiment of its own the critic gets as far as the objection count. OBJ-0901 is the
    // 1 major; OBJ-0903 is unresolved too, but minor objections don't prevent an accept.
    EXPECT_EQ(review({{"verdict", "accept"}, {"independentChecks", {{{"experimentId", "EXP-0002"}, {"finding", "f"}}}}}),
              h.id + " still has 0 critical and 1 major objection(s) you have not resolved. Accept only when none is "
                     "open \u2014 judge them with lab_review_resolve, or use needs_revision / reject.");
    EXPECT_EQ(review({{"verdict", "maybe"}}),
              "\u201cverdict\u201d must be one of accept, needs_revision, reject (got \"maybe\").");
    // "disputed" is an answer open to the author only; the critic has to settle the objection one
    // way or the other.
    EXPECT_EQ(call("sd-critic", critique, "lab_review_resolve",
                   {{"hypothesisId", h.id},
                    {"updates", {{{"objectionId", "OBJ-0901"}, {"status", "disputed"}, {"note", "n"}}}}})
                  .text,
              "OBJ-0901: a critic marks an objection resolved or unresolved.");
    EXPECT_EQ(call("trend-critic", task("trend-critic", TaskKind::Critique), "lab_review_submit",
                   {{"hypothesisId", h.id}, {"verdict", "reject"}, {"summary", "s"}})
                  .text,
              h.id + " is not assigned to you for review (its critic is sd-critic).");
    EXPECT_EQ(call("sd-critic", task("sd-critic", TaskKind::Research), "lab_review_submit",
                   {{"hypothesisId", h.id}, {"verdict", "reject"}, {"summary", "s"}})
                  .text,
              "This review tool only works in a critique task; your task TSK-000003 is a research task.");

    // reject closes every objection not settled by the critic, the new one included.
    auto rejected = review({{"objections", {{{"severity", "info"}, {"category", "c"}, {"text", "t"}}}}});
    // The helper returns only text, so success is recognised by the opening brace of the JSON
    // answer.
    ASSERT_EQ(rejected.front(), '{') << rejected;
    // Only the new objection is finalized. Of the other three, two were already marked unresolved
    // and one resolved by the critic, so the four rows end with a single "resolved".
    EXPECT_EQ(last_detail("review_submitted")["finalized"], 1);
    EXPECT_EQ(read::joined(*lab_.store(), "objections", {"status"}),
              "unresolved,resolved,unresolved,unresolved");
}

// Walks one hypothesis through its whole decision path: incomplete review, forward by the Head of
// TA, then a final reject by the CQRO. Each step needs the state left by the one before.
TEST_F(LabResearchTools, DecisionsFollowTheReviewAndTheForward) {
    auto h = hypothesis();
    auto dept = task("head-ta", TaskKind::DeptReview, about(h.id));
    auto chief = task("cqro", TaskKind::ChiefReview, about(h.id));
    auto decide = [&](std::string agent, std::string const& in, std::string decision) {
        return call(agent, in, "lab_hypothesis_decide",
                    {{"hypothesisId", h.id}, {"decision", std::move(decision)}, {"rationale", "r"}});
    };
    // Three attempts get this same answer: without a review, after a round 1 reject and after a
    // round 2 needs_revision. A reject verdict alone doesn't complete the review.
    auto incomplete = "The critic's review of " + h.id +
                      " is not complete yet (it needs an accepting review or the last revision round).";
    EXPECT_EQ(decide("head-ta", dept, "forward").text, incomplete);
    review_row("REV-0900", h.id, 1, "reject", "2025-03-04T05:06:00.000Z");
    EXPECT_EQ(decide("head-ta", dept, "forward").text, incomplete);
    review_row("REV-0901", h.id, 2, "needs_revision", "2025-03-04T05:06:01.000Z");
    EXPECT_EQ(decide("head-ta", dept, "forward").text, incomplete);
    // The hypothesis's own revision count has to reach 2; the round 2 review row was not enough by
    // itself. From here on the forward is possible and other rules can be tested.
    lab_.update_all("hypotheses", {{"revision", 2}});

    // The permitted decisions depend on the role: only the Head of TA can forward and only the
    // CQRO can approve or call it inconclusive. Both can reject or ask for a revision.
    EXPECT_EQ(decide("cqro", chief, "forward").text,
              "\"forward\" is not a decision you can make; use one of: approve_for_testing, reject, inconclusive, "
              "needs_revision.");
    EXPECT_EQ(decide("head-ta", dept, "approve_for_testing").text,
              "\"approve_for_testing\" is not a decision you can make; use one of: forward, reject, needs_revision.");
    EXPECT_EQ(decide("sd", dept, "forward").text,
              "Only the Head of TA (department review) and the CQRO (chief review) decide hypotheses, not sd.");
    // The role is allowed here, but the task is of the other kind. Each decider is tied to its own
    // kind of review task.
    EXPECT_EQ(decide("head-ta", chief, "forward").text,
              "lab_hypothesis_decide only works in a dept_review task; your task " + chief + " is a chief_review task.");
    // With both rounds used there is nothing left to send back to the author. The suggested
    // alternatives differ by role: reject or forward here, reject or inconclusive for the CQRO
    // below.
    EXPECT_EQ(decide("head-ta", dept, "needs_revision").text,
              h.id + " already used both revision rounds; decide on the evidence as it is (reject or forward).");

    // A forward is recorded as a decision but leaves the status at under_criticism, so the CQRO
    // can still decide. A second forward is refused because no newer review has come in between.
    auto forwarded = decide("head-ta", dept, "FORWARD");
    ASSERT_FALSE(forwarded.error) << forwarded.text;
    EXPECT_EQ(forwarded.value()["status"], "under_criticism");
    EXPECT_EQ(decide("head-ta", dept, "forward").text,
              h.id + " was already forwarded to the CQRO after its last review.");
    EXPECT_EQ(decide("cqro", chief, "needs_revision").text,
              h.id + " already used both revision rounds; decide on the evidence as it is (reject or inconclusive).");
    // Ids cited in the rationale must exist. The refusal leaves the hypothesis undecided, which is
    // why the plain reject right after it succeeds.
    EXPECT_EQ(call("cqro", chief, "lab_hypothesis_decide",
                   {{"hypothesisId", h.id}, {"decision", "reject"}, {"rationale", "Contradicted by EXP-0404."}})
                  .text,
              "EXP-0404 does not exist in the lab; cite only real records.");
    auto rejected = decide("cqro", chief, "reject");
    ASSERT_FALSE(rejected.error) << rejected.text;
    auto decision_id = rejected.value()["decisionId"].get<std::string>();
    EXPECT_EQ(rejected.value()["note"], "Recorded.");
    // The verdict text carries the decision, the agent and the decision id, linking the hypothesis
    // to its row in `decisions`.
    EXPECT_EQ(read::joined(*lab_.store(), "hypotheses", {"status", "final_verdict"}, {}, "|"), "rejected|reject by cqro (" + decision_id + ")");
    EXPECT_EQ(read::text(*lab_.store(), "decisions", "title", {{"id", decision_id}}).value_or(""),
              "reject: " + h.id + " \u2014 Breakouts persist");
    // A reject is final: the changed status now stops further decisions, even one the CQRO could
    // otherwise make.
    EXPECT_EQ(decide("cqro", chief, "inconclusive").text, h.id + " is not waiting for a decision (status rejected).");
}

}  // namespace
}  // namespace orvo::lab::test
