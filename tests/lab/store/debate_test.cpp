/*
 * Drives the store functions for hypotheses, reviews, objections and decisions, and checks both
 * what they return and what the tables hold afterwards. A debate runs from a hypothesis through
 * reviews that raise objections, author answers and critic resolutions, to a decision that may
 * reject it. Ids are numbered per prefix in insertion order, so OBJ-0002 is the second objection a
 * test creates, and reordering inserts changes the ids that later lines name. Failed calls are
 * checked for leaving neither rows nor used numbers behind. The fixture's update helpers put rows
 * into states directly, without going through the store functions under test.
 */
#include "lab/store/debate.h"
#include "lab/store/decisions.h"
#include "lab/store/experiments.h"
#include "../records_fixture.h"
#include "lab/store/testing/connection.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using store::HypothesisStatus;
using store::ObjectionStatus;
using store::ReviewVerdict;
using store::Severity;

// Adds shortcuts to force an objection into a given state and read it back, so a test need not
// play through the author and critic calls that lead there.
class Debate : public RecordsTest {
protected:
    // Status and resolved_by are written together because the pair decides whether an objection is
    // closed: "resolved" by the critic closes it, while "resolved" by the author still counts as
    // open.
    void set_objection(std::string const& id, std::string const& status, std::optional<std::string> resolved_by) {
        update("objections", id, {{"status", status}, {"resolved_by", std::move(resolved_by)}});
    }
    // The result is dereferenced unchecked, so the id must name a stored objection.
    std::string objection_status(std::string const& id) {
        return *read::text(store_, "objections", "status", {{"id", id}});
    }
};

// Refusals come first, while the counter is untouched, so the first accepted hypothesis can be
// checked to get HYP-0001.
TEST_F(Debate, HypothesisInsertAndItsRefusals) {
    auto blank = store::insert_hypothesis(store_, new_hypothesis("   "));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().fmt(), "A hypothesis needs a title.");
    auto orphan = new_hypothesis();
    orphan.parent_id = "HYP-0009";
    auto no_parent = store::insert_hypothesis(store_, orphan);
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().fmt(), "Parent hypothesis HYP-0009 was not found");
    // Neither the blank title nor the unknown parent may use up a number.
    EXPECT_EQ(counter("HYP"), 0);

    auto h = hypothesis("  Breakouts persist  ");
    EXPECT_EQ(h.id, "HYP-0001");
    EXPECT_EQ(h.title, "Breakouts persist");
    EXPECT_EQ(h.revision, 0);
    // Adding the two counts checks both in one line, as neither can make up for the other unless
    // it were negative.
    EXPECT_EQ(h.open_critical + h.open_major, 0);
    EXPECT_EQ(h.created_at, h.updated_at);
    EXPECT_EQ(h.evidence, (std::vector<store::EvidenceItem>{{"EXP-0001", "works in-sample"}}));
    // The stored text is compared as a whole, which pins the key names and their order as well as
    // the values.
    EXPECT_EQ(read::text(store_, "hypotheses", "evidence"), "[{\"experimentId\":\"EXP-0001\",\"claim\":\"works in-sample\"}]");

    auto child = new_hypothesis("child");
    child.parent_id = h.id;
    ASSERT_TRUE(store::insert_hypothesis(store_, child));
    // The same input is inserted twice on purpose: equal titles under one parent are allowed, and
    // the two rows become HYP-0002 and HYP-0003, listed in that order.
    ASSERT_TRUE(store::insert_hypothesis(store_, child));
    auto children = *store::list_child_hypotheses(store_, h.id);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0].id, "HYP-0002");
    // An unknown parent gives an empty list here, while insert_hypothesis treats it as an error.
    EXPECT_TRUE(store::list_child_hypotheses(store_, "HYP-0404")->empty());
}

TEST_F(Debate, OpenCountsAndClosingTheDebate) {
    auto h = hypothesis();
    // Gives OBJ-0001 to OBJ-0003 as critical, OBJ-0004 as major and OBJ-0005 as minor; the ids
    // below rely on this order.
    auto r = review(h.id, {Severity::Critical, Severity::Critical, Severity::Critical, Severity::Major, Severity::Minor});
    set_objection("OBJ-0002", "resolved", "critic");
    set_objection("OBJ-0003", "resolved", "author");
    set_objection("OBJ-0004", "disputed", std::nullopt);
    auto counted = *store::get_hypothesis(store_, h.id);
    // Of the three critical ones only OBJ-0002 is closed, by the critic. OBJ-0001 is still open
    // and OBJ-0003 has just the author's word, which leaves 2. The disputed OBJ-0004 makes the one
    // major.
    EXPECT_EQ(counted.open_critical, 2);
    EXPECT_EQ(counted.open_major, 1);

    // Five objections less the critic-resolved OBJ-0002 make 4, so the minor one, the disputed one
    // and the one resolved by the author are all included.
    EXPECT_EQ(*store::mark_objections_unresolved(store_, h.id), 4);
    EXPECT_EQ(objection_status("OBJ-0002"), "resolved");
    // A second call finds nothing left to change, so the count covers rows changed by this call
    // and not rows that are already unresolved.
    EXPECT_EQ(*store::mark_objections_unresolved(store_, h.id), 0);
}

TEST_F(Debate, PatchWritesOnlyWhatIsSet) {
    auto h = hypothesis();
    // The clock has to move before the patch, or an unwanted write of updated_at would store the
    // same time and go unnoticed.
    advance(std::chrono::seconds(1));
    auto same = store::update_hypothesis(store_, h.id, {});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->updated_at, h.updated_at);
    // An empty patch still looks the hypothesis up, so a wrong id is an error even when there is
    // nothing to write.
    EXPECT_EQ(store::update_hypothesis(store_, "HYP-0404", {}).error().fmt(), "Hypothesis HYP-0404 was not found");

    store::HypothesisPatch verdict;
    // The field is an optional inside an optional: the outer one says whether to write the column,
    // the inner one holds the value or NULL.
    verdict.final_verdict = std::optional<std::string>("reject by cqro");
    verdict.title = "  New title ";
    auto patched = *store::update_hypothesis(store_, h.id, verdict);
    EXPECT_EQ(patched.final_verdict, "reject by cqro");
    EXPECT_EQ(patched.title, "New title");
    EXPECT_NE(patched.updated_at, h.updated_at);
    // Sets another field only, so the outer optional of final_verdict stays empty and the stored
    // verdict must survive.
    store::HypothesisPatch keep;
    keep.revision = 2;
    EXPECT_EQ(store::update_hypothesis(store_, h.id, keep)->final_verdict, "reject by cqro");
    store::HypothesisPatch clear;
    // An empty inner optional still counts as set and clears the column. Assigning std::nullopt
    // instead would empty the outer one and leave the verdict as it was.
    clear.final_verdict = std::optional<std::string>();
    EXPECT_EQ(store::update_hypothesis(store_, h.id, clear)->final_verdict, std::nullopt);
}

// Plants raw column texts to pin how strictly rows are read. Evidence items may have their keys in
// any order, carry extra keys or be plain arrays in field order, but a missing or repeated field
// fails. Status texts must match exactly, and nothing may follow the JSON value in markets.
TEST_F(Debate, StoredEvidenceAndStatusTexts) {
    auto h = hypothesis();
    struct Case {
        store::Ident column;
        std::string stored;
        bool reads;
    } const cases[] = {
        {"evidence", R"([{"claim":"c","experimentId":"EXP-0001","more":1}])", true},
        {"evidence", R"([["EXP-0001","c"]])", true},
        {"evidence", R"([{"experimentId":"EXP-0001"}])", false},
        {"evidence", R"([{"experimentId":"EXP-0001","claim":"c","claim":"d"}])", false},
        {"status", "Proposed", false},
        {"status", "approved-for-testing", false},
        {"markets", "[\"SPY\"] x", false},
    };
    for (auto const& c : cases) {
        // Puts all three columns back to readable values first, so that a text planted by the
        // previous case can't make this one fail.
        update_all("hypotheses", {{"evidence", "[]"}, {"status", "proposed"}, {"markets", "[]"}});
        update("hypotheses", h.id, {{c.column, c.stored}});
        auto read = store::find_hypothesis(store_, h.id);
        EXPECT_EQ(bool(read), c.reads) << c.stored;
        if (!read) {
            // The error has to name the damaged column, which shows that the read failed for the
            // planted text and not for some other reason.
            EXPECT_NE(read.error().fmt().find("column " + std::string(c.column.view()) + ":"), std::string::npos) << read.error().fmt();
        }
    }
}

// Follows one review into the tables and the JSON forms, then a second one that has no objections
// and no critic statement and comes with revisions exhausted.
TEST_F(Debate, ReviewStoresItsObjectionsAndAppliesTheVerdict) {
    auto h = hypothesis();
    store::NewReview r;
    r.hypothesis_id = h.id;
    r.reviewer_agent = "trend-critic";
    r.round = 1;
    r.verdict = ReviewVerdict::NeedsRevision;
    r.summary = " as given ";
    r.task_id = "TSK-000001";
    r.critic_statement = "Not yet.";
    r.independent_checks = {{"EXP-0005", "fails out of sample"}};
    // Blanks surround both category and text because they are treated differently: the category is
    // trimmed, while the text is kept as given.
    r.objections = {{"  look-ahead ", " keeps blanks ", {"EXP-0002"}, Severity::Critical},
                    {"costs", "ignored", {}, Severity::Major},
                    {"sample", "small", {}, Severity::Minor}};
    auto outcome = store::insert_review(store_, r);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->review.id, "REV-0001");
    EXPECT_EQ(outcome->review.summary, " as given ");
    EXPECT_EQ(outcome->review.independent_checks, r.independent_checks);
    ASSERT_EQ(outcome->objections.size(), 3u);
    EXPECT_EQ(outcome->objections[0].id, "OBJ-0001");
    EXPECT_EQ(outcome->objections[2].id, "OBJ-0003");
    EXPECT_EQ(outcome->objections[0].category, "look-ahead");
    EXPECT_EQ(outcome->objections[0].text, " keeps blanks ");
    // The review and its objections share one timestamp.
    EXPECT_EQ(outcome->objections[0].created_at, outcome->review.created_at);
    EXPECT_EQ(outcome->hypothesis.status, HypothesisStatus::NeedsRevision);
    EXPECT_EQ(outcome->hypothesis.open_critical, 1);
    // The second of the two statements is the critic's, taken from critic_statement of the review.
    EXPECT_EQ(store::hypothesis_statements(store_.db(), h.id)->second, "Not yet.");
    EXPECT_EQ(store::review_value(outcome->review).dump(),
              "{\"id\":\"REV-0001\",\"hypothesisId\":\"HYP-0001\",\"reviewerAgent\":\"trend-critic\",\"round\":1,"
              "\"verdict\":\"needs_revision\",\"summary\":\" as given \",\"independentChecks\":[{\"experimentId\":"
              "\"EXP-0005\",\"finding\":\"fails out of sample\"}],\"createdAt\":\"2025-03-04T05:06:07.089Z\"}");
    EXPECT_EQ(store::objection_value(outcome->objections[0]).dump(),
              "{\"id\":\"OBJ-0001\",\"hypothesisId\":\"HYP-0001\",\"reviewId\":\"REV-0001\",\"severity\":\"critical\","
              "\"category\":\"look-ahead\",\"text\":\" keeps blanks \",\"evidence\":[\"EXP-0002\"],\"status\":\"open\","
              "\"authorResponse\":null,\"resolutionNote\":null,\"createdAt\":\"2025-03-04T05:06:07.089Z\","
              "\"updatedAt\":\"2025-03-04T05:06:07.089Z\"}");

    r.objections.clear();
    r.critic_statement.reset();
    r.round = 2;
    r.revisions_exhausted = store::RevisionsExhausted::Yes;
    // The first review left needs_revision behind. Without this reset the check below could not
    // tell a status that was kept from one that was written again.
    update_all("hypotheses", {{"status", "under_criticism"}});
    auto exhausted = *store::insert_review(store_, r);
    // The verdict is still NeedsRevision, but with revisions exhausted it no longer moves the
    // hypothesis to that status.
    EXPECT_EQ(exhausted.hypothesis.status, HypothesisStatus::UnderCriticism);
    // A review without a critic statement leaves the earlier one in place instead of clearing it.
    EXPECT_EQ(store::hypothesis_statements(store_.db(), h.id)->second, "Not yet.");
    EXPECT_EQ(read::text(store_, "reviews", "independent_checks", {{"id", "REV-0002"}}),
              "[{\"experimentId\":\"EXP-0005\",\"finding\":\"fails out of sample\"}]");
}

TEST_F(Debate, RejectMarksTheOpenObjectionsUnresolved) {
    auto h = hypothesis();
    review(h.id, {Severity::Critical, Severity::Major});
    set_objection("OBJ-0001", "resolved", "critic");
    set_objection("OBJ-0002", "disputed", std::nullopt);
    auto outcome = review(h.id, {Severity::Major, Severity::Minor}, ReviewVerdict::Reject);
    // The three are the disputed OBJ-0002 and the new OBJ-0003 and OBJ-0004. A reject thus closes
    // its own objections too, and passes over OBJ-0001, which the critic had resolved.
    EXPECT_EQ(outcome.unresolved_count, 3u);
    // The returned objections show the state at insertion, before the marking. Callers who need
    // the final status have to read it again, as the check of OBJ-0004 does.
    EXPECT_EQ(outcome.objections[0].status, ObjectionStatus::Open);
    EXPECT_EQ(objection_status("OBJ-0001"), "resolved");
    EXPECT_EQ(objection_status("OBJ-0004"), "unresolved");
    EXPECT_EQ(outcome.hypothesis.status, HypothesisStatus::NeedsRevision);  // as the first review left it
}

TEST_F(Debate, AFailedReviewLeavesNothingAndGivesItsNumbersBack) {
    auto h = hypothesis();
    auto before = *read::text(store_, "hypotheses", "updated_at");
    // Moves the clock so that an updated_at written by a failed review would differ from the saved
    // one.
    advance(std::chrono::seconds(5));
    store::NewReview r;
    r.hypothesis_id = h.id;
    r.reviewer_agent = "trend-critic";
    r.round = 0;
    r.task_id = "TSK-000001";
    EXPECT_EQ(store::insert_review(store_, r).error(), "Review rounds start at 1.");
    r.round = 1;
    r.hypothesis_id = "HYP-0404";
    EXPECT_EQ(store::insert_review(store_, r).error(), "Hypothesis HYP-0404 was not found");

    r.hypothesis_id = h.id;
    r.verdict = ReviewVerdict::NeedsRevision;
    r.objections = {{"a", "first", {}, Severity::Critical}, {"b", "second", {}, Severity::Major}};
    // Lets the review row and the first objection go in and fails at the second, so there is real
    // work to undo.
    fail_inserts("objections", store::Match{"text", "second"});
    auto failed = store::insert_review(store_, r);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("injected failure"), std::string::npos) << failed.error();
    EXPECT_EQ(read::count(store_, "reviews") + read::count(store_, "objections"), 0);
    EXPECT_EQ(read::text(store_, "hypotheses", "updated_at"), before);
    // The NeedsRevision verdict must not have been applied either.
    EXPECT_EQ(read::text(store_, "hypotheses", "status"), "under_criticism");
    EXPECT_EQ(counter("REV") + counter("OBJ"), 0);
    // Autocommit is on again only when no transaction is open; one left behind by the failure
    // would swallow the writes that follow.
    EXPECT_TRUE(store_.db().autocommit());

    stop_failing("objections");
    auto stored = store::insert_review(store_, r);
    ASSERT_TRUE(stored) << stored.error();
    // The retry gets the numbers that the failed attempt had taken, so the ids have no gap.
    EXPECT_EQ(stored->review.id, "REV-0001");
    EXPECT_EQ(stored->objections[1].id, "OBJ-0002");
}

TEST_F(Debate, ReviewsAreListedByRoundThenInsertion) {
    auto h = hypothesis();
    // Inserted out of round order, so r2 is REV-0001, r1a REV-0002 and r1b REV-0003. Sorting by id
    // alone would put r2 first.
    for (auto [round, summary] : std::vector<std::pair<int, std::string>>{{2, "r2"}, {1, "r1a"}, {1, "r1b"}}) {
        store::NewReview r{.hypothesis_id = h.id, .reviewer_agent = "c", .round = round, .summary = summary, .task_id = "T"};
        ASSERT_TRUE(store::insert_review(store_, r));
    }
    auto list = *store::list_reviews_for_hypothesis(store_, h.id);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].summary, "r1a");
    EXPECT_EQ(list[1].summary, "r1b");
    EXPECT_EQ(list[2].summary, "r2");
    update("reviews", list[2].id, {{"independent_checks", R"([{"experimentId":"EXP-1"}])"}});
    // One unreadable review fails the whole list; it is not skipped.
    auto bad = store::list_reviews_for_hypothesis(store_, h.id);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().fmt().find("column independent_checks: missing field `finding`"), std::string::npos);
    update("reviews", list[0].id, {{"verdict", "Accept"}});
    // REV-0002 is r1a, the first entry of the list. Its verdict differs from a known one only by
    // the capital letter, which is enough to refuse it.
    EXPECT_NE(store::get_review(store_, "REV-0002").error().fmt().find("column verdict: unknown value \"Accept\""),
              std::string::npos);
}

TEST_F(Debate, CriticResolutionsAreAllOrNothing) {
    auto h = hypothesis();
    review(h.id, {Severity::Critical, Severity::Major});
    auto wrong = store::resolve_objections(store_, {{"OBJ-0001", "x", ObjectionStatus::Disputed}});
    EXPECT_EQ(wrong.error(), "A critic can mark an objection only \"resolved\" or \"unresolved\".");
    // The valid entry comes first, so its update has to be taken back, or never made, when the
    // second id turns out to be unknown.
    auto missing = store::resolve_objections(
        store_, {{"OBJ-0001", "fine", ObjectionStatus::Resolved}, {"OBJ-0404", "x", ObjectionStatus::Resolved}});
    EXPECT_EQ(missing.error(), "Objection OBJ-0404 was not found");
    EXPECT_EQ(objection_status("OBJ-0001"), "open");

    auto done = store::resolve_objections(store_, {{"OBJ-0001", "  fixed  ", ObjectionStatus::Resolved},
                                                   {"OBJ-0002", "   ", ObjectionStatus::Unresolved}});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ((*done)[0].resolution_note, "fixed");
    // A note of blanks is accepted and stored empty, while the author's answer to an objection
    // must have text.
    EXPECT_EQ((*done)[1].resolution_note, "");
    EXPECT_EQ(store::get_hypothesis(store_, h.id)->open_critical, 0);
    // An objection marked unresolved still counts as open; only the critic's "resolved" on
    // OBJ-0001 lowers a count.
    EXPECT_EQ(store::get_hypothesis(store_, h.id)->open_major, 1);
    EXPECT_EQ(read::text(store_, "objections", "resolved_by", {{"id", "OBJ-0001"}}), "critic");
}

TEST_F(Debate, AuthorRevisionIsAllOrNothing) {
    auto h = hypothesis();
    review(h.id, {Severity::Critical, Severity::Major, Severity::Minor});
    // Marks the last of the three objections as final, so the two answers before it are acceptable
    // and the refusal has to undo or prevent them.
    set_objection("OBJ-0003", "unresolved", std::nullopt);
    store::HypothesisRevision revision;
    revision.hypothesis_id = h.id;
    revision.revision = 1;
    revision.changes = "Used the open price.";
    revision.agent_id = "trend";
    revision.task_id = "TSK-000002";
    revision.fields.title = "Revised title";
    revision.responses = {{"OBJ-0001", " now lagged ", {"EXP-0009"}, ObjectionStatus::Resolved},
                          {"OBJ-0002", "costs added", {}, ObjectionStatus::Disputed},
                          {"OBJ-0003", "retry", {}, ObjectionStatus::Disputed}};
    EXPECT_EQ(store::answer_objections(store_, revision).error(),
              "Objection OBJ-0003 was finally marked unresolved and can't be answered anymore.");
    EXPECT_EQ(objection_status("OBJ-0001"), "open");
    EXPECT_EQ(store::get_hypothesis(store_, h.id)->title, h.title);
    // The note about the revision is part of the same unit: neither its row nor its number may
    // remain.
    EXPECT_EQ(read::count(store_, "kb_entries") + counter("KB"), 0);

    auto refused = revision;
    refused.responses = {{"OBJ-0404", "x", {}, ObjectionStatus::Open}};
    // The id is unknown as well, but the status is what gets reported, so statuses are checked
    // before objections are looked up.
    EXPECT_EQ(store::answer_objections(store_, refused).error(),
              "An author can answer an objection only with \"resolved\" or \"disputed\".");
    refused.responses = {{"OBJ-0001", " \n ", {}, ObjectionStatus::Resolved}};
    EXPECT_EQ(store::answer_objections(store_, refused).error(), "The answer to objection OBJ-0001 is empty.");

    revision.responses.pop_back();
    // The first line alone is one character over the 600 that the note quotes, so the note shows
    // 600 and an ellipsis.
    revision.responses[1].response = std::string(601, 'x') + "\nline";
    auto done = store::answer_objections(store_, revision);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->hypothesis.title, "Revised title");
    EXPECT_EQ(done->hypothesis.status, HypothesisStatus::UnderCriticism);
    EXPECT_EQ(done->hypothesis.revision, 1);
    // The hypothesis had cited EXP-0001 and the revision's fields carry no evidence. The fields
    // replace the old content as a whole, unlike a HypothesisPatch, which leaves unset fields
    // alone.
    EXPECT_TRUE(done->hypothesis.evidence.empty());
    EXPECT_EQ(done->hypothesis.open_critical, 1);  // the author's claim is not the critic's confirmation
    EXPECT_EQ(done->note.title, "HYP-0001 · revision 1: changes");
    EXPECT_EQ(done->note.refs, Refs{.hypothesis_id = "HYP-0001"});
    // The note quotes the answer with its blanks, hence two spaces before "now lagged", while the
    // author_response column holds it trimmed. The evidence part is left out when an answer cites
    // none.
    EXPECT_EQ(done->note.body, "## Changes\n\nUsed the open price.\n\n## Responses\n\n"
                               "- OBJ-0001 — resolved:  now lagged  (evidence: EXP-0009)\n"
                               "- OBJ-0002 — disputed: " + std::string(600, 'x') + "…\n");
    EXPECT_EQ(read::text(store_, "objections", "author_response", {{"id", "OBJ-0001"}}), "now lagged");
    EXPECT_EQ(read::text(store_, "objections", "response_evidence", {{"id", "OBJ-0001"}}), "[\"EXP-0009\"]");
}

TEST_F(Debate, HypothesisDecisions) {
    // The title has 130 characters so that the decision title has to shorten it, to 120 and an
    // ellipsis.
    auto h = hypothesis(std::string(130, 'h'));
    review(h.id, {Severity::Critical, Severity::Major});
    store::HypothesisDecision forward{.agent_id = "head-ta", .task_id = "TSK-000003", .hypothesis = h,
                                      .decision = "forward", .rationale = "ok",
                                      .status = HypothesisStatus::UnderCriticism};
    auto forwarded = store::record_hypothesis_decision(store_, forward);
    ASSERT_TRUE(forwarded) << forwarded.error();
    EXPECT_EQ(forwarded->decision.title, "forward: HYP-0001 — " + std::string(120, 'h') + "…");
    // Forwarding settles nothing: the objections stay open and no final verdict is written.
    EXPECT_EQ(objection_status("OBJ-0001"), "open");
    EXPECT_EQ(forwarded->hypothesis.final_verdict, std::nullopt);

    auto reject = forward;
    reject.agent_id = "cqro";
    reject.decision = "reject";
    reject.status = HypothesisStatus::Rejected;
    auto rejected = *store::record_hypothesis_decision(store_, reject);
    EXPECT_EQ(rejected.decision.id, "DEC-0002");
    // The verdict text contains the decision's own id, so the number must be known before the
    // hypothesis is updated.
    EXPECT_EQ(rejected.hypothesis.final_verdict, "reject by cqro (DEC-0002)");
    EXPECT_EQ(rejected.hypothesis.status, HypothesisStatus::Rejected);
    EXPECT_EQ(objection_status("OBJ-0002"), "unresolved");

    // The hypothesis went missing: nothing of the decision stays and its number is given back.
    ASSERT_TRUE(store::set_pragma(store_.db(), "foreign_keys", 0));
    remove("hypotheses");
    auto failed = store::record_hypothesis_decision(store_, reject);
    EXPECT_EQ(failed.error(), "Hypothesis HYP-0001 was not found");
    EXPECT_EQ(read::count(store_, "decisions"), 2);
    EXPECT_EQ(counter("DEC"), 2);
}

TEST_F(Debate, DecisionListFiltersAndLimits) {
    // Agents alternate b, a, b, a, and the first three decisions concern HYP-0001, so each filter
    // below has its own expected count.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(store::insert_decision(store_, {.agent_id = i % 2 ? "a" : "b", .subject_kind = "hypothesis",
                                                    .subject_id = i < 3 ? "HYP-0001" : "HYP-0002",
                                                    .title = "  t" + std::to_string(i) + " ", .decision = "d",
                                                    .rationale = "r"}));
    auto about = *store::list_decisions(store_, {.subject_kind = "hypothesis", .subject_id = "HYP-0001"});
    ASSERT_EQ(about.size(), 3u);
    // Newest first: i = 2 made DEC-0003, and the last entry is t0, its title trimmed.
    EXPECT_EQ(about[0].id, "DEC-0003");
    EXPECT_EQ(about[2].title, "t0");
    // A limit of 0 is raised to 1; it means neither no rows nor no limit.
    EXPECT_EQ(store::list_decisions(store_, {.limit = 0})->size(), 1u);
    EXPECT_EQ(store::list_decisions(store_, {.agent_id = "a"})->size(), 2u);
    EXPECT_TRUE(store::list_decisions(store_, {.subject_id = ""})->empty());
    // A title of blanks is accepted for a decision, whereas insert_hypothesis refuses one.
    EXPECT_EQ(store::insert_decision(store_, {.title = "   "})->title, "");
    EXPECT_EQ(store::get_decision(store_, "DEC-0404").error().fmt(), "Decision DEC-0404 was not found");
}

TEST_F(Debate, DetailGathersTheWholeDebate) {
    EXPECT_EQ(store::hypothesis_detail(store_, "HYP-0404").error().fmt(), "Hypothesis HYP-0404 was not found");
    // The experiments are stored first so that they take EXP-0001 and EXP-0002, the ids cited
    // below.
    auto e1 = *store::insert_experiment(store_, {.kind = "signal"});
    auto e2 = *store::insert_experiment(store_, {.kind = "signal"});
    auto h = hypothesis();  // cites EXP-0001
    store::NewReview r{.hypothesis_id = h.id, .reviewer_agent = "c", .summary = "s", .task_id = "T"};
    // Together with the objection's evidence, this mixes a repeated id, one in lower case, one of
    // another kind and one that is not stored. Only the two stored experiments may come out, once
    // each.
    r.independent_checks = {{"EXP-0002", "x"}, {"EXP-0001", "again"}, {"exp-0002", "lower case"}};
    r.objections = {{"c", "t", {"KB-0001", "EXP-0404", "EXP-0002"}, Severity::Major}};
    ASSERT_TRUE(store::insert_review(store_, r));
    for (auto subject : {"HYP-0001", "HYP-0002", "HYP-0001"})
        ASSERT_TRUE(store::insert_decision(store_, {.agent_id = "a", .subject_kind = "hypothesis",
                                                    .subject_id = subject, .title = "t", .decision = "d",
                                                    .rationale = "r"}));
    auto detail = store::hypothesis_detail(store_, h.id);
    ASSERT_TRUE(detail) << detail.error().fmt();
    ASSERT_EQ(detail->experiments.size(), 2u);
    EXPECT_EQ(detail->experiments[0].id, e1.id);
    EXPECT_EQ(detail->experiments[1].id, e2.id);
    ASSERT_EQ(detail->decisions.size(), 2u);
    EXPECT_EQ(detail->decisions[0].id, "DEC-0001");
    // Decisions appear oldest first here, the reverse of list_decisions, and DEC-0002 is left out
    // because it concerns HYP-0002.
    EXPECT_EQ(detail->decisions[1].id, "DEC-0003");
    EXPECT_EQ(detail->reviews.size(), 1u);
    EXPECT_EQ(detail->objections.size(), 1u);
    EXPECT_EQ(detail->author_statement, std::nullopt);
}

}  // namespace
}  // namespace orvo::lab::test
