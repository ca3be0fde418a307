/*
 * Walks one hypothesis through its whole debate: submission, criticism, revision, judgement of the
 * objections, a second review, the department's decision and the chief's approval. Each step is a
 * real HTTP tool call under its own run token, and its effect is read back from the store before
 * the next one builds on it. The order matters, since ids such as OBJ-0001 and the round numbers
 * follow from the earlier steps. At the end, the signals sent to the orchestrator and the event
 * titles must tell the same story.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http_client.h"
#include "lab/store/debate.h"
#include "../lab_tools_fixture.h"
#include "mcp/run_registry.h"
#include "mcp/server.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using store::HypothesisStatus;
using store::TaskKind;

// The debate of one hypothesis driven over the tool server's /lab/tools route, one registered run per step.
class LabDebate : public LabToolsTest {
protected:
    // The server is started on the app that the fixture built, so the base set-up comes first. A
    // failed assertion here makes GoogleTest skip the test body, so no call is made to port 0.
    void SetUp() override {
        LabToolsTest::SetUp();
        orvo::mcp::register_state(lab_.app());
        auto port = orvo::mcp::serve(lab_.app());
        ASSERT_TRUE(port) << port.error().text();
        port_ = *port;
    }
    // One tool call of the agent in the task, over HTTP with a run token of its own.
    Answer post(std::string agent, std::string task, std::string tool, json args) {
        // Counting up gives run-1, run-2 and so on, so no two calls share a token and each is tied
        // to its own agent and task.
        auto token = fmt::format("run-{}", ++runs_);
        // The run must be registered before the request is sent, because the bearer token is all
        // the request carries to say who is calling.
        lab_.app().state().try_get<orvo::mcp::RunRegistry>()->register_run(
            token, std::make_shared<tools::RunEndpoint>(lab_.app(), run_of(std::move(agent), std::move(task))));
        orvo::mcp::test::HttpClient client(port_);
        json body{{"jsonrpc", "2.0"},
                  {"id", 1},
                  {"method", "tools/call"},
                  {"params", {{"name", std::move(tool)}, {"arguments", std::move(args)}}}};
        auto reply = client.send("POST", "/lab/tools", body.dump(), {{"Authorization", "Bearer " + token}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        // A refusal by the tool still comes with HTTP status 200 and shows only in isError, which
        // counts as false when absent. Callers therefore check the answer's error flag.
        auto result = json::parse(reply.body)["result"];
        return {result.value("isError", false), result["content"][0]["text"].get<std::string>()};
    }

    std::uint16_t port_ = 0;
    int runs_ = 0;
};

TEST_F(LabDebate, FromSubmissionToApprovalForTesting) {
    // Taken before the first call, so that the signals of all steps collect here and can be
    // compared in order at the end.
    auto channel = orchestrator();
    // trend is in sd's department and ran the first experiment in this session.
    experiment("EXP-0001", "trend");
    // EXP-0002 backs the author's revision and EXP-0003 the critic's own check, so each party
    // cites an experiment it ran itself.
    experiment("EXP-0002", "sd");
    experiment("EXP-0003", "sd-critic");

    auto research = task("sd", TaskKind::Research);
    // Markets come as one plain string with blanks and are stored as the list ["SPY"]; "MEDIUM"
    // likewise shows that the case of the uncertainty doesn't matter. The evidence cites trend's
    // experiment, not one of sd's own.
    auto submitted = post("sd", research, "lab_hypothesis_submit",
                          {{"markets", " spy "},
                           {"dataSources", {"massive:daily@v3"}},
                           {"limitations", {"thin before 2010"}},
                           {"title", "Breakouts persist"},
                           {"signalName", "breakout"},
                           {"rationale", "Flows follow breakouts."},
                           {"calculation", "close > max(high, 20)"},
                           {"availability", "end of day"},
                           {"expectedUse", "entry filter"},
                           {"testDesign", "walk-forward"},
                           {"uncertainty", "MEDIUM"},
                           {"evidence", {{{"experimentId", "EXP-0001"}, {"claim", "works in sample"}}}}});
    ASSERT_FALSE(submitted.error) << submitted.text;
    // The raw text can be compared because nlohmann::json writes object keys in sorted order by
    // default.
    EXPECT_EQ(submitted.text, R"({"criticAgent":"sd-critic","evidence":1,"hypothesisId":"HYP-0001","note":"Submitted )"
                              R"(for independent criticism; the critic's review comes as a separate task.","status":)"
                              R"("under_criticism"})");
    auto h = reload("HYP-0001");
    EXPECT_EQ(h.markets, std::vector<std::string>{"SPY"});
    EXPECT_EQ(h.uncertainty, store::Uncertainty::Medium);

    // Binds the later tasks to this hypothesis; the research task had none, as the hypothesis did
    // not exist yet.
    Refs about;
    about.hypothesis_id = "HYP-0001";
    // The manual clock moves between the stages, so that each one happens at a later time than the
    // one before.
    advance(1s);
    auto critique = task("sd-critic", TaskKind::Critique, about);
    // The verdict is accepted despite its blanks and capitals. The objections get their ids in
    // list order: the major one becomes OBJ-0001, the minor one OBJ-0002.
    auto first = post("sd-critic", critique, "lab_review_submit",
                      {{"hypothesisId", "HYP-0001"},
                       {"verdict", " Needs_Revision "},
                       {"summary", "Fix the look-ahead. Final statement: not yet convincing."},
                       {"objections",
                        {{{"severity", "major"}, {"category", "Look-Ahead"}, {"text", "Uses the close of EXP-0001."}},
                         {{"severity", "minor"}, {"category", "costs"}, {"text", "No costs."}}}}});
    ASSERT_FALSE(first.error) << first.text;
    EXPECT_EQ(first.value()["next"], "The author revises next.");
    EXPECT_EQ(first.value()["objections"][0].dump(), R"({"category":"look-ahead","id":"OBJ-0001","severity":"major"})");
    h = reload("HYP-0001");
    EXPECT_EQ(h.status, HypothesisStatus::NeedsRevision);
    // The minor objection is open as well but is not part of this count.
    EXPECT_EQ(h.open_major, 1);

    advance(1s);
    auto revision = task("sd", TaskKind::Revision, about);
    // The author answers both objections in one call: the first is called resolved with a new
    // experiment, the second is disputed without evidence.
    auto revised = post("sd", revision, "lab_hypothesis_revise",
                        {{"hypothesisId", "HYP-0001"},
                         {"changes", "Lagged the signal by one bar."},
                         {"responses",
                          {{{"objectionId", "OBJ-0001"},
                            {"status", "resolved"},
                            {"evidence", {"EXP-0002"}},
                            {"response", "Re-ran with a lag."}},
                           {{"objectionId", "OBJ-0002"}, {"status", "disputed"}, {"response", "Costs come later."}}}}});
    ASSERT_FALSE(revised.error) << revised.text;
    auto note_id = revised.value()["revisionNote"].get<std::string>();
    EXPECT_EQ(revised.value()["revision"], 1);
    // The note id in the answer must lead to a stored knowledge entry, not just look like one.
    EXPECT_EQ(read::text(*lab_.store(), "kb_entries", "title", {{"id", note_id}}).value_or(""), "HYP-0001 · revision 1: changes");
    h = reload("HYP-0001");
    EXPECT_EQ(h.status, HypothesisStatus::UnderCriticism);
    // One item comes from the submission and one from the answer to OBJ-0001, which cited
    // EXP-0002. The disputed answer cited nothing and adds nothing.
    ASSERT_EQ(h.evidence.size(), 2u);
    EXPECT_EQ(h.evidence[1].claim, "Revision 1, answer to OBJ-0001: Re-ran with a lag.");

    advance(1s);
    auto recheck = task("sd-critic", TaskKind::Critique, about);
    // The critic now has the last word on the objections: OBJ-0002, disputed by the author, is
    // closed here too.
    auto judged = post("sd-critic", recheck, "lab_review_resolve",
                       {{"hypothesisId", "HYP-0001"},
                        {"updates",
                         {{{"objectionId", "OBJ-0001"}, {"status", "resolved"}, {"note", "The lag fixes it."}},
                          {{"objectionId", "OBJ-0002"}, {"status", "resolved"}, {"note", "Fair."}}}}});
    ASSERT_FALSE(judged.error) << judged.text;
    EXPECT_EQ(reload("HYP-0001").open_major, 0);

    advance(1s);
    // Uses the recheck task again, so judging old objections and submitting a new review can share
    // one task. The new minor objection becomes OBJ-0003.
    auto accepted = post("sd-critic", recheck, "lab_review_submit",
                         {{"hypothesisId", "HYP-0001"},
                          {"verdict", "accept"},
                          {"summary", "Survives my own test."},
                          {"independentChecks", {{{"experimentId", "EXP-0003"}, {"finding", "holds out of sample"}}}},
                          {"objections", {{{"severity", "minor"}, {"category", "scope"}, {"text", "Only SPY."}}}}});
    ASSERT_FALSE(accepted.error) << accepted.text;
    // Rounds count submitted reviews; the judgement in between did not open one.
    EXPECT_EQ(accepted.value()["round"], 2);

    advance(1s);
    // The department head can only pass the hypothesis on; the approval below comes from the cqro
    // in a chief review task.
    auto forwarded = post("head-ta", task("head-ta", TaskKind::DeptReview, about), "lab_hypothesis_decide",
                          {{"hypothesisId", "HYP-0001"}, {"decision", "Forward"}, {"rationale", "Sound."}});
    ASSERT_FALSE(forwarded.error) << forwarded.text;
    EXPECT_EQ(forwarded.value()["note"], "Forwarded to the CQRO's chief review.");

    advance(1s);
    auto approved = post("cqro", task("cqro", TaskKind::ChiefReview, about), "lab_hypothesis_decide",
                         {{"hypothesisId", "HYP-0001"}, {"decision", "approve_for_testing"}, {"rationale", "Test it."}});
    ASSERT_FALSE(approved.error) << approved.text;
    EXPECT_EQ(approved.value()["status"], "approved_for_testing");
    h = reload("HYP-0001");
    EXPECT_EQ(h.status, HypothesisStatus::ApprovedForTesting);
    // Approval goes through with OBJ-0003 still unresolved, because a minor objection raises
    // neither of these counts.
    EXPECT_EQ(h.open_critical + h.open_major, 0);
    EXPECT_EQ(read::text(*lab_.store(), "objections", "status", {{"id", "OBJ-0003"}}).value_or(""), "unresolved");
    EXPECT_EQ(read::text(*lab_.store(), "objections", "status", {{"id", "OBJ-0001"}}), "resolved");
    EXPECT_EQ(read::text(*lab_.store(), "objections", "status", {{"id", "OBJ-0002"}}), "resolved");

    using namespace inbox;
    // Seven calls give six signals: judging the objections sends none and is visible only as an
    // event below.
    EXPECT_EQ(drain(*channel), (std::vector<Signal>{HypothesisSubmitted{"HYP-0001"}, ReviewSubmitted{"HYP-0001", "REV-0001"},
                                                    HypothesisRevised{"HYP-0001"}, ReviewSubmitted{"HYP-0001", "REV-0002"},
                                                    HypothesisDecided{"HYP-0001", "head-ta", "forward"},
                                                    HypothesisDecided{"HYP-0001", "cqro", "approve_for_testing"}}));
    // Each title counts the objections raised in that review alone, so the second says 1 and not
    // 3.
    EXPECT_EQ(event_titles("review_submitted"),
              (std::vector<std::string>{"sd-critic: needs_revision on HYP-0001 (round 1, 2 new objection(s))",
                                        "sd-critic: accept on HYP-0001 (round 2, 1 new objection(s))"}));
    // The numbers cover the two objections judged in that call; OBJ-0003 was raised afterwards.
    EXPECT_EQ(event_titles("objections_resolved"),
              std::vector<std::string>{"sd-critic judged 2 objection(s) of HYP-0001: 2 resolved, 0 unresolved"});
}

}  // namespace
}  // namespace orvo::lab::test
