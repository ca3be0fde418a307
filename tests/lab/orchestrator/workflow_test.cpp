// The review pipeline of a hypothesis and the audits and verdict of a reported backtest.
#include <fstream>

#include <gtest/gtest.h>

#include "cycle_fixture.h"
#include "lab/orchestrator/core/carry_over.h"
#include "lab/orchestrator/session/session.h"
#include "lab/orchestrator/workflow/workflow.h"
#include "lab/store/backtests.h"
#include "lab/store/decisions.h"
#include "lab/store/stats.h"
#include "../fixtures/reads.h"

#ifndef ORVO_WORKER_RESULTS
#error "the worker's results fixture is needed"
#endif

namespace orvo::lab::test {
namespace {

using namespace orchestrator;
using store::AuditKind;
using store::AuditVerdict;
using store::BacktestMode;
using store::BacktestVerdict;

// Common ground for the tests below: they hand signals to workflow::on_signal, or call a workflow
// or core function directly, with the cycle context cx(), then judge the outcome by the rows and
// events in store_. The session opened in SetUp is shared through sid_.
class Workflow : public CycleTest {
protected:
    void SetUp() override {
        CycleTest::SetUp();
        sid_ = session();
    }
    // The ASSERT leaves this helper only, not the calling test: a failed step marks the test as
    // failed, but the lines after the call still run.
    void ok(store::StoreResult<void> const& r) { ASSERT_TRUE(r) << r.error().fmt(); }
    // Titles come in the order read::rows returns them, and callers use back() as the newest task.
    // A NULL title becomes an empty string, so the size still equals the number of tasks.
    std::vector<std::string> task_titles() {
        std::vector<std::string> out;
        for (auto const& row : read::rows(store_, "tasks", {"title"})) out.push_back(row[0].value_or(""));
        return out;
    }
    // Signals and update() change the stored row and not the caller's copy, so a test needs this
    // fresh read before it checks a status or passes the hypothesis on. A missing id makes value()
    // throw.
    store::Hypothesis reload(std::string const& id) { return store::find_hypothesis(store_, id)->value(); }

    std::string sid_;
};

// Walks one hypothesis from its first critique to the refused approval. The steps build on each
// other: the objections left by the reviews are what the later approval runs into.
TEST_F(Workflow, HypothesisPipeline) {
    // A hypothesis submitted while still Proposed is held: the signal records one event and makes
    // no task.
    auto proposed = new_hypothesis("Held");
    proposed.status = store::HypothesisStatus::Proposed;
    auto held = *store::insert_hypothesis(store_, proposed);
    ok(workflow::on_signal(cx(), HypothesisSubmitted{held.id}));
    EXPECT_EQ(event_kinds(), std::vector<std::string>{"hypothesis_held"});
    EXPECT_TRUE(task_titles().empty());

    auto h = hypothesis();
    ok(workflow::on_signal(cx(), HypothesisSubmitted{h.id}));
    // The signal is repeated on purpose: the second one finds the round's task already there, so
    // the list below still has a single title.
    ok(workflow::on_signal(cx(), HypothesisSubmitted{h.id}));
    EXPECT_EQ(task_titles(), std::vector<std::string>{"Review " + h.id + " (round 1): " + h.title});
    // A review of the round exists: no second critique after a restart.
    review(h.id, {store::Severity::Major});
    // With its task done, no open task is left to stop a duplicate. The stored review alone has to
    // keep request_review from making a second one.
    update_all("tasks", {{"status", "done"}});
    ok(workflow::request_review(cx(), sid_, reload(h.id)));
    EXPECT_EQ(task_titles().size(), 1u);

    // The third needs_revision review sends the open objections to the managers.
    update("hypotheses", h.id, {{"revision", 2}, {"status", "under_criticism"}});
    // Round numbers run one ahead of the revision, so revision 2 is the third round. The critical
    // severity matters further down, where it is what blocks the approval.
    auto third = review(h.id, {store::Severity::Critical});
    ok(workflow::on_signal(cx(), ReviewSubmitted{h.id, third.review.id}));
    auto titles = task_titles();
    EXPECT_EQ(titles.back(), "Chief review of " + h.id + ": " + h.title);
    // The count is read back because review() decides how many objections a review carries. The
    // check for more than 0 keeps the text comparisons below from passing on an empty case.
    auto n = read::count(store_, "objections", {{"status", "unresolved"}});
    EXPECT_GT(n, 0);
    EXPECT_EQ(read::text(store_, "events", "title", {{"kind", "objections_unresolved"}}),
              h.id + ": revision limit reached — " + std::to_string(n) +
                  " objection(s) remain unresolved and go to the managers");
    // The instructions must give the same number as the event title, so the chief reviewer and the
    // event log cannot disagree about what is open.
    EXPECT_NE(read::text(store_, "tasks", "instructions", {{"kind", "chief_review"}})->find(std::to_string(n) + " objection(s) are unresolved"),
              std::string::npos);

    // The CQRO cannot approve over an open critical objection; a stranger's decision has no effect.
    ok(workflow::on_signal(cx(), HypothesisDecided{h.id, "cqro", "approve_for_testing"}));
    // The refusal shows in two places: the status does not move, and an event of level error is
    // stored. The signal itself still returns success.
    EXPECT_EQ(reload(h.id).status, store::HypothesisStatus::UnderCriticism);
    EXPECT_EQ(read::text(store_, "events", "level", {{"kind", "approval_refused"}}), "error");
    ok(workflow::on_signal(cx(), HypothesisDecided{h.id, "trend", "approve_for_testing"}));
    ok(workflow::on_signal(cx(), HypothesisDecided{h.id, "cqro", "forward"}));
    // Both signals above count here: the approval from an agent who may not decide, and the cqro's
    // "forward", which is ignored in this state too.
    EXPECT_EQ(read::count(store_, "events", {{"kind", "decision_ignored"}}), 2);
}

// Nobody reviews their own hypothesis as head of department: if the author is that head, the
// request goes up to the cqro as a chief review, otherwise the head gets a department review.
TEST_F(Workflow, ADepartmentHeadWhoIsTheAuthorSendsTheReviewToTheChief) {
    auto head = fixture_agent("tech-head", "Head of Technical");
    head.department = Department::Technical;
    head.role = AgentRole::Manager;
    head.reports_to = "cqro";
    // The head has to be in the registry before either request, because both reviews are routed by
    // who heads the department.
    cx().registry.push_back(head);
    auto other = new_hypothesis("By the head");
    other.author_agent = "tech-head";
    auto by_head = *store::insert_hypothesis(store_, other);
    ok(workflow::request_department_review(cx(), sid_, by_head, "r"));
    auto h = hypothesis();
    ok(workflow::request_department_review(cx(), sid_, h, "r"));
    std::vector<std::string> got;
    for (auto const& row : read::rows(store_, "tasks", {"agent_id", "kind"}))
        got.push_back(row[0].value_or("") + "/" + row[1].value_or(""));
    // The order follows the two requests: the head's own hypothesis first, then the one by another
    // author.
    EXPECT_EQ(got, (std::vector<std::string>{"cqro/chief_review", "tech-head/dept_review"}));
}

// What counts is whether a task was already running when the wrap-up began: `before` was and is
// left to finish, `late` was made afterwards and is cancelled when its delegation arrives.
TEST_F(Workflow, WorkMadeDuringTheWrapUpIsCancelledAndOnlyTheActiveSessionEndsEarly) {
    auto before = task(sid_);
    set_task_status(before.id, "running");
    ok(session::begin_wrap_up(cx(), sid_, core::WrapUpReason::Stop, "Stopped by the owner."));
    auto late = task(sid_);
    ok(workflow::on_signal(cx(), TaskDelegated{late.id}));
    // The same signal for the running task must change nothing. Together with the one above it
    // gives exactly one task_cancelled event.
    ok(workflow::on_signal(cx(), TaskDelegated{before.id}));
    EXPECT_EQ(store::find_task(store_, late.id)->value().error, "The session is ending; no new work starts.");
    EXPECT_EQ(store::find_task(store_, before.id)->value().status, store::TaskStatus::Running);
    EXPECT_EQ(read::count(store_, "events", {{"kind", "task_cancelled"}}), 1);

    LogCapture logs;
    // Naming a session that is not active is no error for the caller: on_signal still succeeds,
    // and the mismatch is reported in the log.
    ok(workflow::on_signal(cx(), EndEarly{"SES-0999", "done"}));
    EXPECT_TRUE(logs.has("lab_session_end for SES-0999, which is not the active session"));
}

// Two hypotheses wait in the store but only one has a step left: `h` still lacks its first review,
// while the other needs a revision and has none left.
TEST_F(Workflow, ResumeRecordsOnlyWhenItMadeTasks) {
    auto h = hypothesis();
    auto revising = new_hypothesis("Used up");
    revising.status = store::HypothesisStatus::NeedsRevision;
    auto used = *store::insert_hypothesis(store_, revising);
    // Revision 2 is the limit that the pipeline test reaches in its third round, so resuming must
    // not make a revision task for this one.
    update("hypotheses", used.id, {{"revision", 2}});
    ok(core::resume_workflows(cx(), sid_));
    EXPECT_EQ(task_titles(), std::vector<std::string>{"Review " + h.id + " (round 1): " + h.title});
    EXPECT_EQ(read::text(store_, "events", "title", {{"kind", "workflow_resumed"}}),
              "1 pending workflow step(s) picked up from the stored records");
    // A new cycle starts with an empty output, so the events seen below can only come from the
    // second resume. By then the review task exists, nothing is pending, and no event may be
    // written.
    new_cycle();
    ok(core::resume_workflows(cx(), sid_));
    EXPECT_TRUE(cx().out.events.empty());
    EXPECT_EQ(read::count(store_, "events", {{"kind", "workflow_resumed"}}), 1);
}

// Adds what a verdict is drawn from: audits and a stress run in the store, and a results.json on
// disk. The helpers must run before settle(), which judges what it finds at that moment and
// returns the stored verdict with its reason.
class Audits : public Workflow {
protected:
    void SetUp() override {
        Workflow::SetUp();
        LabPaths paths;
        // The context has to point at the same folder that results() writes to, or settling would
        // find no results.json for the run.
        paths.artifacts = dir_ / "artifacts";
        cx().env.paths = paths;
        made_ = strategy();
    }
    // Runs made here share one strategy version, so tests that need unrelated runs insert a
    // strategy of their own instead.
    store::Backtest reported(BacktestMode mode) { return backtest(made_.version.id, mode); }
    // Stores an audit in two steps, first the request and then the submitted verdict. `automated`
    // is the verdict of the automatic checks, kept apart from the auditor's own: VerdictRows sets
    // it to Fail beside a Pass to show that the worse one decides.
    void audit(store::Backtest const& b, AuditKind kind, AuditVerdict verdict,
               std::optional<AuditVerdict> automated = std::nullopt) {
        auto a = store::insert_audit(store_, {.backtest_id = b.id, .auditor_agent = "a", .kind = kind});
        ASSERT_TRUE(a) << a.error().fmt();
        store::AuditPatch patch;
        patch.verdict = std::optional<AuditVerdict>(verdict);
        if (automated) patch.automated_verdict = std::optional<AuditVerdict>(*automated);
        patch.submitted_at = std::optional<std::string>(store_.now_text());
        ASSERT_TRUE(store::write_audit(store_, a->id, patch));
    }
    // One passing audit of each of the three kinds, which clears the way for the statistics, the
    // cost stress or the holdout to decide the verdict.
    void passing_audits(store::Backtest const& b) {
        for (auto k : {AuditKind::DataIntegrity, AuditKind::Statistical, AuditKind::Execution}) audit(b, k, AuditVerdict::Pass);
    }
    // The worker's results with the numbers a verdict reads.
    void results(store::Backtest const& b, int trades, std::optional<int> oos, std::optional<std::pair<double, double>> ci,
                 std::optional<double> dsr, std::optional<double> holdout = std::nullopt) {
        std::ifstream in(ORVO_WORKER_RESULTS);
        auto j = nlohmann::json::parse(in);
        // The fixture's own identity is replaced by that of the run, so the file agrees with the
        // backtest row it is stored under.
        j["id"] = b.id;
        j["strategyVersionId"] = b.strategy_version_id;
        j["mode"] = store::mode_text(b.mode);
        // `base` is a copy taken before the edits, while `seg` is a reference into `j`. The
        // holdout segment can therefore start from the fixture's untouched full segment, and
        // changes through `seg` reach the file.
        auto base = j["segments"]["full"];
        auto& seg = j["segments"];
        seg["full"]["trades"] = trades;
        // Without a count the segment is removed rather than set to 0 trades, since a missing
        // segment has its own reason text: "no out-of-sample segment".
        if (oos) seg["out_of_sample"]["trades"] = *oos;
        else seg.erase("out_of_sample");
        if (holdout) {
            seg["holdout"] = base;
            seg["holdout"]["trades"] = trades;
            seg["holdout"]["expectancyR"] = *holdout;
        }
        // An absent value is written as JSON null, so the key stays in the file.
        j["stats"]["expectancyCi95"] = ci ? nlohmann::json::array({ci->first, ci->second}) : nlohmann::json();
        j["stats"]["deflatedSharpe"] = dsr ? nlohmann::json(*dsr) : nlohmann::json();
        std::filesystem::create_directories(dir_ / "artifacts" / b.id);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before settle() reads it.
        std::ofstream(dir_ / "artifacts" / b.id / "results.json") << j.dump();
    }
    // The main run finished and, when `multiplier` is given, its cost stress at that multiplier beside it.
    void with_stress(store::Backtest const& main, std::optional<double> multiplier = 2.0,
                     store::BacktestStatus status = store::BacktestStatus::Done) {
        // The main run is marked done even when no stress is asked for, so callers can use this
        // helper with nullopt just to finish the run.
        update("backtests", main.id, {{"status", "done"}});
        if (!multiplier) return;
        // The stress run is tied to its main run by having the same strategy version and task, and
        // is told apart by the cost multiplier in its plan. No link is stored here: stress_of is
        // filled in when the main run settles.
        auto made = store::insert_backtest(store_, {.strategy_version_id = main.strategy_version_id,
                                                    .task_id = main.task_id, .mode = BacktestMode::Validation,
                                                    .plan = {{"costs", {{"multiplier", *multiplier}}}},
                                                    .objective = "stress"});
        ASSERT_TRUE(made) << made.error();
        update("backtests", made->id, {{"status", std::string(store::status_text(status))}});
    }
    // Settles the run and reads the row again, because the caller's copy still holds the state
    // from before. EXPECT is used since gtest's ASSERT cannot stand in a function that returns a
    // value. A missing reason becomes an empty string.
    std::pair<BacktestVerdict, std::string> settle(store::Backtest const& b) {
        auto settled = workflow::settle_backtest(cx(), b.id);
        EXPECT_TRUE(settled) << settled.error().fmt();
        auto row = store::find_backtest(store_, b.id)->value();
        return {row.verdict, row.verdict_reason.value_or("")};
    }

    store::CreatedStrategy made_;
};

TEST_F(Audits, StatisticalCriteriaAtTheirEdges) {
    // Each weak row misses one criterion by a small step and meets the rest at their limits; the
    // last row holds with 30 trades, 10 of them out of sample, and a deflated Sharpe of exactly
    // 0.95. A CI that starts at exactly 0 counts as including it. The value 0.949 is compared
    // unrounded, though its text shows two decimals.
    struct Case {
        int trades;
        std::optional<int> oos;
        std::pair<double, double> ci;
        double dsr;
        char const* weak;  // nullptr: the criteria hold
    } const cases[] = {
        {29, 10, {0.001, 0.4}, 0.95, "29 trades (< 30)"},
        {30, 9, {0.001, 0.4}, 0.95, "9 out-of-sample trades (< 10)"},
        {30, 10, {0.0, 0.4}, 0.95, "the 95 % CI of expectancy [0.000, 0.400] includes 0"},
        {30, 10, {0.001, 0.4}, 0.949, "deflated Sharpe 0.95 (< 0.95)"},
        {30, std::nullopt, {0.001, 0.4}, 0.95, "no out-of-sample segment"},
        {30, 10, {0.001, 0.4}, 0.95, nullptr},
    };
    for (auto const& c : cases) {
        auto b = reported(BacktestMode::Validation);
        // Only the row that should pass gets a stress run. The weak rows have none and still give
        // the statistical reason, so the statistics are judged before the cost stress.
        if (!c.weak) with_stress(b);
        passing_audits(b);
        results(b, c.trades, c.oos, c.ci, c.dsr);
        auto [verdict, reason] = settle(b);
        if (c.weak) {
            EXPECT_EQ(verdict, BacktestVerdict::Inconclusive) << c.weak;
            EXPECT_EQ(reason, std::string("Inconclusive: the audits passed, but the evidence is statistically too weak: ") +
                                  c.weak + ".");
        } else {
            EXPECT_EQ(verdict, BacktestVerdict::Passed) << reason;
            auto s = store::find_strategy(store_, made_.strategy.id)->value();
            // A passed validation also moves the strategy on: it becomes ready for the holdout and
            // remembers this run as its best.
            EXPECT_TRUE(s.holdout_ready);
            EXPECT_EQ(s.best_backtest_id, b.id);
        }
    }
}

// A validation passes only beside its cost stress (finished, or still running to settle with it later): one
// whose stress never ran, or failed, is Inconclusive and says why. A spec that charges no costs has none to run.
TEST_F(Audits, AValidationWithoutItsCostStressIsNotPassed) {
    std::string const lacking = "Inconclusive: the audits passed and the statistical criteria hold, but no "
                                "cost-stress run (the same plan at costs ×2 or more) was run beside it, so the edge "
                                "was never shown to survive higher costs.";
    // The limit is a multiplier of 2: 1.5 does not count, 3.0 does. A failed stress is treated
    // like none, while a running one is enough for the main run to pass. With `charges_costs`
    // false the requirement falls away.
    struct Case {
        char const* name;
        std::optional<double> stress;
        store::BacktestStatus status;
        bool charges_costs;
        BacktestVerdict verdict;
    } const cases[] = {
        {"no stress run", std::nullopt, store::BacktestStatus::Done, true, BacktestVerdict::Inconclusive},
        {"its stress failed", 2.0, store::BacktestStatus::Failed, true, BacktestVerdict::Inconclusive},
        {"x1.5 is no stress", 1.5, store::BacktestStatus::Done, true, BacktestVerdict::Inconclusive},
        {"its stress still runs", 2.0, store::BacktestStatus::Running, true, BacktestVerdict::Passed},
        {"its stress finished", 3.0, store::BacktestStatus::Done, true, BacktestVerdict::Passed},
        {"no costs to stress", std::nullopt, store::BacktestStatus::Done, false, BacktestVerdict::Passed},
    };
    // Each case takes its own task number, TSK-000101 for the first, and its own strategy, so the
    // stress run of one case cannot be taken for that of another.
    int task = 100;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        store::NewStrategyVersion v = new_version();
        // Both commission and slippage must be 0 here; multiplying them would change nothing, so
        // there is nothing for a stress run to show.
        if (!c.charges_costs) v.spec["costs"] = {{"commissionBps", 0}, {"slippageBps", 0}};
        auto made = store::insert_strategy(store_, {.name = c.name, .created_by = "cqro", .version = v});
        ASSERT_TRUE(made) << made.error().fmt();
        auto b = store::insert_backtest(store_, {.strategy_version_id = made->version.id,
                                                 .task_id = fmt::format("TSK-{:06}", ++task),
                                                 .mode = BacktestMode::Validation, .objective = "check"});
        ASSERT_TRUE(b) << b.error();
        with_stress(*b, c.stress, c.status);
        passing_audits(*b);
        // These numbers lie well clear of the statistical limits (40 trades against 30, 20 out of
        // sample against 10), which leaves the cost stress to decide.
        results(*b, 40, 20, std::pair{0.1, 0.4}, 0.99);
        auto [verdict, reason] = settle(*b);
        EXPECT_EQ(verdict, c.verdict) << reason;
        if (c.verdict == BacktestVerdict::Inconclusive) {
            EXPECT_EQ(reason, lacking);
            // The strategy takes over the inconclusive outcome because the run belongs to its
            // current version.
            EXPECT_EQ(store::find_strategy(store_, made->strategy.id)->value().status, store::StrategyStatus::Inconclusive);
        }
    }
}

// Every verdict keeps the rule that decided it, the rule whose entry in the rules table gives that verdict for
// the run's mode; the strategy's status names the rule too.
TEST_F(Audits, EveryVerdictKeepsTheRuleThatDecidedIt) {
    using store::VerdictRule;
    // Inside this test the name Audits means this enum and hides the fixture class of the same
    // name.
    enum class Audits { Pass, OneFails, OneInvalid };
    // Each row is built so that one rule decides it. `results` false leaves out results.json,
    // which ends under the same rule as too few trades. The holdout rows differ only in
    // expectancy: 0.2 passes, and 0.0 fails because it must be above 0.
    struct Case {
        char const* name;
        BacktestMode mode;
        Audits audits;
        bool results;
        int trades;
        std::optional<double> stress;
        std::optional<double> holdout;
        VerdictRule rule;
    } const cases[] = {
        {"an invalid audit", BacktestMode::Validation, Audits::OneInvalid, true, 40, 2.0, {}, VerdictRule::Invalid},
        {"a failed audit", BacktestMode::Validation, Audits::OneFails, true, 40, 2.0, {}, VerdictRule::Failed},
        {"too few trades", BacktestMode::Validation, Audits::Pass, true, 29, 2.0, {}, VerdictRule::WeakStatistics},
        {"no results", BacktestMode::Validation, Audits::Pass, false, 40, 2.0, {}, VerdictRule::WeakStatistics},
        {"a research run", BacktestMode::Research, Audits::Pass, true, 40, {}, {}, VerdictRule::ResearchMode},
        {"no cost stress", BacktestMode::Validation, Audits::Pass, true, 40, {}, {}, VerdictRule::NoCostStress},
        {"a sound validation", BacktestMode::Validation, Audits::Pass, true, 40, 2.0, {}, VerdictRule::Passed},
        {"a positive holdout", BacktestMode::FinalHoldout, Audits::Pass, true, 40, {}, 0.2, VerdictRule::HoldoutPassed},
        {"a flat holdout", BacktestMode::FinalHoldout, Audits::Pass, true, 40, {}, 0.0, VerdictRule::HoldoutFailed},
    };
    int task = 200;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = store::insert_strategy(store_, {.name = c.name, .created_by = "cqro", .version = new_version()});
        ASSERT_TRUE(made) << made.error().fmt();
        // The version is frozen before its holdout run is inserted; the other modes work on an
        // unfrozen one.
        if (c.mode == BacktestMode::FinalHoldout) ASSERT_TRUE(store::freeze_strategy_version(store_, made->version.id));
        auto b = store::insert_backtest(store_, {.strategy_version_id = made->version.id,
                                                 .task_id = fmt::format("TSK-{:06}", ++task), .mode = c.mode,
                                                 .objective = "check"});
        ASSERT_TRUE(b) << b.error();
        with_stress(*b, c.stress);
        // Only the statistical audit gets this verdict and the two others pass, so a single bad
        // audit is shown to be enough.
        auto second = c.audits == Audits::OneFails     ? AuditVerdict::Fail
                      : c.audits == Audits::OneInvalid ? AuditVerdict::Invalid
                                                       : AuditVerdict::Pass;
        audit(*b, AuditKind::DataIntegrity, AuditVerdict::Pass);
        audit(*b, AuditKind::Statistical, second);
        audit(*b, AuditKind::Execution, AuditVerdict::Pass);
        if (c.results) results(*b, c.trades, 20, std::pair{0.1, 0.4}, 0.99, c.holdout);
        auto [verdict, reason] = settle(*b);
        auto row = store::find_backtest(store_, b->id)->value();
        ASSERT_EQ(row.verdict_rule, c.rule) << reason;
        // The table is indexed by the enum's number, so its entries must stand in the order of
        // VerdictRule. The next check catches an entry that was added or moved in only one of the
        // two.
        auto const& entry = store::verdict_rule_table[static_cast<int>(c.rule)];
        EXPECT_EQ(entry.rule, c.rule);
        EXPECT_EQ(entry.verdict, store::verdict_text(verdict)) << reason;
        // `modes` is a text that lists modes, so the run's mode is looked for inside it rather
        // than compared with the whole.
        EXPECT_NE(entry.modes.find(store::mode_text(c.mode)), std::string_view::npos);
        EXPECT_EQ(store::find_strategy(store_, made->strategy.id)->value().status_rule, c.rule);
    }
}

TEST_F(Audits, VerdictRows) {
    // The freeze is needed for the holdout run that follows, as in the rule test above.
    ASSERT_TRUE(store::freeze_strategy_version(store_, made_.version.id));
    auto holdout_zero = reported(BacktestMode::FinalHoldout);
    passing_audits(holdout_zero);
    results(holdout_zero, 40, 20, std::pair{0.1, 0.4}, 0.99, 0.0);
    EXPECT_EQ(settle(holdout_zero).second, "Failed on the final holdout: holdout net expectancy +0.000 R (needs > 0).");

    auto floored = reported(BacktestMode::Validation);
    // The auditor says Pass but the automatic check says Fail. The audit then counts as failed, so
    // an auditor cannot lift a run above the automatic result.
    audit(floored, AuditKind::DataIntegrity, AuditVerdict::Pass, AuditVerdict::Fail);
    audit(floored, AuditKind::Statistical, AuditVerdict::Pass);
    audit(floored, AuditKind::Execution, AuditVerdict::Pass);
    EXPECT_EQ(settle(floored), (std::pair<BacktestVerdict, std::string>{BacktestVerdict::Failed,
                                                                        "Failed: the data_integrity audit failed it."}));

    // A file past the cap is unusable results, its refusal given as the reason.
    auto huge = reported(BacktestMode::Validation);
    passing_audits(huge);
    std::filesystem::create_directories(dir_ / "artifacts" / huge.id);
    // The comma expression first opens a stream, which creates the file, and then yields its path,
    // since resize_file needs a file that exists. It grows to 65 MiB (65 × 1,048,576 = 68,157,440
    // bytes) without being written byte by byte.
    std::filesystem::resize_file((std::ofstream(dir_ / "artifacts" / huge.id / "results.json"), dir_ / "artifacts" / huge.id / "results.json"),
                                 65u << 20);
    auto [verdict, reason] = settle(huge);
    EXPECT_EQ(verdict, BacktestVerdict::Inconclusive);
    EXPECT_TRUE(reason.starts_with("Inconclusive: the audits passed, but results.json could not be read")) << reason;
    // The first and last match differ only if the name occurs twice: once in the opening words and
    // once more in the reader's own refusal, which shows that the refusal was carried into the
    // reason.
    EXPECT_NE(reason.find("results.json"), reason.rfind("results.json")) << reason;
    std::filesystem::remove(dir_ / "artifacts" / huge.id / "results.json");

    // A backtest of an older version leaves the strategy alone.
    auto old = reported(BacktestMode::Research);
    // With no current version set, the version of `old` no longer is the strategy's current one.
    update_all("strategies", {{"current_version_id", nullptr}});
    passing_audits(old);
    results(old, 40, 20, std::pair{0.1, 0.4}, 0.99);
    // The verdict itself is not of interest here; the event counted below shows that settling
    // noticed the older version.
    settle(old);
    EXPECT_EQ(read::count(store_, "events", {{"kind", "verdict_old_version"}}), 1);
}

// One of the three audits exists already, so the first signal makes two tasks and two audit rows
// (1 + 2 = 3). The repeated signal adds nothing, and the auditor of the finished kind gets no
// task.
TEST_F(Audits, RequestsOnlyTheMissingAudits) {
    auto b = reported(BacktestMode::Research);
    audit(b, AuditKind::DataIntegrity, AuditVerdict::Pass);
    ok(workflow::on_signal(cx(), BacktestReported{b.id}));
    ok(workflow::on_signal(cx(), BacktestReported{b.id}));
    EXPECT_EQ(read::count(store_, "tasks", {{"kind", "audit"}}), 2);
    EXPECT_EQ(read::count(store_, "audits"), 3);
    EXPECT_EQ(read::count(store_, "tasks", {{"agent_id", "audit-data"}}), 0);
}

// The cost-stress run of a validation task is never audited: it settles with its main run's verdict, at
// once when it has finished, else once it finishes; counted on its own, never under that verdict.
TEST_F(Audits, ACostStressRunSettlesWithItsMainRun) {
    // The task number has to be the one that reported() gives its run, since a shared task and
    // version are what pair a stress run with its main run.
    auto stress_run = [&] {
        auto made = store::insert_backtest(store_, {.strategy_version_id = made_.version.id, .task_id = "TSK-000001",
                                                    .mode = BacktestMode::Validation,
                                                    .plan = {{"costs", {{"multiplier", 2}}}}, .objective = "stress"});
        EXPECT_TRUE(made) << made.error();
        return *made;
    };
    auto main = reported(BacktestMode::Validation);
    update("backtests", main.id, {{"status", "done"}});
    auto finished = stress_run();
    // One stress run is done before the main run settles and the other is not, which covers both
    // moments at which a stress run can take over the verdict.
    update("backtests", finished.id, {{"status", "done"}});
    auto late = stress_run();
    passing_audits(main);
    results(main, 40, 20, std::pair{0.1, 0.4}, 0.99);
    EXPECT_EQ(settle(main).first, BacktestVerdict::Passed);

    auto row = [&](store::Backtest const& b) { return store::find_backtest(store_, b.id)->value(); };
    // The link was not set at the insert, so finding it here shows that settling the main run
    // wrote it.
    EXPECT_EQ(row(finished).stress_of, main.id);
    EXPECT_EQ(row(finished).verdict, BacktestVerdict::Passed);
    EXPECT_EQ(row(finished).verdict_rule, store::VerdictRule::Passed);
    EXPECT_EQ(row(finished).verdict_reason,
              "The cost-stress run of " + main.id + ", never audited itself: it settled with that run's verdict.");
    EXPECT_EQ(row(late).verdict, BacktestVerdict::Pending) << "still running";
    // A single verdict event: the stress run took over its result without announcing one of its
    // own.
    EXPECT_EQ(read::count(store_, "events", {{"kind", "verdict"}}), 1);

    update("backtests", late.id, {{"status", "done"}});
    // The main run is not settled again. The resume finds the finished stress run still pending
    // and gives it the verdict of its main run.
    ok(core::resume_workflows(cx(), sid_));
    EXPECT_EQ(row(late).verdict, BacktestVerdict::Passed);
    // Equal counts mean that neither stress run was ever given an audit, the resume included.
    EXPECT_EQ(read::count(store_, "audits"), read::count(store_, "audits", {{"backtest_id", main.id}}));

    auto counts = store::stats::status_counts(store_);
    ASSERT_TRUE(counts) << counts.error().fmt();
    // All three rows carry the verdict Passed, yet only the main run is counted under it; the two
    // stress runs are counted by their kind.
    EXPECT_EQ(counts->backtests,
              (std::map<store::RunKind, std::int64_t>{{store::RunKind::CostStress, 2}, {store::RunKind::Passed, 1}}));
}

}  // namespace
}  // namespace orvo::lab::test
