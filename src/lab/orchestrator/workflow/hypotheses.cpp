/*
 * Reacts to workflow signals about hypotheses, tasks and backtests by updating the store, creating
 * follow-up tasks and recording events. on_signal is the entry point: for hypothesis signals it
 * first loads the active session and the current hypothesis row, then hands both to a handler that
 * picks the next step. A hypothesis moves from the critic to the department head and on to cqro,
 * with detours back to its author while revision rounds remain, and leaves by rejection or by a
 * concluding status. Progress lives in the stored status, revision count and open objections, so
 * steps that change the status continue with the row the store returns. Quietly skipped signals
 * count as success; store errors travel back through TRY.
 */
#include <fmt/core.h>

#include "common/log.h"
#include "common/unicode.h"
#include "lab/orchestrator/core/checkpoint.h"
#include "lab/orchestrator/core/task_creation.h"
#include "lab/orchestrator/session/session.h"
#include "lab/orchestrator/workflow/workflow.h"
#include "lab/store/cycle_queries.h"
#include "lab/store/debate.h"
#include "lab/store/decisions.h"
#include "lab/store/kb.h"

namespace orvo::lab::orchestrator::workflow {

using core::TaskKind;
using core::TaskSpec;
using events::ChangeKind;
using events::EventLevel;
using store::Hypothesis;
using store::HypothesisStatus;
using store::StoreResult;

namespace {

std::string status_name(HypothesisStatus s) { return std::string(store::status_text(s)); }

// Ties the event to both the session and the hypothesis. No agent is set here; callers that act
// for an agent add it afterwards with with_agent.
events::NewEvent hypothesis_event(std::string kind, std::string title, std::string_view session_id, Hypothesis const& h,
                                  EventLevel level) {
    auto event = events::for_session(std::move(kind), std::move(title), session_id);
    return events::with_level(events::with_refs(std::move(event), hypothesis_refs(h.id)), level);
}

// A follow-up task of the review pipeline.
StoreResult<void> pipeline_task(CycleContext& cx, std::string_view session_id, Hypothesis const& h, std::string agent,
                                TaskKind kind, std::int64_t priority, std::string title, std::string instructions) {
    // Priorities rise along the pipeline: 50 for a revision, 55 for a critique, 65 for the
    // department review and 70 for the chief review. The parent is the task that
    // hypothesis_task_id finds, and stays empty when there is none.
    TaskSpec spec{.agent_id = std::move(agent),
                  .kind = kind,
                  .title = std::move(title),
                  .instructions = std::move(instructions),
                  .refs = hypothesis_refs(h.id),
                  .priority = priority,
                  .parent_id = hypothesis_task_id(cx.store, h.id),
                  .created_by = "orchestrator"};
    TRY(core::create_task(cx, session_id, spec));
    return store::done();
}

// Statuses that a late review or revision must not reopen. on_reviewed and the HypothesisRevised
// branch return success without acting when this is true.
bool past_revision(HypothesisStatus s) {
    return s == HypothesisStatus::Rejected || s == HypothesisStatus::ApprovedForTesting ||
           s == HypothesisStatus::Tested || s == HypothesisStatus::Validated || s == HypothesisStatus::Inconclusive;
}

// Asks for one decision on this hypothesis by this agent and takes the first row, so which one it
// gets depends on the order list_decisions returns. A failed query and an empty result both give
// an empty string, so a decision still takes effect without its rationale.
std::string newest_rationale(CycleContext& cx, Hypothesis const& h, std::string const& agent) {
    auto found = store::list_decisions(
        cx.store, {.limit = 1, .subject_kind = "hypothesis", .subject_id = h.id, .agent_id = agent});
    if (!found || found->empty()) return {};
    return found->front().rationale;
}

// Leaves the hypothesis as it is and records a warning. Returning success keeps an unsupported
// decision from looking like a store failure to the caller.
StoreResult<void> decision_ignored(CycleContext& cx, std::string_view session_id, Hypothesis const& h,
                                   HypothesisDecided const& d) {
    auto event = hypothesis_event("decision_ignored",
                                  fmt::format("Decision \"{}\" by {} on {} has no workflow effect", d.decision,
                                              d.by_agent, h.id),
                                  session_id, h, EventLevel::Warning);
    core::record_event(cx, events::with_agent(std::move(event), d.by_agent));
    return store::done();
}

// Decisions by cqro are handled first and can end the process; the ones below count only when they
// come from the head of the hypothesis' department. The strings compared here are the decision
// vocabulary, and a new value is ignored with a warning until it gets a branch.
StoreResult<void> on_decided(CycleContext& cx, std::string const& sid, Hypothesis const& h, HypothesisDecided const& d) {
    auto rationale = newest_rationale(cx, h, d.by_agent);
    // With a limit of two, revision 0 or 1 leaves a round and revision 2 does not.
    bool rounds_left = h.revision < revision_rounds;
    if (d.by_agent == "cqro") {
        if (d.decision == "reject") return reject_hypothesis(cx, sid, h, "cqro", rationale);
        if (d.decision == "inconclusive")
            return conclude_hypothesis(cx, sid, h, HypothesisStatus::Inconclusive,
                                       fmt::format("Inconclusive ({}): {}", d.by_agent, rationale));
        if (d.decision == "needs_revision") {
            // A revision request from cqro after the last round has nobody above to go to, so the
            // hypothesis ends as Inconclusive with the rationale in its verdict. The same request
            // from a department head goes up to cqro instead.
            if (rounds_left)
                return request_revision(cx, sid, h,
                                        fmt::format("{} asked for a revision: {}", d.by_agent, unicode::clip(rationale, 800)));
            return conclude_hypothesis(
                cx, sid, h, HypothesisStatus::Inconclusive,
                fmt::format("Inconclusive: {} asked for a revision but both revision rounds are used. {}", d.by_agent,
                            rationale));
        }
        if (d.decision == "approve_for_testing") {
            // An open critical objection blocks approval whatever the rationale says. With
            // open_critical at 1 the status goes to UnderCriticism, an error event is recorded and
            // no verdict is written; at 0 the hypothesis becomes ApprovedForTesting.
            if (h.open_critical <= 0)
                return conclude_hypothesis(cx, sid, h, HypothesisStatus::ApprovedForTesting,
                                           fmt::format("Approved for testing by {} (not a validation). {}", d.by_agent,
                                                       rationale));
            TRY(set_hypothesis_status(cx, h, HypothesisStatus::UnderCriticism));
            auto event = hypothesis_event("approval_refused",
                                          fmt::format("Approval of {} refused: {} critical objection(s) are unresolved",
                                                      h.id, h.open_critical),
                                          sid, h, EventLevel::Error);
            core::record_event(cx, events::with_agent(std::move(event), d.by_agent));
            return store::done();
        }
        // Reached by cqro with a decision that has no branch above, for example "forward", which
        // has a meaning for department heads alone.
        return decision_ignored(cx, sid, h, d);
    }
    auto const* head = department_head(cx, h);
    // Covers a department without a head as well as a decision by some other agent, such as the
    // critic or the author.
    if (!head || head->id != d.by_agent) return decision_ignored(cx, sid, h, d);
    if (d.decision == "reject") return reject_hypothesis(cx, sid, h, head->id, rationale);
    if (d.decision == "forward") return request_chief_review(cx, sid, h, head->id);
    if (d.decision == "needs_revision") {
        // A head can reject, forward or ask for a revision but not approve: "approve_for_testing"
        // from a head falls through to decision_ignored. Once the rounds are used up, the revision
        // request is treated like a forward.
        if (rounds_left)
            return request_revision(cx, sid, h,
                                    fmt::format("{} asked for a revision: {}", head->id, unicode::clip(rationale, 800)));
        return request_chief_review(cx, sid, h, head->id);
    }
    return decision_ignored(cx, sid, h, d);
}

// Routes a submitted review by its verdict: accepted goes to the department, rejected ends the
// hypothesis, and a revision request goes to the author or, after the last round, to the managers.
StoreResult<void> on_reviewed(CycleContext& cx, std::string const& sid, Hypothesis const& h, std::string const& review_id) {
    auto review = TRY(store::get_review(cx.store, review_id));
    // A review that arrives after the hypothesis was decided must not restart the pipeline.
    if (past_revision(h.status)) return store::done();
    switch (review.verdict) {
    case store::ReviewVerdict::Accept:
        return request_department_review(
            cx, sid, h, fmt::format("The critic {} accepted it in round {}.", review.reviewer_agent, review.round));
    case store::ReviewVerdict::Reject: return reject_hypothesis(cx, sid, h, review.reviewer_agent, review.summary);
    case store::ReviewVerdict::NeedsRevision: break;
    }
    if (h.revision < revision_rounds)
        return request_revision(cx, sid, h, fmt::format("The critic {} asked for a revision.", review.reviewer_agent));
    // Runs once the limit is reached, for example when the review after revision 2 of 2 still
    // wants changes. The objections are marked first, so the managers decide on a hypothesis whose
    // open points are recorded as unresolved.
    auto n = TRY(store::mark_objections_unresolved(cx.store, h.id));
    core::record_event(cx, hypothesis_event("objections_unresolved",
                                            fmt::format("{}: revision limit reached — {} objection(s) remain unresolved "
                                                        "and go to the managers",
                                                        h.id, n),
                                            sid, h, EventLevel::Warning));
    // The row passed in was loaded before the objections were marked, so it is read again before
    // the next step uses it.
    auto reloaded = TRY(store::find_hypothesis(cx.store, h.id));
    if (!reloaded) return store::LabStoreError::not_found(fmt::format("Hypothesis {}", h.id));
    return request_department_review(cx, sid, *reloaded,
                                     fmt::format("The critic still asked for a revision after the last round; {} "
                                                 "objection(s) are unresolved (an unresolved critical objection makes "
                                                 "approval impossible).",
                                                 n));
}

// A task made while the session winds down does not start.
StoreResult<void> on_new_task(CycleContext& cx, std::string const& task_id) {
    auto task = TRY(store::find_task(cx.store, task_id));
    if (!task) return store::done();
    // Reported before the wrap-up checks, so that a task which stays queued is announced too.
    cx.changed(ChangeKind::Tasks, task->id);
    // A task outside a session has no checkpoint to consult and is left alone.
    if (!task->session_id) return store::done();
    auto row = TRY(store::get_session_full(cx.store, *task->session_id));
    auto state = core::read_checkpoint(row);
    // Cancels just what has not started. A task that already left Queued keeps its state even
    // while the session wraps up.
    if (!state.wrap_up || task->status != store::TaskStatus::Queued) return store::done();
    TRY(store::end_task(cx.store, task->id, store::TaskStatus::Cancelled, std::nullopt, std::nullopt,
                        "The session is ending; no new work starts."));
    auto event = events::for_session("task_cancelled", fmt::format("Cancelled (session ending): {}", task->title),
                                     *task->session_id);
    core::record_event(cx, events::with_agent(events::with_task(std::move(event), task->id), task->agent_id));
    return store::done();
}

// Settles the backtest once an audit of each of the three kinds has been submitted; until then it
// logs the progress and waits for the next signal.
StoreResult<void> on_audit_submitted(CycleContext& cx, AuditSubmitted const& s) {
    auto audits = TRY(store::audits_for_backtest(cx.store, s.backtest_id));
    // Indexed by the numeric value of the audit kind, so those values must stay within 0 to 2. A
    // further kind needs a larger array and a change to the condition below.
    bool kinds[3] = {false, false, false};
    std::size_t submitted = 0;
    for (auto const& a : audits) {
        if (!a.submitted_at) continue;
        ++submitted;
        kinds[static_cast<int>(a.kind)] = true;
    }
    // Tests distinct kinds rather than the count: three submitted audits that cover two kinds
    // leave one flag false and do not settle the backtest.
    if (kinds[0] && kinds[1] && kinds[2]) return settle_backtest(cx, s.backtest_id);
    log::info(log_target, "audit {} of {} submitted ({}/3)", s.audit_id, s.backtest_id, submitted);
    return store::done();
}

// The active session and the hypothesis of a hypothesis signal; none without an active session.
StoreResult<std::optional<std::pair<std::string, Hypothesis>>> hypothesis_start(CycleContext& cx, std::string const& id) {
    auto sid = TRY(store::latest_active_session_id(cx.store));
    // An empty optional is a success value, so callers stop quietly. The session is looked up
    // first, which means an unknown hypothesis is reported as not found just when a session is
    // active.
    if (!sid) return std::optional<std::pair<std::string, Hypothesis>>{};
    auto h = TRY(store::find_hypothesis(cx.store, id));
    if (!h) return store::LabStoreError::not_found(fmt::format("Hypothesis {}", id));
    // Announces the hypothesis even if the handler then finds nothing to do. It has to come before
    // the return below, which moves the row out.
    cx.changed(ChangeKind::Hypotheses, h->id);
    return std::optional<std::pair<std::string, Hypothesis>>(std::pair{std::move(*sid), std::move(*h)});
}

}  // namespace

Refs hypothesis_refs(std::string const& hypothesis_id) { return Refs{.hypothesis_id = hypothesis_id}; }

// Folds a failed lookup into "no task", so a follow-up task is then created without a parent
// instead of failing.
std::optional<std::string> hypothesis_task_id(store::LabStore& store, std::string_view hypothesis_id) {
    auto task_id = store::find_hypothesis_task_id(store, hypothesis_id);
    return task_id ? std::move(*task_id) : std::nullopt;
}

// Picks the first manager of the hypothesis' department who reports directly to cqro, leaving out
// cqro itself. Returns null when there is none. The pointer refers to an entry of cx.registry and
// must not outlive it.
registry::AgentDefinition const* department_head(CycleContext const& cx, Hypothesis const& h) {
    for (auto const& a : cx.registry)
        if (a.department == h.department && a.role == AgentRole::Manager && a.id != "cqro" &&
            a.reports_to == "cqro")
            return &a;
    return nullptr;
}

// The hypothesis passed in is not modified, so callers should go on with the returned row. When
// the status already matches, nothing is written and no change is announced.
StoreResult<Hypothesis> set_hypothesis_status(CycleContext& cx, Hypothesis const& h, HypothesisStatus status) {
    if (h.status == status) return h;
    store::HypothesisPatch patch;
    patch.status = status;
    auto updated = TRY(store::update_hypothesis(cx.store, h.id, patch));
    cx.changed(ChangeKind::Hypotheses, h.id);
    return updated;
}

// Finds the critic and creates the critique task for the current round. It does not touch the
// status; on_signal makes sure the hypothesis is under criticism before calling it.
StoreResult<void> request_review(CycleContext& cx, std::string_view sid, Hypothesis const& h) {
    auto critic = h.critic_agent;
    if (!critic) {
        auto const* author = cx.agent(h.author_agent);
        // The author's configured critic is used if the registry knows that agent. It is saved on
        // the hypothesis so that later rounds go to the same critic, even if the author's
        // configuration changes.
        if (author && author->critic_id && cx.agent(*author->critic_id)) {
            store::HypothesisPatch patch;
            patch.critic_agent = std::optional<std::string>(*author->critic_id);
            TRY(store::update_hypothesis(cx.store, h.id, patch));
            cx.changed(ChangeKind::Hypotheses, h.id);
            critic = *author->critic_id;
        }
    }
    // Without a critic no task is created. The warning event makes the stall visible, and success
    // is returned because the store itself did not fail.
    if (!critic) {
        core::record_event(cx, hypothesis_event("workflow_blocked",
                                                fmt::format("{} has no critic: {} has no assigned critic, so the "
                                                            "hypothesis waits under criticism",
                                                            h.id, h.author_agent),
                                                sid, h, EventLevel::Warning));
        return store::done();
    }
    // Review rounds run one ahead of revisions: the first submission has revision 0 and gets round
    // 1, and after revision 2 comes round 3.
    auto round = h.revision + 1;
    // A repeated signal for a round that already has a review creates no second task.
    for (auto const& r : TRY(store::list_reviews_for_hypothesis(cx.store, h.id)))
        if (r.round == round) return store::done();
    // With a limit of two, revision 0 gives plain "round 1", revision 1 gives round 2 with the
    // re-review note, and revision 2 gives round 3 with both the note and the last-round text.
    auto instructions = fmt::format(
        "Review {}, round {}{}. Judge the evidence, run at least one independent check and submit your review with "
        "lab_review_submit.{}",
        h.id, round, round >= 2 ? fmt::format(" (re-review after revision {})", h.revision) : std::string(),
        h.revision >= revision_rounds
            ? " This is the last round: objections still open after it become unresolved and go to the managers. End "
              "your summary with \"Final statement:\"."
            : "");
    return pipeline_task(cx, sid, h, *critic, TaskKind::Critique, 55,
                         fmt::format("Review {} (round {}): {}", h.id, round, h.title), std::move(instructions));
}

// Sends the hypothesis back to its author. The limit is not checked here, so callers must make
// sure a round is left.
StoreResult<void> request_revision(CycleContext& cx, std::string_view sid, Hypothesis const& h, std::string const& reason) {
    auto current = TRY(set_hypothesis_status(cx, h, HypothesisStatus::NeedsRevision));
    // Announces the round about to start; the stored counter is not raised here. Revision 0 gives
    // round 1 and revision 1 gives round 2, which adds the final statement request. That test is a
    // literal 2 and has to follow any change to revision_rounds.
    auto round = current.revision + 1;
    auto instructions = fmt::format(
        "Revise {} (revision round {} of {}). {} Answer every open objection as resolved (with evidence) or disputed "
        "(with an argument) in one lab_hypothesis_revise call.{}",
        h.id, round, revision_rounds, reason,
        round >= 2 ? " This is the last revision round: end the changes with \"Final statement:\"." : "");
    return pipeline_task(cx, sid, current, current.author_agent, TaskKind::Revision, 50,
                         fmt::format("Revise {} (revision {} of {}): {}", h.id, round, revision_rounds, h.title),
                         std::move(instructions));
}

// Asks for a management decision, with the reason added to the instructions so the reader knows
// how the hypothesis got there.
StoreResult<void> request_department_review(CycleContext& cx, std::string_view sid, Hypothesis const& h,
                                            std::string const& reason) {
    auto current = TRY(set_hypothesis_status(cx, h, HypothesisStatus::UnderCriticism));
    auto instructions = fmt::format("Decide {} with lab_hypothesis_decide. {}", h.id, reason);
    auto const* head = department_head(cx, current);
    // A head who wrote the hypothesis is not asked to review it. That case, and a department
    // without a head, skips straight to cqro with the same instructions.
    if (head && head->id != current.author_agent)
        return pipeline_task(cx, sid, current, head->id, TaskKind::DeptReview, 65,
                             fmt::format("Department review of {}: {}", h.id, h.title), std::move(instructions));
    return pipeline_task(cx, sid, current, "cqro", TaskKind::ChiefReview, 70,
                         fmt::format("Chief review of {}: {}", h.id, h.title), std::move(instructions));
}

// Used when a department head forwards a hypothesis or asks for a revision after the last round.
// The instructions describe both as forwarded.
StoreResult<void> request_chief_review(CycleContext& cx, std::string_view sid, Hypothesis const& h,
                                       std::string const& forwarded_by) {
    auto current = TRY(set_hypothesis_status(cx, h, HypothesisStatus::UnderCriticism));
    return pipeline_task(cx, sid, current, "cqro", TaskKind::ChiefReview, 70,
                         fmt::format("Chief review of {}: {}", h.id, h.title),
                         fmt::format("{} forwarded {} after the department review. Decide it with lab_hypothesis_decide.",
                                     forwarded_by, h.id));
}

// Ends a hypothesis and keeps the lesson in the knowledge base. The critic, a department head and
// cqro all arrive here, each passing their own agent id and reason.
StoreResult<void> reject_hypothesis(CycleContext& cx, std::string_view sid, Hypothesis const& h, std::string const& agent,
                                    std::string const& reason) {
    // The clip applies to the reason alone, so the prefix naming the agent is kept whole. The same
    // text becomes the final verdict and the opening of the knowledge base entry.
    auto verdict = fmt::format("Rejected by {}: {}", agent, unicode::clip(reason, 600));
    store::HypothesisPatch patch;
    patch.status = HypothesisStatus::Rejected;
    patch.final_verdict = std::optional<std::string>(verdict);
    TRY(store::update_hypothesis(cx.store, h.id, patch));
    store::NewKbEntry entry;
    entry.kind = store::KbKind::Rejection;
    entry.title = fmt::format("Rejected: {} — {}", h.id, h.title);
    // A hypothesis can be rejected without a critic on record, in which case a dash takes the
    // critic's place.
    entry.body = fmt::format(
        "{}\n\nSignal: {}\nAuthor: {} · critic: {} · revisions: {}\n\nDo not repeat this hypothesis without a "
        "materially new mechanism or new data (cite {}).",
        verdict, h.signal_name, h.author_agent, h.critic_agent.value_or("—"), h.revision, h.id);
    entry.session_id = std::string(sid);
    entry.agent_id = agent;
    entry.refs = hypothesis_refs(h.id);
    // Must come before the event, which carries the new entry's id in its refs.
    auto kb = TRY(store::insert_kb_entry(cx.store, std::move(entry)));
    auto event = events::for_session("hypothesis_rejected", fmt::format("{} rejected by {}", h.id, agent), sid);
    Refs refs = hypothesis_refs(h.id);
    refs.kb_id = kb.id;
    event = events::with_level(events::with_refs(events::with_agent(std::move(event), agent), refs), EventLevel::Warning);
    core::record_event(cx, std::move(event));
    cx.changed(ChangeKind::Hypotheses, h.id);
    cx.changed(ChangeKind::Kb, kb.id);
    return store::done();
}

// Closes the review with a status and verdict. Unlike a rejection it writes no knowledge base
// entry.
StoreResult<void> conclude_hypothesis(CycleContext& cx, std::string_view sid, Hypothesis const& h,
                                      HypothesisStatus status, std::string const& verdict) {
    store::HypothesisPatch patch;
    patch.status = status;
    // Here the limit covers the whole verdict including its prefix, so a long rationale loses its
    // end.
    patch.final_verdict = std::optional<std::string>(unicode::clip(verdict, 1000));
    TRY(store::update_hypothesis(cx.store, h.id, patch));
    // Recorded after the update, so a failed write leaves no event announcing a decision. Approval
    // is shown as a success, other outcomes as plain information.
    core::record_event(cx, hypothesis_event("hypothesis_decided", fmt::format("{} → {}", h.id, status_name(status)), sid,
                                            h,
                                            status == HypothesisStatus::ApprovedForTesting ? EventLevel::Success
                                                                                            : EventLevel::Info));
    cx.changed(ChangeKind::Hypotheses, h.id);
    return store::done();
}

// A signal holds one alternative at a time, so at most one branch below applies. The task and
// backtest branches do not go through hypothesis_start and work without an active session.
StoreResult<void> on_signal(CycleContext& cx, Signal const& signal) {
    if (auto const* s = std::get_if<HypothesisSubmitted>(&signal)) {
        auto start = TRY(hypothesis_start(cx, s->hypothesis_id));
        if (!start) return store::done();
        auto const& [sid, h] = *start;
        // The status stored at submission decides the route: UnderCriticism goes to the critic,
        // and anything else is held with an event that names the status.
        if (h.status == HypothesisStatus::UnderCriticism) return request_review(cx, sid, h);
        auto event = hypothesis_event("hypothesis_held",
                                      fmt::format("{} saved as {} — without valid evidence it is not sent to the critic",
                                                  h.id, status_name(h.status)),
                                      sid, h, EventLevel::Info);
        core::record_event(cx, events::with_agent(std::move(event), h.author_agent));
        return store::done();
    }
    if (auto const* s = std::get_if<ReviewSubmitted>(&signal)) {
        auto start = TRY(hypothesis_start(cx, s->hypothesis_id));
        if (!start) return store::done();
        return on_reviewed(cx, start->first, start->second, s->review_id);
    }
    if (auto const* s = std::get_if<HypothesisRevised>(&signal)) {
        auto start = TRY(hypothesis_start(cx, s->hypothesis_id));
        if (!start) return store::done();
        // These names refer into start, which therefore has to stay alive until the handler
        // returns.
        auto const& [sid, h] = *start;
        if (past_revision(h.status)) return store::done();
        // The review request gets the returned row, since h still holds the status from before the
        // change.
        auto current = TRY(set_hypothesis_status(cx, h, HypothesisStatus::UnderCriticism));
        return request_review(cx, sid, current);
    }
    if (auto const* s = std::get_if<HypothesisDecided>(&signal)) {
        auto start = TRY(hypothesis_start(cx, s->hypothesis_id));
        if (!start) return store::done();
        return on_decided(cx, start->first, start->second, *s);
    }
    if (auto const* s = std::get_if<TaskDelegated>(&signal)) return on_new_task(cx, s->task_id);
    // A requested backtest arrives as a task too, so it gets the same wrap-up check as a delegated
    // one.
    if (auto const* s = std::get_if<BacktestRequested>(&signal)) return on_new_task(cx, s->task_id);
    if (auto const* s = std::get_if<BacktestReported>(&signal)) return request_audits(cx, s->backtest_id);
    if (auto const* s = std::get_if<AuditSubmitted>(&signal)) return on_audit_submitted(cx, *s);
    if (auto const* s = std::get_if<EndEarly>(&signal)) {
        auto active = TRY(store::latest_active_session_id(cx.store));
        // Winds down just the active session. A request naming another session, or made when none
        // is active, is logged and otherwise dropped.
        if (active && *active == s->session_id)
            return session::begin_wrap_up(cx, s->session_id, core::WrapUpReason::Early, s->reason);
        log::warn(log_target, "lab_session_end for {}, which is not the active session", s->session_id);
    }
    return store::done();
}

}  // namespace orvo::lab::orchestrator::workflow
