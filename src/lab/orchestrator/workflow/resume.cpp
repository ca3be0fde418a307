/*
 * Picks up hypothesis and backtest work that stopped half way, working out from the stored records
 * which step comes next and requesting it. Cost-stress runs are settled first, then hypotheses
 * under criticism, those waiting for a revision, pending backtests and finally unreported runs.
 * The first error ends the pass before the later steps are reached. The cycle's task count is
 * taken before and after, and an event is recorded when it has grown.
 */
#include <algorithm>

#include <fmt/core.h>

#include "lab/orchestrator/core/carry_over.h"
#include "lab/orchestrator/core/checkpoint.h"
#include "lab/orchestrator/workflow/workflow.h"
#include "lab/store/backtests.h"
#include "lab/store/cycle_queries.h"
#include "lab/store/debate.h"
#include "lab/store/decisions.h"

namespace orvo::lab::orchestrator::core {

using store::HypothesisStatus;
using store::StoreResult;

namespace {

StoreResult<std::int64_t> cycle_task_count(CycleContext& cx, std::string_view session_id) {
    auto row = TRY(store::get_session_full(cx.store, session_id));
    return store::count_cycle_tasks(cx.store, session_id, row.session.cycle);
}

// The checks go through the stages in order, and the first that matches decides the one request
// made for this hypothesis.
StoreResult<void> resume_review(CycleContext& cx, std::string_view sid, store::Hypothesis const& h) {
    std::optional<store::Review> current;
    // The review that judges a revision has the round one above it: at revision 1 only a round 2
    // review counts, and that of round 1 is out of date.
    for (auto& r : TRY(store::list_reviews_for_hypothesis(cx.store, h.id)))
        if (r.round == h.revision + 1) current = std::move(r);
    if (!current) return workflow::request_review(cx, sid, h);
    if (current->verdict == store::ReviewVerdict::Reject)
        return workflow::reject_hypothesis(cx, sid, h, current->reviewer_agent, current->summary);
    // With no revision round left the same verdict falls through, and the hypothesis moves on to
    // the department or the chief.
    if (current->verdict == store::ReviewVerdict::NeedsRevision && h.revision < workflow::revision_rounds)
        return store::done();
    auto decisions = TRY(store::list_decisions(cx.store, {.limit = 50, .subject_kind = "hypothesis", .subject_id = h.id}));
    // A forward older than the current review belongs to an earlier round and is passed over.
    for (auto const& d : decisions)
        if (d.decision == "forward" && d.created_at >= current->created_at)
            return workflow::request_chief_review(cx, sid, h, d.agent_id);
    // Without a head, or with the head as author, the department step is skipped so that nobody
    // reviews their own hypothesis.
    auto const* head = workflow::department_head(cx, h);
    if (!head || head->id == h.author_agent) return workflow::request_chief_review(cx, sid, h, "the workflow");
    return workflow::request_department_review(cx, sid, h, "Picked up again: the critic's part is complete.");
}

}  // namespace

StoreResult<void> resume_workflows(CycleContext& cx, std::string_view session_id) {
    auto before = TRY(cycle_task_count(cx, session_id));
    // A cost-stress run still pending beside a judged main run (one that finished after the verdict, or one
    // recorded before stress runs settled) takes that verdict now.
    TRY(store::settle_cost_stress_runs(cx.store));
    for (auto const& h : TRY(store::query_hypotheses(cx.store, {.status = HypothesisStatus::UnderCriticism})))
        TRY(resume_review(cx, session_id, h));
    for (auto const& h : TRY(store::query_hypotheses(cx.store, {.status = HypothesisStatus::NeedsRevision})))
        if (h.revision < workflow::revision_rounds)
            TRY(workflow::request_revision(cx, session_id, h,
                                           "Picked up again: answer the critic's open objections."));
    for (auto const& b :
         TRY(store::list_backtests(cx.store, {.limit = 100, .verdict = store::BacktestVerdict::Pending}))) {
        auto detail = TRY(store::get_backtest_detail(cx.store, b.id));
        if (!detail.report) continue;
        std::size_t submitted = 0;
        for (auto const& a : TRY(store::audits_for_backtest(cx.store, b.id))) submitted += a.submitted_at ? 1 : 0;
        // Two submitted audits still lead to a request; the third lets the verdict be settled.
        if (submitted < 3) TRY(workflow::request_audits(cx, b.id));
        else TRY(workflow::settle_backtest(cx, b.id));
    }
    TRY(workflow::chase_unreported_runs(cx, session_id));
    auto after = TRY(cycle_task_count(cx, session_id));
    // 5 tasks before and 7 after give 2; a lower count afterwards gives 0 and no event.
    auto n = std::max<std::int64_t>(after - before, 0);
    if (n > 0) {
        auto event = events::for_session(
            "workflow_resumed", fmt::format("{} pending workflow step(s) picked up from the stored records", n),
            session_id);
        record_event(cx, events::with_detail(std::move(event), {{"tasks", n}}));
    }
    return store::done();
}

}  // namespace orvo::lab::orchestrator::core
