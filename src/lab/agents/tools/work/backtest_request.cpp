/*
 * Turns an order for a backtest into a stored request and a task for the Head Backtest Engineer.
 * After the arguments and the caller are checked, one lambda loads the version, its strategy, its
 * past backtests and its open requests, refuses on the first rule broken, and saves as its last
 * step. check_mode_rules holds the rules that depend on past backtests, and the loop over open
 * requests covers orders that have no backtest yet. Events and the signal follow the save and take
 * their ids from what was saved.
 */
#include "lab/agents/tools/work/backtest_request.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/unicode.h"
#include "lab/home/events.h"
#include "lab/agents/inbox.h"
#include "lab/agents/tools/choice_args.h"
#include "lab/agents/tools/guards.h"
#include "lab/store/backtest_requests.h"
#include "lab/store/backtests.h"
#include "lab/store/ids.h"
#include "lab/store/strategies.h"

namespace orvo::lab::tools::work {

using nlohmann::json;
using store::BacktestMode;

namespace {

constexpr std::size_t objective_limit = 4000;
// The event's detail carries a clipped objective; the request itself is stored with the whole
// text.
constexpr std::size_t logged_objective = 500;

// The newest backtest of the list (newest first) that matches.
template <class Match>
store::Backtest const* newest(std::vector<store::Backtest> const& backtests, Match match) {
    // The first match is the newest because of the list's order. The pointer refers into the
    // caller's vector and is null when nothing matches.
    auto found = std::find_if(backtests.begin(), backtests.end(), match);
    return found == backtests.end() ? nullptr : &*found;
}

// Decides from the version's past backtests whether another one in `mode` may be ordered, and
// returns the refusal or none. Modes other than validation and final_holdout have no rule here.
std::optional<std::string> check_mode_rules(BacktestMode mode, std::string const& version_id,
                                            std::vector<store::Backtest> const& backtests) {
    using store::BacktestStatus;
    using store::BacktestVerdict;
    if (mode == BacktestMode::Validation) {
        // A validation that lacked only its cost stress judged nothing of the version: it is validated again.
        auto counts = [](store::Backtest const& b) {
            return b.mode == BacktestMode::Validation && !store::settled_for_missing_stress(b);
        };
        // Stress runs are passed over, so the message names the main run that holds the verdict.
        auto judged = newest(backtests, [&](auto const& b) {
            return counts(b) && b.verdict != BacktestVerdict::Pending && !b.stress_of;
        });
        if (judged)
            return fmt::format("{} already has a validation verdict ({}: {}). A verdict is final for its version; never "
                               "re-run it hoping for a different answer \u2014 revise the strategy (new version) if an "
                               "auditor named a fixable defect.",
                               version_id, judged->id, store::verdict_text(judged->verdict));
        // Any status but failed blocks, so a finished run that still waits for its verdict counts
        // as being validated. A failed run does not block: a version whose sole validation failed
        // in the engine may be ordered again.
        auto running = newest(backtests, [&](auto const& b) { return counts(b) && b.status != BacktestStatus::Failed; });
        if (running)
            return fmt::format("{} is already being validated ({}); its audits decide the verdict.", version_id,
                               running->id);
    } else if (mode == BacktestMode::FinalHoldout) {
        auto passed = newest(backtests, [](auto const& b) {
            return b.mode == BacktestMode::Validation && b.verdict == BacktestVerdict::Passed;
        });
        if (!passed)
            return fmt::format(
                "final_holdout is only for a version that passed validation; {} has no passed validation backtest.",
                version_id);
        // A holdout run that failed is left out, so an engine failure does not use up the
        // version's one evaluation.
        auto evaluated = newest(backtests, [](auto const& b) {
            return b.mode == BacktestMode::FinalHoldout && b.status != BacktestStatus::Failed;
        });
        if (evaluated)
            return fmt::format("{} was already evaluated on the holdout ({}); a version is never evaluated on it twice.",
                               version_id, evaluated->id);
    }
    return std::nullopt;
}

}  // namespace

ToolAnswer backtest_request(LabToolCall const& call) {
    auto const& args = call.args;
    auto version_id = rules::required_id_arg(args, "strategyVersionId", "STV", "a strategy version");
    if (!version_id)
        return std::move(version_id).release_error();
    auto mode = rules::required_enum_arg<BacktestMode>(args, "mode", store::backtest_mode_names);
    if (!mode)
        return std::move(mode).release_error();
    auto objective = rules::required_str_arg(args, "objective", objective_limit);
    if (!objective)
        return std::move(objective).release_error();
    auto cap = settings::current(*call.app).maxTasksPerCycle;

    auto who = caller_in_lab(call);
    if (!who)
        return std::move(who).release_error();
    // The checks go from the caller's right to order, through the engineer and the version, to the
    // rules on repeated runs and the task cap. The save comes last, so a refusal leaves nothing
    // stored.
    auto saved = [&]() -> Checked<store::SavedBacktestRequest> {
        auto store = who->lab->store();
        auto task = run_task(*store, *call.run);
        if (!task)
            return std::move(task).release_error();
        // The task is moved into the check and comes back as `chief`, so `task` must not be read
        // after this. An order is accepted from a plan or a chief review task.
        auto chief = require_cqro_task(who->caller.id, std::move(*task), "lab_backtest_request",
                                       {store::TaskKind::Plan, store::TaskKind::ChiefReview});
        if (!chief)
            return std::move(chief).release_error();
        // An id of nothing but whitespace counts as no session. The trimmed id is the one used for
        // the task cap and stored in the request.
        auto session = unicode::trim(call.run->session_id);
        if (session.empty())
            return Refusal{"A backtest request needs an active research session."};
        // The engineer is looked up before anything is saved, because a task for an agent who is
        // absent or disabled would find nobody to run it.
        auto engineer = std::find_if(who->roster.begin(), who->roster.end(),
                                     [](AgentBrief const& a) { return a.id == head_backtest_id; });
        if (engineer == who->roster.end())
            return Refusal{"The Head Backtest Engineer is not part of the organisation."};
        if (!engineer->enabled)
            return Refusal{"head-backtest is disabled in the lab settings, so no backtest can run."};
        auto version = store::find_strategy_version(*store, *version_id);
        if (!version)
            return Refusal{version.error().fmt()};
        // Two separate tests: the outer one above catches a failed read, this one a read that
        // worked but found no such version.
        if (!*version)
            return Refusal{fmt::format("Strategy version {} was not found", *version_id)};
        auto strategy = store::find_strategy(*store, (*version)->strategy_id);
        if (!strategy)
            return Refusal{strategy.error().fmt()};
        if (!*strategy)
            return Refusal{fmt::format("Strategy {} was not found", (*version)->strategy_id)};
        auto backtests = store::list_backtests_for_version(*store, *version_id);
        if (!backtests)
            return Refusal{backtests.error().fmt()};
        auto open = store::list_backtest_requests(*store, *version_id);
        if (!open)
            return Refusal{open.error()};
        // A backtest row is inserted when the engineer starts a run, so an order that still waits
        // is not among `backtests` and has to be caught here. Requests in another mode do not
        // stand in the way.
        for (auto const& request : *open)
            if (request.mode == *mode)
                return Refusal{fmt::format("A {} backtest of {} is already requested ({}); wait for it.",
                                           store::mode_text(*mode), *version_id, request.task_id)};
        if (auto refused = check_mode_rules(*mode, *version_id, *backtests))
            return Refusal{*refused};
        // The cap is counted for the session and the cycle of the ordering task.
        if (auto refused = store::check_cycle_task_cap(*store, session, chief->cycle, cap))
            return Refusal{*refused};
        if (auto refused = store::check_cited_ids(*store, {*objective}))
            return Refusal{*refused};
        // The request takes along the version and strategy as just read, together with the task
        // that ordered it.
        store::NewBacktestRequest request;
        request.mode = *mode;
        request.version = **version;
        request.version_id = *version_id;
        request.strategy = **strategy;
        request.objective = *objective;
        request.requested_by = who->caller.id;
        request.requesting_task = *chief;
        request.session_id = session;
        request.backtest_agent_id = std::string(head_backtest_id);
        return as_checked(store::save_backtest_request(*store, request));
    }();
    if (!saved)
        return std::move(saved).release_error();

    auto const& request = saved->request;
    auto const& task = saved->task;
    auto mode_word = store::mode_text(request.mode);
    Refs refs;
    refs.strategy_id = request.strategy_id;
    refs.strategy_version_id = request.strategy_version_id;
    refs.task_id = task.id;
    // This event depends on what the save reports, whereas `frozen` in the answer below follows
    // from the mode alone.
    if (saved->froze == store::FrozeVersion::Yes) {
        auto frozen = events::NewEvent::of(
            "version_frozen", fmt::format("{} frozen for its final holdout evaluation", request.strategy_version_id));
        frozen.refs = refs;
        record_run_event(call, std::move(frozen));
        events::emit_changed(*call.app, events::ChangeKind::Strategies, request.strategy_id);
    }
    // The request's event comes after the freeze event, so the record shows the freeze first.
    auto event = events::NewEvent::of("backtest_requested", fmt::format("{} requested a {} backtest of {}",
                                                                        call.run->agent_id, mode_word,
                                                                        request.strategy_version_id));
    event = events::with_detail(std::move(event), json{{"taskId", task.id},
                                                       {"mode", mode_word},
                                                       {"objective", rules::clip_text(request.objective, logged_objective)}});
    event.refs = refs;
    record_run_event(call, std::move(event));
    events::emit_changed(*call.app, events::ChangeKind::Tasks, task.id);
    // The signal carries just the task id, so it must not go out before the task is saved.
    inbox::send_signal(*call.app, inbox::BacktestRequested{task.id});
    json answer{{"taskId", task.id},
                {"strategyVersionId", request.strategy_version_id},
                {"mode", mode_word},
                {"frozen", request.mode == BacktestMode::FinalHoldout},
                {"note", "The Head Backtest Engineer runs it; three independent audits follow the report."}};
    return LabToolReply{std::move(answer), fmt::format("{} {}", task.id, mode_word), refs};
}

}  // namespace orvo::lab::tools::work
