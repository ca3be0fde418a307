/*
 * Lets a critic review a hypothesis round by round: one tool judges the objections the author has
 * answered, the other files the round's review with new objections and a verdict. Judging has to
 * come first, because a review is refused while an answered objection is still unjudged. Both
 * tools parse their arguments before they touch the store, share the check that the hypothesis is
 * the caller's to review, and write through a single store call. Only then do they record the
 * event and emit the change; a submitted review also signals the inbox.
 */
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/unicode.h"
#include "lab/home/events.h"
#include "lab/agents/inbox.h"
#include "lab/agents/tools/choice_args.h"
#include "lab/agents/tools/guards.h"
#include "lab/agents/tools/research/research.h"
#include "lab/store/ids.h"

namespace orvo::lab::tools {

using nlohmann::json;

Checked<store::Severity> parse_severity(json const& item) {
    return rules::required_enum_arg<store::Severity>(item, "severity", store::severity_names);
}

// The tests go from the assignment to the task and then to the status, and the first that fails
// supplies the text the agent sees. An empty result means the review may go on.
std::optional<std::string> check_review_target(std::string_view agent_id, store::LabTask const& task,
                                               store::Hypothesis const& h) {
    if (!h.critic_agent)
        return fmt::format("{} is not assigned to you for review (its critic is not set).", h.id);
    if (*h.critic_agent != agent_id)
        return fmt::format("{} is not assigned to you for review (its critic is {}).", h.id, *h.critic_agent);
    if (auto refused = require_task_kind(task, {store::TaskKind::Critique}, review_tool_phrase))
        return refused;
    if (auto refused = check_task_subject(task, h.id))
        return refused;
    // Being the assigned critic is not enough: between rounds, while the author revises, the
    // status differs and both review tools are refused.
    if (h.status != store::HypothesisStatus::UnderCriticism)
        return fmt::format("{} is not under criticism (status {}), so there is nothing to review now.", h.id,
                           store::status_text(h.status));
    return std::nullopt;
}

}  // namespace orvo::lab::tools

namespace orvo::lab::tools::research {

using nlohmann::json;

namespace {

// A longer list is refused as a whole: with 31 objections nothing is stored.
constexpr std::size_t max_objections = 30;
// Here reading simply stops: a 21st entry is neither parsed nor stored, and the call goes on.
constexpr std::size_t max_checks = 20;
// Works like max_checks: of 61 updates the first 60 are read.
constexpr std::size_t max_judgements = 60;

// The status alone does not settle an objection, since the author may answer one as resolved too.
// Only with resolved_by set to "critic" is it final; otherwise review_submit still waits for a
// judgement.
bool settled(store::ObjectionState const& state) {
    return state.status == store::ObjectionStatus::Resolved && state.resolved_by == "critic";
}

// An absent list gives an empty result and no refusal; whether the verdict can do without new
// objections is decided later by check_verdict. A single bad element refuses the whole call.
Checked<std::vector<store::NewObjection>> read_objections(json const& args) {
    std::vector<store::NewObjection> objections;
    auto found = rules::present_member(args, "objections");
    if (!found)
        return objections;
    if (!found->is_array())
        return Refusal{"\u201cobjections\u201d must be a list of objection objects."};
    if (found->size() > max_objections)
        return Refusal{fmt::format("\u201cobjections\u201d has {} items; at most {} (one per problem).", found->size(),
                                   max_objections)};
    for (auto const& element : *found) {
        auto severity = parse_severity(element);
        if (!severity)
            return std::move(severity).release_error();
        auto category = rules::required_str_arg(element, "category", 60);
        if (!category)
            return std::move(category).release_error();
        auto text = rules::required_str_arg(element, "text", 4000);
        if (!text)
            return std::move(text).release_error();
        // Unlike the evidence of an author's answer, these entries need not be experiment ids.
        // They are kept as given, and review_submit runs them through the citation check with the
        // objection texts.
        auto evidence = rules::string_list_arg(element, objection_evidence.name, objection_evidence.max_items,
                                               objection_evidence.max_chars);
        if (!evidence)
            return std::move(evidence).release_error();
        // The braces fill the fields by position, and category and text are both strings, so
        // swapping them would still compile. Lowering makes "Leakage" and "leakage" the same
        // category; the text keeps its case.
        objections.push_back({unicode::lower_ascii(*category), *text, *evidence, *severity});
    }
    return objections;
}

// An absent list is an empty result here as well, which check_verdict refuses only for an accept.
Checked<std::vector<store::IndependentCheck>> read_checks(json const& args) {
    std::vector<store::IndependentCheck> checks;
    auto found = rules::present_member(args, "independentChecks");
    if (!found)
        return checks;
    if (!found->is_array())
        return Refusal{"\u201cindependentChecks\u201d must be a list of {experimentId, finding}."};
    for (std::size_t i = 0; i < found->size() && i < max_checks; ++i) {
        auto const& element = (*found)[i];
        auto id = rules::required_str_arg(element, "experimentId", 20);
        if (!id)
            return std::move(id).release_error();
        // Tests no more than the form of the id, as no store is open yet. That the experiment
        // exists, has finished and was run by the caller is tested in review_submit.
        if (auto refused = store::check_id_kind(*id, "EXP", "an experiment"))
            return Refusal{*refused};
        auto finding = rules::required_str_arg(element, "finding", 2000);
        if (!finding)
            return std::move(finding).release_error();
        // The first finding for an experiment wins: the same id listed with finding A and then B
        // keeps A. The repeat has been parsed by now, so a faulty one still refuses the call, and
        // it uses up one of the 20 entries read.
        bool repeated = std::any_of(checks.begin(), checks.end(), [&](auto const& c) { return c.experiment_id == *id; });
        if (!repeated)
            checks.push_back({*id, *finding});
    }
    return checks;
}

// The hypothesis named by the call, checked as the caller's review target in its task.
Checked<store::Hypothesis> review_target(store::LabStore& store, LabToolCall const& call, std::string const& id,
                                         store::LabTask const& task) {
    // Both tools call this from inside their store lambda, so the hypothesis is read through the
    // same handle that the later write uses.
    auto found = load_hypothesis(store, id);
    if (!found)
        return found;
    if (auto refused = check_review_target(call.run->agent_id, task, *found))
        return Refusal{*refused};
    return found;
}

// Weighs the verdict against the new objections, the stored ones and the caller's checks; an empty
// result lets it stand. A reject passes with no condition at all.
std::optional<std::string> check_verdict(store::ReviewVerdict verdict, store::Hypothesis const& h, bool last_round,
                                         std::vector<store::NewObjection> const& objections,
                                         std::vector<store::ObjectionState> const& states,
                                         std::vector<store::IndependentCheck> const& checks) {
    using store::ReviewVerdict;
    if (verdict == ReviewVerdict::NeedsRevision) {
        // In an ordinary round only an open objection counts, because the author can no longer
        // answer one marked unresolved. In the last round there is no further answer to wait for,
        // so whatever the critic has not settled is enough. With one unresolved objection and no
        // new one, needs_revision is refused in an ordinary round and passes in the last.
        bool answerable = std::any_of(states.begin(), states.end(), [&](auto const& s) {
            return last_round ? !settled(s) : s.status == store::ObjectionStatus::Open;
        });
        if (objections.empty() && !answerable)
            return "needs_revision needs at least one objection the author can answer; add it to `objections` (or "
                   "accept / reject). An objection you marked unresolved can't be answered again \u2014 restate what "
                   "is still missing as a new objection.";
    } else if (verdict == ReviewVerdict::Accept) {
        // The new objections are not stored yet, so the counters tested next can't include them
        // and they need this test of their own. Objections of a lower severity don't stand in the
        // way of an accept.
        bool weighty = std::any_of(objections.begin(), objections.end(), [](auto const& o) {
            return o.severity == store::Severity::Critical || o.severity == store::Severity::Major;
        });
        if (weighty)
            return "This review raises critical or major objections, so it can't accept: use needs_revision (fixable) "
                   "or reject (fatal).";
        // Covers the objections of earlier rounds: 0 critical and 1 major sum to 1 and refuse the
        // accept, 0 and 0 let it through.
        if (h.open_critical + h.open_major > 0)
            return fmt::format("{} still has {} critical and {} major objection(s) you have not resolved. Accept only "
                               "when none is open \u2014 judge them with lab_review_resolve, or use needs_revision / "
                               "reject.",
                               h.id, h.open_critical, h.open_major);
        // One check is enough, because by now each entry has been confirmed as a finished
        // experiment of the caller.
        if (checks.empty())
            return "accept needs at least one independent check of your own (independentChecks with an experiment you "
                   "ran): try to refute the claim first.";
    }
    return std::nullopt;
}

// Yields text for the reply and changes no state. last_round matters just for needs_revision,
// where it decides whether the author gets another turn.
std::string_view next_step(store::ReviewVerdict verdict, bool last_round) {
    switch (verdict) {
    case store::ReviewVerdict::Accept: return "Accepted: the orchestrator sends it to the department / chief review.";
    case store::ReviewVerdict::NeedsRevision:
        return last_round ? "This was the last round: the open objections become unresolved and the hypothesis goes to "
                            "the department / chief review with them."
                          : "The author revises next.";
    case store::ReviewVerdict::Reject:
        return "Rejected: the orchestrator closes the hypothesis and records the rejection in the Knowledge Base.";
    }
    // Reached only by a value that matches none of the cases; it gives the function a result on
    // that path too.
    return "";
}

}  // namespace

// Files the review of one round. The checks all come before insert_review, the last step of the
// lambda, so a call that fails one of them writes nothing.
ToolAnswer review_submit(LabToolCall const& call) {
    // Arguments that are not an object are replaced by an empty one. Both lists are optional, so
    // such a call ends in the refusal for the hypothesisId. The reference keeps the temporary
    // alive for the whole function.
    auto const& args = call.args.is_object() ? call.args : json::object();
    auto objections = read_objections(args);
    if (!objections)
        return std::move(objections).release_error();
    auto checks = read_checks(args);
    if (!checks)
        return std::move(checks).release_error();
    auto hypothesis_id = rules::required_id_arg(args, "hypothesisId", "HYP", "a hypothesis");
    if (!hypothesis_id)
        return std::move(hypothesis_id).release_error();
    auto verdict = rules::required_enum_arg<store::ReviewVerdict>(args, "verdict", store::review_verdict_names);
    if (!verdict)
        return std::move(verdict).release_error();
    auto summary = rules::required_str_arg(args, "summary", 20000);
    if (!summary)
        return std::move(summary).release_error();

    auto who = caller_in_lab(call);
    if (!who)
        return std::move(who).release_error();
    auto outcome = [&]() -> Checked<store::ReviewOutcome> {
        auto store = who->lab->store();
        auto task = require_task(call.run->task_id, *store);
        if (!task)
            return std::move(task).release_error();
        auto h = review_target(*store, call, *hypothesis_id, *task);
        if (!h)
            return std::move(h).release_error();
        // Rounds run one ahead of revisions: revision 0 is reviewed in round 1. If revision_rounds
        // is 2, revision 2 is reviewed in round 3, and that round is the last.
        auto round = h->revision + 1;
        bool last_round = h->revision >= store::revision_rounds;
        auto reviews = store::list_reviews_for_hypothesis(*store, h->id);
        if (!reviews)
            return Refusal{reviews.error().fmt()};
        // Allows one review per round. As the round follows from the revision number, the critic
        // can submit again only after the author has revised.
        for (auto const& review : *reviews)
            if (review.round == round)
                return Refusal{fmt::format("Round {} of {} was already reviewed ({}).", round, h->id, review.id)};
        auto states = store::objection_states(*store, h->id);
        if (!states)
            return Refusal{states.error()};
        // Gathers all answered objections that lack a judgement, so that one refusal names them
        // together. Answered means disputed, or resolved by someone other than the critic; open
        // and unresolved objections don't block the review.
        std::vector<std::string> waiting;
        for (auto const& state : *states)
            if ((state.status == store::ObjectionStatus::Resolved && !settled(state)) ||
                state.status == store::ObjectionStatus::Disputed)
                waiting.push_back(fmt::format("{} ({})", state.id, store::status_text(state.status)));
        if (!waiting.empty())
            return Refusal{fmt::format("Before submitting round {}, judge every answered objection with "
                                       "lab_review_resolve: {}.",
                                       round, fmt::join(waiting, ", "))};
        for (auto const& check : *checks) {
            auto experiment = check_evidence_experiments(*store, check.experiment_id);
            if (!experiment)
                return std::move(experiment).release_error();
            // An experiment without an agent also differs from the caller, so it is refused too
            // and reported as run by "someone else".
            if (experiment->agent_id != call.run->agent_id)
                return Refusal{fmt::format("{} was run by {}, not by you; independent checks must be your own "
                                           "experiments (lab_analysis_run / lab_analysis_custom).",
                                           check.experiment_id, experiment->agent_id.value_or("someone else"))};
        }
        // Texts and evidence entries go into one list, so a single call checks the ids cited in
        // either.
        std::vector<std::string> cited;
        for (auto const& objection : *objections) {
            cited.push_back(objection.text);
            cited.insert(cited.end(), objection.evidence.begin(), objection.evidence.end());
        }
        if (auto refused = store::check_cited_ids(*store, cited))
            return Refusal{*refused};
        // Relies on the steps above: no answered objection is left unjudged, and the checks are
        // the caller's own experiments.
        if (auto refused = check_verdict(*verdict, *h, last_round, *objections, *states, *checks))
            return Refusal{*refused};
        store::NewReview review;
        review.hypothesis_id = h->id;
        review.reviewer_agent = call.run->agent_id;
        review.session_id = run_session(*call.run);
        review.round = round;
        review.verdict = *verdict;
        review.summary = *summary;
        review.objections = *objections;
        review.independent_checks = *checks;
        review.task_id = task->id;
        review.critic_statement = extract_final_statement(*summary);
        // Tells the store whether the author has any revision left. The flag comes back in the
        // outcome, where it selects the wording of the reply's next step.
        review.revisions_exhausted = last_round ? store::RevisionsExhausted::Yes : store::RevisionsExhausted::No;
        return as_checked(store::insert_review(*store, review));
    }();
    if (!outcome)
        return std::move(outcome).release_error();

    // From here on the values come from the outcome, not from the copies read before the insert,
    // so the open counts in the reply are those of the hypothesis the store handed back.
    auto const& review = outcome->review;
    auto const& h = outcome->hypothesis;
    bool last_round = outcome->revisions_exhausted == store::RevisionsExhausted::Yes;
    auto verdict_word = store::verdict_text(review.verdict);
    // One list goes into the event detail, the other, with the category added, into the reply.
    // Both start as arrays, because a default json is null and a review without objections should
    // show an empty list.
    json logged = json::array();
    json listed = json::array();
    for (auto const& objection : outcome->objections) {
        logged.push_back({{"id", objection.id}, {"severity", store::severity_text(objection.severity)}});
        listed.push_back({{"id", objection.id},
                          {"severity", store::severity_text(objection.severity)},
                          {"category", objection.category}});
    }
    Refs refs;
    refs.hypothesis_id = h.id;
    auto event = events::NewEvent::of("review_submitted",
                                      fmt::format("{}: {} on {} (round {}, {} new objection(s))", review.reviewer_agent,
                                                  verdict_word, h.id, review.round, outcome->objections.size()));
    event.level = review.verdict == store::ReviewVerdict::Accept     ? events::EventLevel::Success
                  : review.verdict == store::ReviewVerdict::Reject ? events::EventLevel::Warning
                                                                     : events::EventLevel::Info;
    event = events::with_detail(std::move(event), json{{"reviewId", review.id},
                                                       {"verdict", verdict_word},
                                                       {"round", review.round},
                                                       {"objections", logged},
                                                       {"finalized", outcome->unresolved_count}});
    event.refs = refs;
    // The event is moved away here, so its level, detail and refs have to be set before this call.
    record_run_event(call, std::move(event));
    events::emit_changed(*call.app, events::ChangeKind::Hypotheses, h.id);
    // Sent when the review is already stored, so both ids refer to existing records.
    inbox::send_signal(*call.app, inbox::ReviewSubmitted{h.id, review.id});
    json answer{{"reviewId", review.id},     {"round", review.round},        {"verdict", verdict_word},
                {"objections", listed},      {"openCritical", h.open_critical}, {"openMajor", h.open_major},
                {"next", next_step(review.verdict, last_round)}};
    return LabToolReply{std::move(answer), fmt::format("{} {}", review.id, verdict_word), refs};
}

// Records the critic's judgements on answered objections. The ids are all checked against the
// hypothesis before the single resolve_objections call, so one wrong id stops the whole list and
// no judgement is stored.
ToolAnswer review_resolve(LabToolCall const& call) {
    auto const& args = call.args.is_object() ? call.args : json::object();
    auto hypothesis_id = rules::required_id_arg(args, "hypothesisId", "HYP", "a hypothesis");
    if (!hypothesis_id)
        return std::move(hypothesis_id).release_error();
    // Unlike the optional lists of review_submit, this one must be there and must not be empty,
    // since without a judgement the call has nothing to do.
    auto found = args.find("updates");
    if (found == args.end() || !found->is_array())
        return Refusal{"\u201cupdates\u201d must be a list of {objectionId, status, note}."};
    if (found->empty())
        return Refusal{"\u201cupdates\u201d needs at least one objection."};
    std::vector<store::ObjectionResolution> judgements;
    for (std::size_t i = 0; i < found->size() && i < max_judgements; ++i) {
        auto const& element = (*found)[i];
        auto id = rules::required_id_arg(element, "objectionId", "OBJ", "an objection");
        if (!id)
            return std::move(id).release_error();
        auto status = parse_objection_answers(element);
        if (!status)
            return std::move(status).release_error();
        // The parser takes any known status name, so the pair open to a critic is singled out
        // here. The author's tool allows resolved or disputed instead.
        if (*status != store::ObjectionStatus::Resolved && *status != store::ObjectionStatus::Unresolved)
            return Refusal{fmt::format("{}: a critic marks an objection resolved or unresolved.", *id)};
        auto note = rules::required_str_arg(element, "note", 4000);
        if (!note)
            return std::move(note).release_error();
        judgements.push_back({*id, *note, *status});
    }

    auto who = caller_in_lab(call);
    if (!who)
        return std::move(who).release_error();
    auto judged = [&]() -> Checked<std::vector<store::Objection>> {
        auto store = who->lab->store();
        auto task = require_task(call.run->task_id, *store);
        if (!task)
            return std::move(task).release_error();
        auto h = review_target(*store, call, *hypothesis_id, *task);
        if (!h)
            return std::move(h).release_error();
        auto states = store::objection_states(*store, h->id);
        if (!states)
            return Refusal{states.error()};
        // A repeated id is refused rather than merged, because the two entries could contradict
        // each other, one saying resolved and the other unresolved.
        std::set<std::string> seen;
        for (auto const& judgement : judgements) {
            auto const& id = judgement.objection_id;
            if (!seen.insert(id).second)
                return Refusal{fmt::format("{} is listed twice.", id)};
            // A well-formed id may still belong to another hypothesis; looking it up among this
            // one's objections catches that.
            if (std::none_of(states->begin(), states->end(), [&](auto const& s) { return s.id == id; }))
                return Refusal{fmt::format("{} is not an objection of {}.", id, h->id)};
        }
        return as_checked(store::resolve_objections(*store, judgements));
    }();
    if (!judged)
        return std::move(judged).release_error();

    // Counted from the objections the store returned; the remainder is reported as unresolved.
    // With 3 judged and 2 of them resolved, the event says 2 resolved, 1 unresolved, and the
    // summary reads "2/3 resolved".
    std::size_t resolved = 0;
    json listed = json::array();
    for (auto const& objection : *judged) {
        if (objection.status == store::ObjectionStatus::Resolved)
            ++resolved;
        listed.push_back({{"id", objection.id},
                          {"status", store::status_text(objection.status)},
                          {"severity", store::severity_text(objection.severity)}});
    }
    auto total = judged->size();
    Refs refs;
    refs.hypothesis_id = *hypothesis_id;
    auto event = events::NewEvent::of(
        "objections_resolved", fmt::format("{} judged {} objection(s) of {}: {} resolved, {} unresolved",
                                           call.run->agent_id, total, *hypothesis_id, resolved, total - resolved));
    event.refs = refs;
    record_run_event(call, std::move(event));
    // No inbox signal goes out with this change: the round stays unfinished until its review is
    // submitted, which the reply asks for next.
    events::emit_changed(*call.app, events::ChangeKind::Hypotheses, *hypothesis_id);
    json answer{{"hypothesisId", *hypothesis_id},
                {"objections", listed},
                {"next", "Now submit this round's review with lab_review_submit."}};
    return LabToolReply{std::move(answer), fmt::format("{}/{} resolved", resolved, total), refs};
}

}  // namespace orvo::lab::tools::research
