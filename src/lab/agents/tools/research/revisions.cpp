/*
 * Lets an author answer the critic's objections and revise the hypothesis, and holds parsers and
 * task checks that the review tools use as well. A call is parsed first; with the store open, the
 * right to revise and each answer are then checked, cited experiments are merged into the
 * evidence, and one store call saves it all. An open objection left without an answer refuses the
 * whole revision. Once it is stored, the event is recorded, the hypothesis and knowledge-base
 * changes are emitted and the inbox is signalled.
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

namespace {

constexpr std::size_t statement_limit = 6000;
// Must stay in lower case, because it is searched for in a lowered copy of the text; with a
// capital in it nothing would match.
constexpr std::string_view final_marker = "final statement:";

}  // namespace

// Takes any known status; each caller then narrows it to the pair its side may use.
Checked<store::ObjectionStatus> parse_objection_answers(json const& item) {
    return rules::required_enum_arg<store::ObjectionStatus>(item, "status", store::objection_status_names);
}

// The marker is located in the lowered copy but the statement is cut from the original, so its
// case survives; this relies on lowering keeping the length. In "Final statement: A. Final
// statement: B" the search from the end finds the second marker and the result is "B".
std::optional<std::string> extract_final_statement(std::string_view text) {
    auto lower = unicode::lower_ascii(text);
    auto at = lower.rfind(final_marker);
    if (at == std::string::npos)
        return std::nullopt;
    auto rest = unicode::trim(text.substr(at + final_marker.size()));
    if (rest.empty())
        return std::nullopt;
    return rules::clip_text(rest, statement_limit);
}

// The hypothesis a task is about, when its refs name one, must be the given one.
std::optional<std::string> check_task_subject(store::LabTask const& task, std::string const& hypothesis_id) {
    // A task whose refs name no hypothesis passes with any id, which is why the callers also
    // compare the author or the critic.
    if (task.refs.hypothesis_id && *task.refs.hypothesis_id != hypothesis_id)
        return fmt::format("Your task {} is about {}, not {}.", task.id, *task.refs.hypothesis_id, hypothesis_id);
    return std::nullopt;
}

// Ownership, task, status and revision count are tested in that order, and the first failure is
// the text the agent sees.
std::optional<std::string> check_revision_allowed(std::string_view agent_id, store::LabTask const& task,
                                                  store::Hypothesis const& h) {
    if (h.author_agent != agent_id)
        return fmt::format("{} is not your hypothesis (author {}); only the author revises it.", h.id, h.author_agent);
    if (auto refused = require_task_kind(task, {store::TaskKind::Revision}, "lab_hypothesis_revise"))
        return refused;
    if (auto refused = check_task_subject(task, h.id))
        return refused;
    if (h.status != store::HypothesisStatus::NeedsRevision)
        return fmt::format("{} does not need revision (status {}).", h.id, store::status_text(h.status));
    // The stored number counts the revisions already made: if revision_rounds is 2, a hypothesis
    // at 0 or 1 passes and one at 2 is refused. review_submit recognises the last round by the
    // same comparison; changing one alone would make the two tools disagree on whether the author
    // has a turn left.
    if (h.revision >= store::revision_rounds)
        return fmt::format("{} already used both revision rounds ({}); it goes to the review with its open objections. "
                           "If the core claim changed, submit a new child hypothesis (parentId {}).",
                           h.id, 2, h.id);
    return std::nullopt;
}

// Keeps absent and empty apart: an absent member succeeds with an empty optional, so the field is
// not part of the update, while an empty list is refused.
Checked<std::optional<std::vector<std::string>>> parse_objection_updates(json const& updates, std::string_view name,
                                                                         std::size_t max_chars) {
    if (!updates.contains(name))
        return std::optional<std::vector<std::string>>();
    auto items = rules::string_list_arg(updates, name, 30, max_chars);
    if (!items)
        return std::move(items).release_error();
    if (items->empty())
        return Refusal{fmt::format("updates.{} can't be empty.", name)};
    return std::optional<std::vector<std::string>>(std::move(items).release_value());
}

// Only open objections can be missing; those resolved, disputed or unresolved may be left out.
// With two open objections and an answer to the first, the result holds the second.
std::vector<std::string> merge_hypothesis_revision(std::vector<store::ObjectionState> const& states,
                                                   std::set<std::string> const& answered) {
    std::vector<std::string> missing;
    for (auto const& state : states)
        if (state.status == store::ObjectionStatus::Open && !answered.contains(state.id))
            missing.push_back(state.id);
    return missing;
}

}  // namespace orvo::lab::tools

namespace orvo::lab::tools::research {

using nlohmann::json;

namespace {

// Entries after the 60th are not read, so an open objection answered only there is reported as
// missing by check_answers.
constexpr std::size_t max_answers = 60;
constexpr std::size_t response_limit = 4000;
constexpr std::size_t changes_limit = 20000;
// Limits the claim that hypothesis_revise composes for evidence taken from an answer.
constexpr std::size_t claim_limit = 600;

// An absent list means no answers, which check_answers accepts only when no objection is open.
Checked<std::vector<store::ObjectionAnswer>> read_answers(json const& args) {
    std::vector<store::ObjectionAnswer> answers;
    auto found = rules::present_member(args, "responses");
    if (!found)
        return answers;
    if (!found->is_array())
        return Refusal{"\u201cresponses\u201d must be a list of {objectionId, status, response, evidence}."};
    for (std::size_t i = 0; i < found->size() && i < max_answers; ++i) {
        auto const& element = (*found)[i];
        auto id = rules::required_id_arg(element, "objectionId", "OBJ", "an objection");
        if (!id)
            return std::move(id).release_error();
        auto status = parse_objection_answers(element);
        if (!status)
            return std::move(status).release_error();
        if (*status != store::ObjectionStatus::Resolved && *status != store::ObjectionStatus::Disputed)
            return Refusal{fmt::format(
                "{}: answer an objection as resolved (with evidence) or disputed (with an argument).", *id)};
        auto evidence = rules::string_list_arg(element, answer_evidence.name, answer_evidence.max_items,
                                               answer_evidence.max_chars);
        if (!evidence)
            return std::move(evidence).release_error();
        // Looks at the form of the ids alone; the experiments themselves are looked up in
        // check_answers, once the store is open.
        for (auto const& experiment : *evidence)
            if (auto refused = store::check_id_kind(experiment, "EXP", "an experiment"))
                return Refusal{*refused};
        auto response = rules::required_str_arg(element, "response", response_limit);
        if (!response)
            return std::move(response).release_error();
        answers.push_back({*id, *response, *evidence, *status});
    }
    return answers;
}

// Without an updates object no field is set, so a revision may consist of the answers and the
// changes text alone.
Checked<store::RevisedFields> read_updates(json const& args) {
    store::RevisedFields fields;
    auto found = rules::present_member(args, "updates");
    if (!found)
        return fields;
    if (!found->is_object())
        return Refusal{"\u201cupdates\u201d must be an object of hypothesis fields."};
    auto const& u = *found;
    if (u.contains("markets")) {
        auto markets = rules::ticker_list_arg(u, "markets", 20);
        if (!markets)
            return std::move(markets).release_error();
        if (markets->empty())
            return Refusal{"updates.markets can't be empty."};
        fields.markets = std::move(markets).release_value();
    }
    // Both helpers write the field themselves and return just the refusal, if any, so the reads
    // below can share one test.
    auto text = [&](std::optional<std::string>& field, std::string_view name, std::size_t limit) -> std::optional<Refusal> {
        auto read = rules::optional_text_arg(u, name, limit);
        if (!read)
            return std::move(read).release_error();
        field = std::move(read).release_value();
        return std::nullopt;
    };
    auto list = [&](std::optional<std::vector<std::string>>& field, std::string_view name,
                    std::size_t limit) -> std::optional<Refusal> {
        auto read = parse_objection_updates(u, name, limit);
        if (!read)
            return std::move(read).release_error();
        field = std::move(read).release_value();
        return std::nullopt;
    };
    // The braced list is evaluated in full, from left to right, before the loop begins: the later
    // fields are read even if the title was refused, and the leftmost refusal is the one returned.
    // Its elements are const, so the loop takes a copy that can be moved from.
    for (auto refused : {text(fields.title, "title", 200), text(fields.signal_name, "signalName", 120),
                         text(fields.rationale, "rationale", long_text), list(fields.data_sources, "dataSources", 300),
                         text(fields.calculation, "calculation", long_text),
                         text(fields.availability, "availability", long_text),
                         text(fields.expected_use, "expectedUse", long_text),
                         list(fields.limitations, "limitations", 1000), text(fields.test_design, "testDesign", long_text)})
        if (refused)
            return std::move(*refused);
    // Reads from the updates object, so an uncertainty at the top level of the arguments is not
    // picked up.
    auto uncertainty = parse_choice_argument(u);
    if (!uncertainty)
        return std::move(uncertainty).release_error();
    fields.uncertainty = *uncertainty;
    return fields;
}

// The answers checked against the stored objections; the first fault is the refusal.
std::optional<std::string> check_answers(store::LabStore& store, std::string const& hypothesis_id,
                                         std::vector<store::ObjectionState> const& states,
                                         std::vector<store::ObjectionAnswer> const& answers) {
    // Serves twice: it exposes a repeated id in the loop, and afterwards it is the set of answered
    // ids for the search for missing ones.
    std::set<std::string> seen;
    for (auto const& answer : answers) {
        auto const& id = answer.objection_id;
        if (!seen.insert(id).second)
            return fmt::format("{} is answered twice.", id);
        auto state = std::find_if(states.begin(), states.end(), [&](auto const& s) { return s.id == id; });
        if (state == states.end())
            return fmt::format("{} is not an objection of {}.", id, hypothesis_id);
        // This test and the next refuse what the critic has already judged. An objection the
        // author disputed or resolved earlier is still open to a new answer.
        if (state->status == store::ObjectionStatus::Unresolved)
            return fmt::format(
                "{} was marked unresolved by the critic and can't be answered anymore; drop it from responses.", id);
        if (state->status == store::ObjectionStatus::Resolved && state->resolved_by == "critic")
            return fmt::format("{} is already resolved by the critic; drop it from responses.", id);
        for (auto const& experiment : answer.evidence)
            if (auto checked = check_evidence_experiments(store, experiment); !checked)
                return checked.error().text;
        // Severity matters only for an answer of resolved with no evidence: a critical or major
        // objection refuses it, a lesser one lets it pass. A dispute needs no evidence at any
        // severity.
        bool weighty = state->severity == store::Severity::Critical || state->severity == store::Severity::Major;
        if (answer.status == store::ObjectionStatus::Resolved && answer.evidence.empty() && weighty)
            return fmt::format("{} is a {} objection: resolving it needs evidence (the EXP-\u2026 ids of the analysis "
                               "that fixes it); otherwise answer it as disputed with your argument.",
                               id, store::severity_text(state->severity));
    }
    // Has to follow the loop, since the set of answered ids is complete only then.
    auto missing = merge_hypothesis_revision(states, seen);
    if (!missing.empty())
        return fmt::format("Every open objection needs an answer (resolved with evidence or disputed with an "
                           "argument); missing: {}.",
                           fmt::join(missing, ", "));
    return std::nullopt;
}

}  // namespace

// Turns the parsed answers and updates into one revision record. Handing it to answer_objections
// is the last step of the lambda, so a refusal by an earlier check leaves the hypothesis as it
// was.
ToolAnswer hypothesis_revise(LabToolCall const& call) {
    auto const& args = call.args.is_object() ? call.args : json::object();
    auto answers = read_answers(args);
    if (!answers)
        return std::move(answers).release_error();
    auto hypothesis_id = rules::required_id_arg(args, "hypothesisId", "HYP", "a hypothesis");
    if (!hypothesis_id)
        return std::move(hypothesis_id).release_error();
    auto changes = rules::required_str_arg(args, "changes", changes_limit);
    if (!changes)
        return std::move(changes).release_error();
    auto fields = read_updates(args);
    if (!fields)
        return std::move(fields).release_error();

    auto who = caller_in_lab(call);
    if (!who)
        return std::move(who).release_error();
    // Refers into who, which outlives the lambda, so the event text further down can still use it.
    auto const& author = who->caller;
    auto outcome = [&]() -> Checked<store::RevisionOutcome> {
        auto store = who->lab->store();
        auto task = require_task(call.run->task_id, *store);
        if (!task)
            return std::move(task).release_error();
        auto found = load_hypothesis(*store, *hypothesis_id);
        if (!found)
            return std::move(found).release_error();
        auto const& h = *found;
        if (auto refused = check_revision_allowed(author.id, *task, h))
            return Refusal{*refused};
        auto states = store::objection_states(*store, h.id);
        if (!states)
            return Refusal{states.error()};
        if (auto refused = check_answers(*store, h.id, *states, *answers))
            return Refusal{*refused};

        store::HypothesisRevision revision;
        revision.hypothesis_id = h.id;
        // One more than the stored number, and the next review round follows from it: a hypothesis
        // at revision 0 becomes revision 1 and is then reviewed in round 2.
        revision.revision = h.revision + 1;
        revision.changes = *changes;
        revision.responses = *answers;
        // Starts from the evidence the hypothesis already has; the loop only adds to it, so
        // earlier items and their claims stay.
        revision.evidence = h.evidence;
        for (auto const& answer : *answers) {
            for (auto const& experiment_id : answer.evidence) {
                // Searches the growing list, so an experiment cited in two answers is added once,
                // with the claim taken from the first of them.
                bool listed = std::any_of(revision.evidence.begin(), revision.evidence.end(),
                                          [&](auto const& item) { return item.experiment_id == experiment_id; });
                if (listed)
                    continue;
                // check_answers has accepted this experiment but did not keep it; it is loaded
                // again because its agent is needed for the next test.
                auto experiment = check_evidence_experiments(*store, experiment_id);
                if (!experiment)
                    return std::move(experiment).release_error();
                // An experiment from outside the author's department still supports the answer,
                // where it stays listed, but does not become evidence of the hypothesis.
                if (!by_author_or_department(experiment->agent_id, author, who->roster))
                    continue;
                // A response may run to 4000 characters and a claim to 600; the limit covers the
                // prefix with the revision number and the objection id as well.
                revision.evidence.push_back(
                    {experiment_id, rules::clip_text(fmt::format("Revision {}, answer to {}: {}", revision.revision,
                                                                 answer.objection_id, answer.response),
                                                     claim_limit)});
            }
        }
        revision.fields = *fields;
        revision.author_statement = extract_final_statement(*changes);
        revision.agent_id = author.id;
        revision.session_id = run_session(*call.run);
        revision.task_id = task->id;
        return as_checked(store::answer_objections(*store, revision));
    }();
    if (!outcome)
        return std::move(outcome).release_error();

    // The hypothesis as the store returned it, whose revision number goes into the event and the
    // reply.
    auto const& h = outcome->hypothesis;
    auto const& note = outcome->note;
    Refs refs;
    refs.hypothesis_id = h.id;
    auto event = events::NewEvent::of("hypothesis_revised",
                                      fmt::format("{} revised {} (revision {}, {} objection(s) answered)", author.id,
                                                  h.id, h.revision, answers->size()));
    event = events::with_detail(std::move(event), json{{"revision", h.revision}, {"noteId", note.id}});
    event.refs = refs;
    record_run_event(call, std::move(event));
    events::emit_changed(*call.app, events::ChangeKind::Hypotheses, h.id);
    // The store call yields a note besides the hypothesis, so the knowledge base gets a change
    // notice of its own.
    events::emit_changed(*call.app, events::ChangeKind::Kb, note.id);
    // Sent after the revision is stored, as it is now the critic's turn to judge the answers.
    inbox::send_signal(*call.app, inbox::HypothesisRevised{h.id});
    json answer{{"hypothesisId", h.id},
                {"revision", h.revision},
                {"status", store::status_text(h.status)},
                {"revisionNote", note.id},
                {"note", "Back under criticism; the critic re-reviews your answers next."}};
    return LabToolReply{std::move(answer), fmt::format("{} revision {}", h.id, h.revision), refs};
}

}  // namespace orvo::lab::tools::research
