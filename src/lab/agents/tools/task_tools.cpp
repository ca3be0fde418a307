/*
 * Answers a running agent's question of where it stands and accepts its closing report. The
 * context answer finds the caller in the roster by the run's agent id, takes the call count and
 * budget from the run, and leaves the JSON to view::context. The finish answer checks the
 * arguments, saves the report in the store when the task was found, and only then places it in the
 * run. A failed check returns a Refusal before anything is stored.
 */
#include "lab/agents/tools/task_tools.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/unicode.h"
#include "lab/agents/tools/choice_args.h"
#include "lab/agents/tools/view/context.h"
#include "lab/home/roster.h"
#include "lab/home/state.h"
#include "lab/store/backtests.h"
#include "lab/store/cycle_queries.h"

namespace orvo::lab::tools {

using nlohmann::json;

Checked<std::vector<AgentBrief>> agent_roster_brief(App& app) {
    auto roster = registry::agent_roster(app);
    if (!roster)
        return Refusal{roster.error().text()};
    std::vector<AgentBrief> briefs;
    briefs.reserve(roster->size());
    for (auto const& info : *roster) {
        auto const& agent = info.agent;
        // The values meet the fields of AgentBrief by position. reports_to, critic_of and
        // critic_id have the same type there, so swapping two of them would still compile and give
        // agents the wrong links.
        briefs.push_back(AgentBrief{agent.id, agent.code, agent.title, agent.profiles, agent.reports_to, agent.critic_of,
                                    agent.critic_id, agent.enabled, agent.origin == registry::AgentOrigin::Dynamic,
                                    agent.role, agent.department});
    }
    return briefs;
}

ToolAnswer context(LabToolCall const& call) {
    auto roster = agent_roster_brief(*call.app);
    if (!roster)
        return std::move(roster).release_error();
    // self points into the roster's vector, so the roster must stay alive and unchanged until the
    // view is built.
    AgentBrief const* self = nullptr;
    for (auto const& brief : *roster)
        if (brief.id == call.run->agent_id)
            self = &brief;
    if (!self)
        return Refusal{fmt::format("Agent {} is not part of the lab organisation.", call.run->agent_id)};
    auto settings = settings::current(*call.app);
    // Read once, so that the used and the remaining calls in the answer come from the same count.
    std::uint32_t used = call.run->tool_calls.load();
    auto lab = lab_state(*call.app);
    if (!lab)
        return Refusal{lab.error().text()};
    view::ContextInput input{call, *roster, *self, settings.maxTasksPerCycle, settings.allowWeb, settings.allowCustomCode,
                             used, call.run->budget};
    // The store handle lives only inside the lambda, so it is gone before the reply is put
    // together.
    auto brief = [&] {
        auto store = (*lab)->store();
        return view::context(input, *store);
    }();
    if (!brief)
        return std::move(brief).release_error();
    return LabToolReply{std::move(brief).release_value(), std::nullopt, {}};
}

namespace {

// A completed validation or final-holdout task has reported its run: an unreported one would never be audited.
// A research run is exploratory and needs no report.
std::optional<std::string> unreported_refusal(std::vector<store::Backtest> const& runs) {
    if (runs.empty())
        return std::nullopt;
    std::string ids;
    // One id gives "A", two give "A and B", three give "A, B and C". The test for the first comes
    // before the test for the last, since a single run is both and must get no " and ".
    for (std::size_t i = 0; i < runs.size(); ++i)
        ids += (i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ") + runs[i].id;
    auto const& first = runs.front().id;
    if (runs.size() == 1)
        return fmt::format("{} has finished but is not reported, so nobody would audit it: report it with "
                           "lab_backtest_report (backtestId {} and your report), then finish as completed, or finish "
                           "as failed and say why it can't be reported.",
                           ids, first);
    return fmt::format("{} have finished but none is reported, so nobody would audit them: report the main run with "
                       "lab_backtest_report (backtestId {} or another, and your report), then finish as completed, or "
                       "finish as failed and say why it can't be reported.",
                       ids, first);
}

}  // namespace

ToolAnswer finish_task(LabToolCall const& call, json const& args) {
    auto lab = lab_state(*call.app);
    std::optional<store::LabTask> task;
    // A lab or task that can't be loaded does not refuse the call: task stays empty, the ordinary
    // summary limit applies, and the steps that need the task are skipped, so the report is then
    // held by the run alone.
    if (lab) {
        auto store = (*lab)->store();
        if (auto found = require_task(call.run->task_id, *store))
            task = std::move(found).release_value();
    }
    auto limit = task && task->kind == store::TaskKind::Report ? report_summary_limit : summary_limit;
    std::string summary;
    // A missing summary, one that is not a string and one of white space alone all end up empty
    // and meet the same refusal.
    if (auto given = args.find("summary"); given != args.end() && given->is_string())
        summary = unicode::trim(given->get_ref<std::string const&>());
    if (summary.empty())
        return Refusal{"lab_finish_task needs a summary of what you did and found."};
    // Measured after trimming, and a summary exactly at the limit passes: outside Report tasks
    // 30000 is accepted and 30001 refused.
    if (auto n = unicode::length(summary); n > limit)
        return Refusal{fmt::format(
            "The summary is {} characters; at most {}. Shorten it (cite ids instead of repeating results).", n, limit)};
    std::string outcome;
    // Trimmed and lower-cased, so " Completed " counts as "completed". A missing outcome stays
    // empty and fails the list check below.
    if (auto given = args.find("outcome"); given != args.end() && given->is_string())
        outcome = unicode::lower_ascii(unicode::trim(given->get_ref<std::string const&>()));
    if (std::find(std::begin(finish_outcomes), std::end(finish_outcomes), outcome) == std::end(finish_outcomes))
        return Refusal{fmt::format("outcome must be {}.", rules::words_or(finish_outcomes))};
    std::optional<std::string> next_steps;
    // Next steps are optional and never a reason to refuse: blank text counts as absent, and long
    // text is clipped where a long summary is turned down.
    if (auto given = args.find("nextSteps"); given != args.end() && given->is_string())
        if (auto text = unicode::trim(given->get_ref<std::string const&>()); !text.empty())
            next_steps = rules::clip_text(text, next_steps_limit);
    // What is accepted is in lab.db before the agent hears so: a program closed right after the answer still
    // closes the task with it when it starts again.
    if (task) {
        auto refused = [&]() -> std::optional<std::string> {
            auto store = (*lab)->store();
            // Only "completed" is held back by unreported runs. "blocked" and "failed" pass, so an
            // agent that can't report its run can still end the task.
            if (outcome == "completed" && task->kind == store::TaskKind::Backtest) {
                auto runs = store::unreported_runs(*store, task->id, task->refs.backtest_id);
                if (!runs)
                    return runs.error().fmt();
                if (auto refusal = unreported_refusal(*runs))
                    return refusal;
            }
            // Comes after the check on runs, so a refused finish leaves no record behind.
            if (auto kept = store::keep_task_finish(*store, task->id, summary, outcome, next_steps); !kept)
                return fmt::format("Your finish could not be recorded ({}); call lab_finish_task again.",
                                   kept.error().fmt());
            return std::nullopt;
        }();
        if (refused)
            return Refusal{*refused};
    }
    // outcome is copied while the other two are moved, because the reply below still uses it.
    bool replaced = call.run->replace_finish_report(FinishReport{std::move(summary), outcome, std::move(next_steps)});
    json value{{"note", "Your task ends when you stop now; the orchestrator records the outcome."},
               {"outcome", outcome},
               {"recorded", true},
               {"replacedEarlierReport", replaced}};
    return LabToolReply{std::move(value), outcome, {}};
}

}  // namespace orvo::lab::tools
