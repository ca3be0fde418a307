/*
 * Stores the engineer's report on a finished backtest and passes the backtest on to its audit. The
 * arguments are checked first, then the caller, and then one lambda runs the checks that need the
 * store and ends with the write. The first check that fails becomes the tool's answer, so a
 * refused call leaves no report, event or signal behind. After a successful write the event is
 * recorded, the change is announced and the signal is sent, in that order.
 */
#include "lab/agents/tools/work/backtest_report.h"

#include <fmt/format.h>

#include "lab/home/events.h"
#include "lab/agents/inbox.h"
#include "lab/agents/tools/guards.h"
#include "lab/agents/tools/work/backtest_plan.h"
#include "lab/agents/tools/work/backtest_run.h"
#include "lab/store/backtests.h"
#include "lab/store/ids.h"
#include "lab/store/strategies.h"

namespace orvo::lab::tools::work {

namespace {
constexpr std::size_t report_limit = 60000;
constexpr std::size_t notes_limit = 8000;

// A validation's main run that charges costs is reported with its cost stress beside it (finished or still
// running) while its own task may still make one; a run the task can no longer stress is reported without.
std::optional<Refusal> missing_stress_refusal(store::LabStore& store, store::BacktestDetail const& main,
                                              store::LabTask const& task,
                                              std::vector<store::BacktestDetail> const& runs) {
    auto const& backtest = main.backtest;
    // A run of another task is exempt here, which covers the run a task merely names in its refs:
    // this task is not the one that would make its stress run.
    if (backtest.mode != store::BacktestMode::Validation || backtest.stress_of || backtest.task_id != task.id)
        return std::nullopt;
    // With the run limit reached no stress run can follow, so insisting on one would block the
    // report for good.
    if (run_limit_refusal(runs, backtest.mode)) return std::nullopt;
    auto version = as_checked(store::get_strategy_version(store, backtest.strategy_version_id));
    if (!version) return std::move(version).release_error();
    // Doubling a cost of 0 changes nothing, so such a spec needs no stress run.
    if (!(scaled_cost_bps(version->spec) > 0)) return std::nullopt;
    auto stressed = as_checked(store::has_cost_stress_run(store, backtest.id));
    if (!stressed) return std::move(stressed).release_error();
    if (*stressed) return std::nullopt;
    return Refusal{fmt::format("{} charges costs and has no cost-stress run yet, and a validation goes to the "
                               "auditors with its stress run beside it. Run it first — {} — then report {} and cite "
                               "the stress run in the report.",
                               backtest.id, stress_run_call(backtest.strategy_version_id, main.plan), backtest.id)};
}

}  // namespace

ToolAnswer backtest_report(LabToolCall const& call) {
    auto const& args = call.args;
    auto backtest_id = rules::required_id_arg(args, "backtestId", "BT", "a backtest");
    if (!backtest_id)
        return std::move(backtest_id).release_error();
    auto report = rules::required_str_arg(args, "report", report_limit);
    if (!report)
        return std::move(report).release_error();
    auto notes = rules::optional_text_arg(args, "notes", notes_limit);
    if (!notes)
        return std::move(notes).release_error();

    auto who = caller_in_lab(call);
    if (!who)
        return std::move(who).release_error();
    // The store handle lives inside the lambda and is gone before the events below are recorded.
    auto reported = [&]() -> Checked<store::Backtest> {
        auto store = who->lab->store();
        auto task = run_task(*store, *call.run);
        if (!task)
            return std::move(task).release_error();
        if (who->caller.id != head_backtest_id)
            return Refusal{"Only the Head Backtest Engineer reports backtests."};
        if (!*task)
            return Refusal{"This run is not bound to a task, so this tool can't be used."};
        if (auto refused = require_task_kind(**task, {store::TaskKind::Backtest}, "lab_backtest_report"))
            return Refusal{*refused};
        auto detail = as_checked(store::get_backtest_detail(*store, *backtest_id));
        if (!detail)
            return std::move(detail).release_error();
        auto const& backtest = detail->backtest;
        // A task the orchestrator made to report a run its own task left unreported names that run.
        bool named = (*task)->refs.backtest_id == backtest.id;
        if (backtest.task_id != (*task)->id && !named)
            return Refusal{fmt::format("{} is not a run of your task {}.", backtest.id, (*task)->id)};
        if (backtest.status != store::BacktestStatus::Done)
            return Refusal{fmt::format("{} has not finished (status {}); report only a finished run.", backtest.id,
                                       store::status_text(backtest.status))};
        // A run can be done and still lack valid results, because a bad results file turns into a
        // warning when the run is ingested, not into a failure.
        if (!backtest.has_results)
            return Refusal{fmt::format("{} has no valid results.json, so it can't be audited; describe the engine "
                                       "problem in your finish summary instead.",
                                       backtest.id)};
        // The runs are looked up by the backtest's own task. For a run that is merely named, that
        // is a different task from the caller's, and its sibling runs and any earlier report are
        // found there.
        auto runs = as_checked(store::backtest_details_for_task(*store, backtest.task_id.value_or((*task)->id)));
        if (!runs)
            return std::move(runs).release_error();
        // The run being reported is in this list as well, so a repeated call can't overwrite its
        // report.
        for (auto const& run : *runs)
            if (run.report)
                return Refusal{fmt::format("This task already reported {}; one report per backtest request.",
                                           run.backtest.id)};
        // The multiplier is the one of the stored plan the run was made with.
        auto multiplier = cost_multiplier(detail->plan);
        // A high multiplier alone does not make a stress run, since the main run may have been
        // planned with it. With runs at ×1 and ×2 the ×2 run is refused here, while a lone ×2 run
        // goes on to the next check.
        if (multiplier >= 2.0 && has_lower_cost_run(*runs, backtest.id, multiplier))
            return Refusal{fmt::format("{} is the cost-stress run (costs ×{}); report the main run and reference the "
                                       "stress run inside the report.",
                                       backtest.id, multiplier)};
        // This comes after the check above, so a stress run picked by mistake is answered with a
        // pointer to the main run.
        if (auto missing = missing_stress_refusal(*store, *detail, **task, *runs))
            return std::move(*missing);
        // The ids cited in the report are checked before the write, so a report that fails the
        // check is not stored.
        if (auto refused = store::check_cited_ids(*store, {*report}))
            return Refusal{*refused};
        // The patch sets the report and its notes; status and results are not part of it.
        store::BacktestPatch patch;
        patch.report = std::optional<std::string>(*report);
        patch.report_notes = *notes;
        return as_checked(store::update_backtest(*store, backtest.id, patch));
    }();
    if (!reported)
        return std::move(reported).release_error();

    // From here the report is stored. The refs come from the row the update returned, and the
    // event and the reply carry the same ones.
    Refs refs;
    refs.strategy_version_id = reported->strategy_version_id;
    refs.backtest_id = reported->id;
    auto event = events::NewEvent::of("backtest_reported", fmt::format("{} reported for audit", reported->id));
    event.refs = refs;
    record_run_event(call, std::move(event));
    events::emit_changed(*call.app, events::ChangeKind::Backtests, reported->id);
    inbox::send_signal(*call.app, inbox::BacktestReported{reported->id});
    nlohmann::json answer{{"backtestId", reported->id},
                          {"note", "The three independent auditors take it from here; the orchestrator sets the "
                                   "verdict from their audits."},
                          {"reported", true}};
    return LabToolReply{std::move(answer), reported->id, refs};
}

}  // namespace orvo::lab::tools::work
