/*
 * Turns a decider's ruling on a hypothesis into a stored decision, or refuses it when the workflow
 * does not allow it at that point. hypothesis_decide reads the arguments, loads the task, the
 * hypothesis and its reviews, and passes them to check_hypothesis_decision, which reads no store
 * and answers with a new status, with no status for a plain forward, or with a refusal. Technical
 * hypotheses pass two deciders in turn: a forward by the Head of TA since the newest review opens
 * the chief review by the CQRO. The run event, change notice and inbox signal go out only after
 * the decision is stored.
 */
#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/unicode.h"
#include "lab/home/events.h"
#include "lab/agents/inbox.h"
#include "lab/agents/tools/guards.h"
#include "lab/agents/tools/research/research.h"
#include "lab/store/decisions.h"
#include "lab/store/ids.h"

namespace orvo::lab::tools {

using nlohmann::json;
using store::HypothesisStatus;

// An empty optional means the decision is allowed but leaves the status alone; a Refusal means it
// is not allowed. The checks run from the caller and the word to the task and then the hypothesis,
// so the refusal names the first rule broken. The branches at the end rely on this order: they
// assume a permitted word, a complete review and the right decider.
Checked<std::optional<HypothesisStatus>> check_hypothesis_decision(std::string_view agent_id,
                                                                   store::LabTask const& task,
                                                                   store::Hypothesis const& h,
                                                                   std::optional<store::ReviewVerdict> latest_verdict,
                                                                   bool forwarded, std::string_view decision) {
    static constexpr std::array<std::string_view, 3> head_ta_decisions = {"forward", "reject", "needs_revision"};
    static constexpr std::array<std::string_view, 4> cqro_decisions = {"approve_for_testing", "reject", "inconclusive",
                                                                       "needs_revision"};
    bool head_ta = agent_id == head_ta_id;
    if (!head_ta && agent_id != cqro_id)
        return Refusal{fmt::format("Only the Head of TA (department review) and the CQRO (chief review) decide "
                                   "hypotheses, not {}.",
                                   agent_id)};
    std::span<std::string_view const> allowed =
        head_ta ? std::span<std::string_view const>(head_ta_decisions) : std::span<std::string_view const>(cqro_decisions);
    if (std::find(allowed.begin(), allowed.end(), decision) == allowed.end()) {
        auto text = fmt::format("\"{}\" is not a decision you can make; use one of: {}.", decision,
                                fmt::join(allowed, ", "));
        // The list of permitted words would not explain why these two are absent, so the refusal
        // also says who sets them.
        if (decision == "tested" || decision == "validated")
            text += " `tested` and `validated` are set only by the orchestrator from independent backtest and audit "
                    "verdicts.";
        return Refusal{std::move(text)};
    }
    // One tool serves both review stages, so the caller's role fixes the task kind it must be
    // running in: the CQRO is refused inside a department review task.
    auto kind = head_ta ? store::TaskKind::DeptReview : store::TaskKind::ChiefReview;
    if (auto refused = require_task_kind(task, {kind}, "lab_hypothesis_decide"))
        return Refusal{*refused};
    if (auto refused = check_task_subject(task, h.id))
        return Refusal{*refused};
    bool technical = h.department == Department::Technical;
    if (head_ta && !technical)
        return Refusal{fmt::format("{} is a {} hypothesis; the Head of TA reviews technical hypotheses only.", h.id,
                                   department_text(h.department))};
    // A forward leaves the status at UnderCriticism, so this check cannot tell a forwarded
    // hypothesis from a fresh one; the forwarded flag does that further down. The other decisions
    // move the status on, so a second ruling after one of them stops here.
    if (h.status != HypothesisStatus::UnderCriticism)
        return Refusal{
            fmt::format("{} is not waiting for a decision (status {}).", h.id, store::status_text(h.status))};
    // With no review the optional is empty, equals neither verdict and counts as incomplete. A
    // NeedsRevision verdict counts only once h.revision has reached store::revision_rounds, when
    // no further round can follow; one round earlier the refusal below applies.
    bool complete = latest_verdict == store::ReviewVerdict::Accept ||
                    (latest_verdict == store::ReviewVerdict::NeedsRevision && h.revision >= store::revision_rounds);
    if (!complete)
        return Refusal{fmt::format("The critic's review of {} is not complete yet (it needs an accepting review or the "
                                   "last revision round).",
                                   h.id)};
    if (head_ta && forwarded)
        return Refusal{fmt::format("{} was already forwarded to the CQRO after its last review.", h.id)};
    // Hypotheses of other departments skip this stage and go straight to the CQRO.
    if (!head_ta && technical && !forwarded)
        return Refusal{fmt::format("{} is a technical hypothesis: the Head of TA must forward it in a department review "
                                   "before the chief review.",
                                   h.id)};
    // The empty result tells the caller to keep the current status; the stored decision row is
    // then the sole trace of the forward.
    if (decision == "forward")
        return std::optional<HypothesisStatus>();
    if (decision == "reject")
        return std::optional<HypothesisStatus>(HypothesisStatus::Rejected);
    if (decision == "inconclusive")
        return std::optional<HypothesisStatus>(HypothesisStatus::Inconclusive);
    if (decision == "needs_revision") {
        // The review is already complete here, so this passes only after an accepting verdict with
        // rounds left. If the newest verdict was NeedsRevision, h.revision is already at the limit
        // and the request is refused.
        if (h.revision >= store::revision_rounds)
            return Refusal{fmt::format("{} already used both revision rounds; decide on the evidence as it is (reject or "
                                       "{}).",
                                       h.id, head_ta ? "forward" : "inconclusive")};
        return std::optional<HypothesisStatus>(HypothesisStatus::NeedsRevision);
    }
    if (decision == "approve_for_testing") {
        // Critical objections alone block approval. Open major ones do not, though
        // hypothesis_decide reports both counts in its answer.
        if (h.open_critical > 0)
            return Refusal{fmt::format("{} has {} critical objection(s) the critic has not resolved; approve_for_testing "
                                       "is impossible while any critical objection is open or unresolved. Reject, mark "
                                       "it inconclusive or ask for a revision.",
                                       h.id, h.open_critical)};
        return std::optional<HypothesisStatus>(HypothesisStatus::ApprovedForTesting);
    }
    // Each word in the two lists has its own branch above, so this is reached only if a word is
    // added to a list without one.
    return Refusal{fmt::format("\"{}\" is not a workflow decision.", decision)};
}

}  // namespace orvo::lab::tools

namespace orvo::lab::tools::research {

using nlohmann::json;

namespace {

// Caps the rows read by one forwarded_since query, which is already narrowed to a single
// hypothesis.
constexpr std::int64_t decisions_looked_at = 1000;

// Whether the Head of TA forwarded the hypothesis at or after the review's time.
Checked<bool> forwarded_since(store::LabStore& store, std::string const& hypothesis_id, std::string const& since) {
    store::DecisionQuery query;
    query.limit = decisions_looked_at;
    query.subject_kind = "hypothesis";
    query.subject_id = hypothesis_id;
    auto decisions = store::list_decisions(store, query);
    if (!decisions)
        return Refusal{decisions.error().fmt()};
    // The times are compared as strings, so they must share one format that sorts in time order. A
    // forward older than the newest review does not count: once the critic has reviewed again, the
    // Head of TA must forward again.
    return std::any_of(decisions->begin(), decisions->end(), [&](store::Decision const& d) {
        return d.agent_id == head_ta_id && d.decision == "forward" && d.created_at >= since;
    });
}

events::EventLevel decision_level(std::string_view decision) {
    if (decision == "forward" || decision == "approve_for_testing") return events::EventLevel::Success;
    if (decision == "reject") return events::EventLevel::Warning;
    return events::EventLevel::Info;
}

std::string_view decision_note(std::string_view decision) {
    if (decision == "approve_for_testing")
        return "Approved for testing \u2014 this is not validation; only independent backtests and audits can lead to "
               "tested / validated.";
    if (decision == "forward") return "Forwarded to the CQRO's chief review.";
    return "Recorded.";
}

}  // namespace

ToolAnswer hypothesis_decide(LabToolCall const& call) {
    auto const& args = call.args;
    auto hypothesis_id = rules::required_id_arg(args, "hypothesisId", "HYP", "a hypothesis");
    if (!hypothesis_id)
        return std::move(hypothesis_id).release_error();
    auto decision_text = rules::required_str_arg(args, "decision", 40);
    if (!decision_text)
        return std::move(decision_text).release_error();
    // Lower-casing here lets "Reject" match "reject"; check_hypothesis_decision and the stored row
    // both use this form.
    auto decision = unicode::lower_ascii(*decision_text);
    auto rationale = rules::required_str_arg(args, "rationale", 20000);
    if (!rationale)
        return std::move(rationale).release_error();

    auto who = caller_in_lab(call);
    if (!who)
        return std::move(who).release_error();
    // The store handle is local to this lambda, so it is gone before the events and signals below
    // are sent. An early return inside only ends the lambda; its refusal is passed on after the
    // call.
    auto decided = [&]() -> Checked<store::DecidedHypothesis> {
        auto store = who->lab->store();
        auto task = require_task(call.run->task_id, *store);
        if (!task)
            return std::move(task).release_error();
        auto found = load_hypothesis(*store, *hypothesis_id);
        if (!found)
            return std::move(found).release_error();
        auto const& h = *found;
        auto reviews = store::list_reviews_for_hypothesis(*store, h.id);
        if (!reviews)
            return Refusal{reviews.error().fmt()};
        std::optional<store::ReviewVerdict> latest;
        bool forwarded = false;
        if (!reviews->empty()) {
            // The last element is taken as the newest review, so this depends on the list being
            // ordered oldest first. With no reviews, latest stays empty and forwarded stays false,
            // which the check treats as an incomplete review.
            latest = reviews->back().verdict;
            auto since = forwarded_since(*store, h.id, reviews->back().created_at);
            if (!since)
                return std::move(since).release_error();
            forwarded = *since;
        }
        auto status = check_hypothesis_decision(call.run->agent_id, *task, h, latest, forwarded, decision);
        if (!status)
            return std::move(status).release_error();
        // Runs before the row is built, so a rationale with a refused id leaves no decision
        // behind.
        if (auto refused = store::check_cited_ids(*store, {*rationale}))
            return Refusal{*refused};
        store::HypothesisDecision row;
        row.agent_id = call.run->agent_id;
        row.session_id = run_session(*call.run);
        row.task_id = task->id;
        row.hypothesis = h;
        row.decision = decision;
        row.rationale = *rationale;
        // A forward carries no status of its own and keeps the one just loaded; "reject" stores
        // Rejected instead.
        row.status = status->value_or(h.status);
        return as_checked(store::record_hypothesis_decision(*store, row));
    }();
    if (!decided)
        return std::move(decided).release_error();

    // From here on h is the hypothesis handed back by the store write, not the one loaded for the
    // checks, so the reported status is the one after the decision.
    auto const& h = decided->hypothesis;
    auto const& d = decided->decision;
    auto status = store::status_text(h.status);
    Refs refs;
    refs.hypothesis_id = h.id;
    auto event = events::NewEvent::of("hypothesis_decided", fmt::format("{}: {} {}", call.run->agent_id, decision, h.id));
    event.level = decision_level(decision);
    event = events::with_detail(std::move(event), json{{"decisionId", d.id}, {"decision", decision}, {"status", status}});
    event.refs = refs;
    record_run_event(call, std::move(event));
    events::emit_changed(*call.app, events::ChangeKind::Hypotheses, h.id);
    inbox::send_signal(*call.app, inbox::HypothesisDecided{h.id, call.run->agent_id, decision});
    json answer{{"decisionId", d.id},          {"hypothesisId", h.id},        {"decision", decision},
                {"status", status},            {"openCritical", h.open_critical}, {"openMajor", h.open_major},
                {"note", decision_note(decision)}};
    return LabToolReply{std::move(answer), fmt::format("{} {}", decision, h.id), refs};
}

}  // namespace orvo::lab::tools::research
