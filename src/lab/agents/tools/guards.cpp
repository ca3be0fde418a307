/*
 * Turns a call's caller, its task and the records it cites into either loaded values or one
 * refusal sentence. caller_in_lab gathers the roster, the caller and the lab, whose store the
 * other guards then read. A Checked result carries what was loaded, while an optional string
 * carries only the verdict, so an empty one means the check passed. The first failing check
 * decides, so the order of checks settles which sentence the agent sees.
 */
#include "lab/agents/tools/guards.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/unicode.h"
#include "lab/store/hypotheses.h"
#include "lab/store/ids.h"
#include "lab/home/run_context.h"

namespace orvo::lab::tools {

Checked<CallerInLab> caller_in_lab(LabToolCall const& call) {
    auto roster = agent_roster_brief(*call.app);
    if (!roster)
        return std::move(roster).release_error();
    // find_caller returns a copy of the entry, so the roster can be moved into the result below
    // without touching the caller.
    auto caller = find_caller(*roster, call.run->agent_id);
    if (!caller)
        return std::move(caller).release_error();
    auto lab = lab_state(*call.app);
    if (!lab)
        return Refusal{lab.error().text()};
    return CallerInLab{std::move(roster).release_value(), std::move(caller).release_value(),
                       std::move(lab).release_value()};
}

Checked<AgentBrief> find_caller(std::vector<AgentBrief> const& roster, std::string_view agent_id) {
    for (auto const& agent : roster)
        if (agent.id == agent_id)
            return agent;
    return Refusal{fmt::format("Agent {} is not part of the lab organisation.", agent_id)};
}

// Failure and absence are separate layers: a blank task id succeeds with an empty optional, while
// an id that is set but can't be loaded is a refusal.
Checked<std::optional<store::LabTask>> run_task(store::LabStore& store, LabRunContext const& run) {
    if (unicode::is_blank(run.task_id))
        return std::optional<store::LabTask>();
    auto task = require_task(run.task_id, store);
    if (!task)
        return std::move(task).release_error();
    return std::optional<store::LabTask>(std::move(task).release_value());
}

std::optional<std::string> run_session(LabRunContext const& run) {
    auto trimmed = unicode::trim(run.session_id);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

Checked<store::Hypothesis> load_hypothesis(store::LabStore& store, std::string const& id) {
    auto found = store::find_hypothesis(store, id);
    if (!found)
        return Refusal{found.error().fmt()};
    // The outer layer was the store's own failure; this inner one is a lookup that worked and
    // found nothing.
    if (!*found)
        return Refusal{fmt::format("Hypothesis {} was not found", id)};
    return std::move(**found);
}

std::optional<std::string> require_task_kind(store::LabTask const& task, std::initializer_list<store::TaskKind> kinds,
                                             std::string_view tool) {
    if (std::find(kinds.begin(), kinds.end(), task.kind) != kinds.end())
        return std::nullopt;
    // Two kinds give "A or B"; a single kind is named alone.
    std::string names;
    for (auto kind : kinds) {
        if (!names.empty()) names += " or ";
        names += store::kind_text(kind);
    }
    return fmt::format("{} only works in a {} task; your task {} is a {} task.", tool, names, task.id,
                       store::kind_text(task.kind));
}

// Identity is checked first, then the binding to a task, then the kind, so another agent learns
// only that the tool is not its own. The task comes by value so that it can be moved out on
// success.
Checked<store::LabTask> require_cqro_task(std::string_view agent_id, std::optional<store::LabTask> task,
                                          std::string_view tool, std::initializer_list<store::TaskKind> kinds) {
    if (agent_id != cqro_id)
        return Refusal{fmt::format("Only the CQRO uses {}.", tool)};
    if (!task)
        return Refusal{"This run is not bound to a task, so this tool can't be used."};
    if (auto refused = require_task_kind(*task, kinds, tool))
        return Refusal{std::move(*refused)};
    return std::move(*task);
}

std::optional<std::string> check_strategy_hypotheses(store::LabStore& store, std::vector<std::string> const& ids) {
    // Without this check an empty list would pass the loop below unexamined.
    if (ids.empty())
        return "A strategy is built from hypotheses approved for testing; list at least one in `hypotheses`.";
    for (auto const& id : ids) {
        // Checking the kind of id before the lookup gives an id of another record type its own
        // sentence instead of "was not found".
        if (auto refused = store::check_id_kind(id, "HYP", "a hypothesis"))
            return refused;
        auto found = load_hypothesis(store, id);
        if (!found)
            return found.error().text;
        auto status = found->status;
        // Tested passes as well, so a hypothesis can feed further strategies after its test.
        if (status != store::HypothesisStatus::ApprovedForTesting && status != store::HypothesisStatus::Tested)
            return fmt::format(
                "{} is {}, not approved_for_testing; only hypotheses approved for testing feed strategy components.", id,
                store::status_text(status));
    }
    return std::nullopt;
}

std::optional<std::string> check_provenance(store::LabStore& store, std::vector<AgentBrief> const& roster,
                                            std::vector<store::ComponentProvenance> const& provenance) {
    if (provenance.empty())
        return "\u201cprovenance\u201d needs one entry per strategy component.";
    for (auto const& entry : provenance) {
        // The author must equal a roster id exactly; another letter case or a display name is
        // refused.
        bool known = std::any_of(roster.begin(), roster.end(),
                                 [&](AgentBrief const& agent) { return agent.id == entry.author_agent; });
        if (!known)
            return fmt::format("provenance of {}: unknown authorAgent \"{}\".", entry.component, entry.author_agent);
        // The free-text fields are scanned together with the evidence, so an id mentioned in
        // passing in `why` must exist too. The component name is not scanned.
        std::vector<std::string> texts{entry.rule, entry.source, entry.why, entry.limitations};
        texts.insert(texts.end(), entry.evidence.begin(), entry.evidence.end());
        if (auto refused = store::check_cited_ids(store, texts))
            return refused;
    }
    return std::nullopt;
}

bool is_workflow_decision(std::string_view decision) {
    // Keep the size equal to the number of entries: a larger one pads the array with empty views,
    // which a blank decision would then match.
    static constexpr std::array<std::string_view, 11> verdicts = {
        "reject",    "accept",    "tested",       "forward",        "approve",            "approved",
        "validate",  "validated", "inconclusive", "needs_revision", "approve_for_testing"};
    // Trimming has to come before the replacements, or outer blanks would turn into underscores. "
    // Needs-Revision " becomes "needs_revision" and matches; "approve the plan" becomes
    // "approve_the_plan" and does not, since the whole text is compared.
    auto word = unicode::lower_ascii(unicode::trim_view(decision));
    std::replace(word.begin(), word.end(), '-', '_');
    std::replace(word.begin(), word.end(), ' ', '_');
    return std::find(verdicts.begin(), verdicts.end(), word) != verdicts.end();
}

// The comparison is strict: for a multiplier of 2.0, a finished run at 1.0 counts and another at
// 2.0 does not. A plan without a multiplier counts as 1.0.
bool has_lower_cost_run(std::vector<store::BacktestDetail> const& backtests, std::string_view backtest_id,
                        double multiplier) {
    for (auto const& detail : backtests) {
        if (detail.backtest.id == backtest_id || detail.backtest.status != store::BacktestStatus::Done)
            continue;
        if (work::cost_multiplier(detail.plan) < multiplier)
            return true;
    }
    return false;
}

}  // namespace orvo::lab::tools

namespace orvo::lab::tools::work {

double cost_multiplier(nlohmann::json const& plan) {
    if (!plan.is_object()) return 1.0;
    auto costs = plan.find("costs");
    if (costs == plan.end() || !costs->is_object()) return 1.0;
    auto multiplier = costs->find("multiplier");
    // Integers and fractions both pass, but a string such as "2" is not a number and reads as 1.0.
    if (multiplier == costs->end() || !multiplier->is_number()) return 1.0;
    return multiplier->get<double>();
}

}  // namespace orvo::lab::tools::work
