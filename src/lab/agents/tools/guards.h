// The guards every state-changing lab tool shares: the kinds of task a tool works in, the tools only the CQRO
// uses, the hypotheses and provenance a strategy is built from; and the two predicates of the chief tools
// (a workflow verdict recorded as a decision, the cost-stress run of a backtest task). Each guard answers
// nothing or the one sentence the tool refuses with; none of them writes anything.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/agents/tools/rules.h"
#include "lab/agents/tools/task_tools.h"
#include "lab/home/state.h"
#include "lab/store/backtests.h"
#include "lab/store/hypotheses.h"
#include "lab/store/query.h"
#include "lab/store/strategies.h"
#include "lab/store/tasks.h"

namespace orvo::lab::tools {

inline constexpr std::string_view cqro_id = "cqro";
inline constexpr std::string_view head_ta_id = "head-ta";
inline constexpr std::string_view head_backtest_id = "head-backtest";
// The subject the two critic tools name in the task-kind sentence.
inline constexpr std::string_view review_tool_phrase = "This review tool";

// The roster, the caller's entry in it and the running lab: what every state-changing tool fetches on the store
// lane before it works on the store.
struct CallerInLab {
    std::vector<AgentBrief> roster;
    AgentBrief caller;
    std::shared_ptr<LabState> lab;
};
Checked<CallerInLab> caller_in_lab(LabToolCall const& call);

// The caller's roster entry, found by its exact id.
Checked<AgentBrief> find_caller(std::vector<AgentBrief> const& roster, std::string_view agent_id);
// The task the run names, loaded; none for a run without a task id.
Checked<std::optional<store::LabTask>> run_task(store::LabStore& store, LabRunContext const& run);

// A store outcome as a tool answer: the store error's display text becomes the refusal.
template <class T>
Checked<T> as_checked(store::StoreResult<T> result) {
    if (!result)
        return Refusal{result.error().fmt()};
    return std::move(result).release_value();
}
template <class T>
Checked<T> as_checked(Result<T, std::string> result) {
    if (!result)
        return Refusal{result.error()};
    return std::move(result).release_value();
}

// The run's session id, trimmed; none when blank.
std::optional<std::string> run_session(LabRunContext const& run);
// The hypothesis of the id, or "Hypothesis {id} was not found".
Checked<store::Hypothesis> load_hypothesis(store::LabStore& store, std::string const& id);

// The task must be of one of the kinds (one to three, named in this order); `tool` is the sentence's subject.
std::optional<std::string> require_task_kind(store::LabTask const& task, std::initializer_list<store::TaskKind> kinds,
                                             std::string_view tool);
// The caller must be exactly "cqro", the run bound to a task, and the task of one of the kinds.
Checked<store::LabTask> require_cqro_task(std::string_view agent_id, std::optional<store::LabTask> task,
                                          std::string_view tool, std::initializer_list<store::TaskKind> kinds);
// Every listed hypothesis exists and is approved for testing or tested; the first bad id decides.
std::optional<std::string> check_strategy_hypotheses(store::LabStore& store, std::vector<std::string> const& ids);
// Every entry names an agent of the roster as author and cites only records that exist.
std::optional<std::string> check_provenance(store::LabStore& store, std::vector<AgentBrief> const& roster,
                                            std::vector<store::ComponentProvenance> const& provenance);

// Whether a decision text is one of the verdicts of the hypothesis workflow, in any case, with blanks around
// it and with blanks or hyphens in place of underscores.
bool is_workflow_decision(std::string_view decision);
// Whether another finished backtest of the list ran with a lower cost multiplier than `multiplier`.
bool has_lower_cost_run(std::vector<store::BacktestDetail> const& backtests, std::string_view backtest_id,
                        double multiplier);

}  // namespace orvo::lab::tools

namespace orvo::lab::tools::work {

// `plan.costs.multiplier` as a number; 1.0 when any of it is absent or the multiplier is not a number.
double cost_multiplier(nlohmann::json const& plan);

}  // namespace orvo::lab::tools::work
