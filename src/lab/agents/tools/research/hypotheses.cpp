/*
 * Accepts a new hypothesis from a research agent and puts it up for criticism, provided it has a
 * critic and real evidence behind it. hypothesis_submit first checks the shape of its arguments,
 * then opens the lab and tests them against the task, the roster and the stored experiments.
 * Evidence goes through two stages: parse_evidence_items reads the list without the store, and
 * check_hypothesis_evidence later looks up each cited experiment. A stored hypothesis starts as
 * UnderCriticism, and an inbox signal then announces it.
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
#include "lab/store/query.h"

namespace orvo::lab::tools {

using nlohmann::json;

namespace {

using research::max_evidence;
constexpr std::size_t experiment_id_limit = 20;
constexpr std::size_t claim_limit = 2000;

}  // namespace

// Leaving out the uncertainty gives an empty optional here, while parse_level_argument insists on
// a value; both accept the same names.
Checked<std::optional<store::Uncertainty>> parse_choice_argument(json const& args) {
    return rules::optional_enum_arg<store::Uncertainty>(args, "uncertainty", store::uncertainty_names);
}

Checked<store::Uncertainty> parse_level_argument(json const& args) {
    return rules::required_enum_arg<store::Uncertainty>(args, "uncertainty", store::uncertainty_names);
}

// An absent list gives an empty result, not a refusal; check_hypothesis_evidence later turns the
// empty list down with an explanation of what counts as evidence. One malformed item refuses the
// whole list.
Checked<std::vector<store::EvidenceItem>> parse_evidence_items(json const& args) {
    std::vector<store::EvidenceItem> items;
    auto found = rules::present_member(args, "evidence");
    if (!found)
        return items;
    if (!found->is_array())
        return Refusal{"\u201cevidence\u201d must be a list of {experimentId, claim} objects."};
    // Counts the raw entries, before repeats are dropped, so a list that is too long is refused
    // even if it names few distinct experiments.
    if (found->size() > max_evidence)
        return Refusal{fmt::format("\u201cevidence\u201d has {} items; at most {}.", found->size(), max_evidence)};
    for (auto const& element : *found) {
        auto id = rules::required_str_arg(element, "experimentId", experiment_id_limit);
        if (!id)
            return std::move(id).release_error();
        // Tests the form of the id alone. Whether the experiment exists is left to
        // check_evidence_experiments, which has the store.
        if (auto refused = store::check_id_kind(*id, "EXP", "an experiment"))
            return Refusal{*refused};
        auto claim = rules::required_str_arg(element, "claim", claim_limit);
        if (!claim)
            return std::move(claim).release_error();
        // The first claim for an experiment wins: EXP-1 with claim "a" followed by EXP-1 with
        // claim "b" leaves a single item with "a", and the second claim is dropped without a
        // refusal.
        bool seen = std::any_of(items.begin(), items.end(),
                                [&](store::EvidenceItem const& item) { return item.experiment_id == *id; });
        if (!seen)
            items.push_back({*id, *claim});
    }
    return items;
}

// Returns the experiment only if it can be cited, so callers need not look at its status again.
Checked<store::Experiment> check_evidence_experiments(store::LabStore& store, std::string_view id) {
    if (auto refused = store::check_id_kind(id, "EXP", "an experiment"))
        return Refusal{*refused};
    auto found = store::find_experiment(store, id);
    // The result has two layers: the outer one tells whether the lookup worked, the inner one
    // whether it found a row. A store failure is therefore not reported as a nonexistent
    // experiment.
    if (!found)
        return Refusal{found.error().fmt()};
    if (!*found)
        return Refusal{fmt::format(
            "{} does not exist \u2014 cite only experiments created with lab_analysis_run or lab_analysis_custom.", id)};
    auto& experiment = **found;
    switch (experiment.status) {
    case store::ExperimentStatus::Running:
        return Refusal{fmt::format("{} is still running; wait for it (lab_experiment_get) before citing it.", id)};
    case store::ExperimentStatus::Failed:
        return Refusal{fmt::format("{} failed ({}) and is not evidence.", id, experiment.error.value_or("no result"))};
    // Done is the one status that leaves the switch. There is no default case, so a status added
    // later would also leave it and be accepted unless it gets its own case.
    case store::ExperimentStatus::Done: break;
    }
    // Moves the experiment out of the local lookup result, which is not used afterwards.
    return std::move(experiment);
}

bool by_author_or_department(std::optional<std::string> const& agent, AgentBrief const& author,
                             std::vector<AgentBrief> const& roster) {
    if (!agent)
        return false;
    // The author's own work counts even without a roster entry. A colleague's work needs one,
    // because the department is read from there; an agent that has left the roster no longer
    // counts.
    if (*agent == author.id)
        return true;
    return std::any_of(roster.begin(), roster.end(), [&](AgentBrief const& brief) {
        return brief.id == *agent && brief.department == author.department;
    });
}

// Here nullopt means the evidence is good and a text is the reason for refusal. All cited
// experiments must exist and be finished, but just one has to come from this session and from the
// author or the author's department.
std::optional<std::string> check_hypothesis_evidence(store::LabStore& store, AgentBrief const& author,
                                                     std::vector<AgentBrief> const& roster,
                                                     std::optional<std::string> const& session_id,
                                                     std::vector<store::EvidenceItem> const& evidence) {
    if (evidence.empty())
        return "A hypothesis needs evidence: at least one experiment (EXP-\u2026) you ran with lab_analysis_run or "
               "lab_analysis_custom in this session. Without evidence it is not sent to the critic.";
    bool counts = false;
    std::vector<std::string> others;
    // Goes on after the first match, since a later item may still be running, failed or unknown,
    // and that refuses the whole submission.
    for (auto const& item : evidence) {
        auto experiment = check_evidence_experiments(store, item.experiment_id);
        if (!experiment)
            return experiment.error().text;
        // Both sides are optional, so two absent sessions compare equal.
        if (experiment->session_id == session_id && by_author_or_department(experiment->agent_id, author, roster)) {
            counts = true;
        } else {
            others.push_back(fmt::format("{} (by {}, session {})", item.experiment_id, experiment->agent_id.value_or("?"),
                                         experiment->session_id.value_or("none")));
        }
    }
    if (counts)
        return std::nullopt;
    // Reached only when no item counted, so others holds every cited experiment. Its agent and
    // session are shown to make clear which condition failed.
    return fmt::format("At least one evidence item must be an experiment that you or your department ran in this "
                       "session ({}); cited: {}.",
                       session_id.value_or("none"), fmt::join(others, ", "));
}

}  // namespace orvo::lab::tools

namespace orvo::lab::tools::research {

using nlohmann::json;

namespace {


}  // namespace

ToolAnswer hypothesis_submit(LabToolCall const& call) {
    auto const& args = call.args;
    auto markets = rules::ticker_list_arg(args, research::hypothesis_markets.name, research::hypothesis_markets.max_items);
    if (!markets)
        return std::move(markets).release_error();
    if (markets->empty())
        return Refusal{"\u201cmarkets\u201d needs at least one ticker."};
    auto sources = rules::string_list_arg(args, "dataSources", 30, 300);
    if (!sources)
        return std::move(sources).release_error();
    if (sources->empty())
        return Refusal{"\u201cdataSources\u201d needs at least one dataset (key and version)."};
    auto limitations = rules::string_list_arg(args, "limitations", 30, 1000);
    if (!limitations)
        return std::move(limitations).release_error();
    if (limitations->empty())
        return Refusal{"\u201climitations\u201d needs at least one item: every hypothesis names its limitations."};
    // The length is left open on purpose of the next check: an id of the wrong form is refused
    // there.
    auto parent = rules::optional_text_arg(args, "parentId", std::numeric_limits<std::size_t>::max());
    if (!parent)
        return std::move(parent).release_error();
    if (*parent)
        if (auto refused = store::check_id_kind(**parent, "HYP", "a hypothesis"))
            return Refusal{*refused};
    // The order matters: the texts are read back by position when the row is filled, so texts[0]
    // is the title, texts[1] the signal name and texts[4] the availability. Moving an entry
    // without changing those indexes would store text in the wrong field.
    static constexpr args::Text text_args[] = {research::hypothesis_title, {"signalName", 120},  {"rationale", long_text},
                                            {"calculation", long_text}, {"availability", long_text},
                                            {"expectedUse", long_text}, {"testDesign", long_text}};
    std::vector<std::string> texts;
    for (auto const& arg : text_args) {
        auto text = rules::required_str_arg(args, arg.name, arg.max);
        if (!text)
            return std::move(text).release_error();
        texts.push_back(std::move(text).release_value());
    }
    auto uncertainty = parse_level_argument(args);
    if (!uncertainty)
        return std::move(uncertainty).release_error();
    auto evidence = parse_evidence_items(args);
    if (!evidence)
        return std::move(evidence).release_error();

    auto who = caller_in_lab(call);
    if (!who)
        return std::move(who).release_error();
    auto const& author = who->caller;
    // Used both to match the evidence and to fill the row, so the hypothesis belongs to the
    // session its evidence was checked against.
    auto session = run_session(*call.run);
    // The checks and the insert share one store handle, which ends with the lambda, before any
    // event or signal goes out.
    auto stored = [&]() -> Checked<store::Hypothesis> {
        auto store = who->lab->store();
        auto task = require_task(call.run->task_id, *store);
        if (!task)
            return std::move(task).release_error();
        if (auto refused = require_task_kind(*task, {store::TaskKind::Research, store::TaskKind::Revision},
                                             "lab_hypothesis_submit"))
            return Refusal{*refused};
        // A critic id alone is not enough: it must also name an agent in the current roster.
        // Otherwise the hypothesis would wait in UnderCriticism for a review nobody could give.
        bool has_critic = author.critic_id && std::any_of(who->roster.begin(), who->roster.end(), [&](AgentBrief const& a) {
                              return a.id == *author.critic_id;
                          });
        if (!has_critic)
            return Refusal{fmt::format(
                "{} has no independent critic, so its hypotheses can't be reviewed. Record the finding with lab_kb_note "
                "and ask your manager ({}) to create a critic (lab_agent_create with criticOf).",
                author.id, author.reports_to.value_or(std::string(cqro_id)))};
        // Guards against a repeated call: the same title in the same task returns the id of the
        // earlier hypothesis instead of a second row. Another task may use the title again.
        auto twin = store::task_hypothesis_titled(*store, task->id, texts[0]);
        if (!twin)
            return Refusal{twin.error().fmt()};
        if (*twin)
            return Refusal{fmt::format("You already submitted {} with this title in this task; open it with lab_kb_get "
                                       "instead of submitting it twice.",
                                       **twin)};
        if (auto refused = check_hypothesis_evidence(*store, author, who->roster, session, *evidence))
            return Refusal{*refused};
        // Looked up just to prove that the parent exists; the id's form was checked earlier,
        // before the store was available.
        if (*parent) {
            auto found = store::get_hypothesis(*store, **parent);
            if (!found)
                return Refusal{found.error().fmt()};
        }
        store::NewHypothesis row;
        row.session_id = session;
        row.task_id = task->id;
        row.author_agent = author.id;
        row.critic_agent = author.critic_id;
        // Copied from the author because it decides the later route: check_hypothesis_decision
        // sends technical hypotheses through the Head of TA before the CQRO.
        row.department = author.department;
        row.title = texts[0];
        row.markets = *markets;
        row.signal_name = texts[1];
        row.rationale = texts[2];
        row.data_sources = *sources;
        row.calculation = texts[3];
        row.availability = texts[4];
        row.expected_use = texts[5];
        row.limitations = *limitations;
        row.test_design = texts[6];
        row.uncertainty = *uncertainty;
        row.evidence = *evidence;
        // The status that check_hypothesis_decision requires, so no separate step is needed before
        // the critic's review and the ruling.
        row.status = store::HypothesisStatus::UnderCriticism;
        row.parent_id = *parent;
        return as_checked(store::insert_hypothesis(*store, std::move(row)));
    }();
    if (!stored)
        return std::move(stored).release_error();

    auto const& h = *stored;
    // The event lists the cited experiment ids, while the answer to the agent gives just their
    // number, counted after repeats were dropped.
    json cited = json::array();
    for (auto const& item : h.evidence)
        cited.push_back(item.experiment_id);
    auto event = events::NewEvent::of("hypothesis_submitted",
                                      fmt::format("{} submitted {}: {}", author.id, h.id, h.title));
    event = events::with_detail(std::move(event), json{{"hypothesisId", h.id},
                                                       {"critic", h.critic_agent ? json(*h.critic_agent) : json()},
                                                       {"evidence", cited}});
    Refs refs;
    refs.hypothesis_id = h.id;
    event.refs = refs;
    record_run_event(call, std::move(event));
    events::emit_changed(*call.app, events::ChangeKind::Hypotheses, h.id);
    // Sent last, once the hypothesis is stored, so a receiver can look it up by this id.
    inbox::send_signal(*call.app, inbox::HypothesisSubmitted{h.id});
    json answer{{"hypothesisId", h.id},
                {"status", store::status_text(h.status)},
                {"criticAgent", h.critic_agent ? json(*h.critic_agent) : json()},
                {"evidence", h.evidence.size()},
                {"note", "Submitted for independent criticism; the critic's review comes as a separate task."}};
    return LabToolReply{std::move(answer), h.id, refs};
}

}  // namespace orvo::lab::tools::research
