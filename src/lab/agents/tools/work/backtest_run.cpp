/*
 * Runs a backtest from the tool call to the stored outcome. backtest_run has prepare_backtest_run
 * check the rules and insert the backtest row, then hands the engine call to run_backtest_job and
 * waits a limited time for it. The job sends spec, plan and earlier trials to the worker, and
 * ingest_backtest_results writes the reply and the trial together. Once the row exists, an engine
 * error, a failed ingest and a crash of the job lead to mark_failed, because a row left queued or
 * running blocks the task's next run. The run limits and the stress call are shared with the
 * report tool.
 */
#include "lab/agents/tools/work/backtest_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "common/log.h"
#include "lab/home/events.h"
#include "lab/home/with_store.h"
#include "lab/agents/tools/guards.h"
#include "lab/agents/tools/work/backtest_plan.h"
#include "lab/agents/tools/work/job_wait.h"
#include "lab/agents/tools/work/results_file.h"
#include "lab/agents/tools/work/strategy_validation.h"
#include "lab/agents/tools/work/work_limits.h"
#include "lab/store/backtest_requests.h"
#include "lab/store/sessions.h"
#include "lab/store/strategies.h"
#include "lab/research/research.h"

namespace orvo::lab::tools::work {

using nlohmann::json;

namespace {

// Null means the key is missing; a `segments` that holds JSON null still gives a pointer. The
// ingest needs that difference. The pointer refers into `reply`.
json const* segments_of(json const& reply) {
    if (!reply.is_object()) return nullptr;
    auto found = reply.find("segments");
    return found == reply.end() ? nullptr : &*found;
}

json optional_text(std::optional<std::string> const& text) { return text ? json(*text) : json(nullptr); }

// A variant the engine showed: its identity, how many variants it stands for and its annualised Sharpe ratio.
struct ShownVariant {
    std::string key;
    std::int64_t count = 1;
    // Empty when the engine gave none or null.
    std::optional<double> sharpe;
};

// The reply's `variants`, a list of {key, count, sharpe}; none when it is missing, empty or not of that form.
std::optional<std::vector<ShownVariant>> shown_variants(json const* given) {
    // The list is taken whole or not at all, since dropping a bad item would leave its variants
    // out of the count. With {"key": "a", "count": 3} and {"key": "b", "count": 0}, the second
    // breaks the rule of at least 1 and the result is none.
    if (!given || !given->is_array() || given->empty()) return std::nullopt;
    std::vector<ShownVariant> out;
    for (auto const& item : *given) {
        if (!item.is_object()) return std::nullopt;
        auto key = item.find("key");
        auto count = item.find("count");
        auto sharpe = item.find("sharpe");
        // A key has to be a string of 1 to 128 bytes.
        if (key == item.end() || !key->is_string() || key->get_ref<std::string const&>().empty() ||
            key->get_ref<std::string const&>().size() > 128)
            return std::nullopt;
        // A count written as 3.0 is refused too, as JSON reads it as a floating-point number.
        if (count == item.end() || !count->is_number_integer() || count->get<std::int64_t>() < 1) return std::nullopt;
        ShownVariant variant{key->get<std::string>(), count->get<std::int64_t>(), std::nullopt};
        // A missing or null ratio is accepted and left empty; a string or a number that is not
        // finite rejects the list.
        if (sharpe != item.end() && sharpe->is_number() && std::isfinite(sharpe->get<double>()))
            variant.sharpe = sharpe->get<double>();
        else if (sharpe != item.end() && !sharpe->is_null())
            return std::nullopt;
        out.push_back(std::move(variant));
    }
    return out;
}

Refs backtest_refs(store::Backtest const& backtest) {
    Refs refs;
    refs.strategy_version_id = backtest.strategy_version_id;
    refs.backtest_id = backtest.id;
    return refs;
}

// Marks the run failed (on the store lane); a write that fails too is only logged.
void mark_failed(store::LabStore& store, std::string const& id, std::string const& text) {
    // Status, error and finish time go in one patch, so a failed run has its text and its end as
    // soon as it reads as failed.
    store::BacktestPatch patch;
    patch.status = store::BacktestStatus::Failed;
    patch.error = std::optional<std::string>(text);
    patch.finished_at = std::optional<std::string>(store.now_text());
    if (auto failed = store::update_backtest(store, id, patch); !failed)
        log::warn(log_target, "could not mark {} failed: {}", id, failed.error().fmt());
}
// For code that holds no store handle. It opens the store itself, so its callers here run it
// through on_store_lane.
void mark_failed(App& app, std::string const& id, std::string const& text) {
    auto lab = lab_state(app);
    if (!lab) {
        log::warn(log_target, "could not mark {} failed: {}", id, lab.error().text());
        return;
    }
    auto store = (*lab)->store();
    mark_failed(*store, id, text);
}

Checked<store::BacktestRequest> load_request(store::LabStore& store, std::string const& task_id) {
    auto stored = store::meta_get(store.db(), std::string(store::backtest_request_key_prefix) + task_id);
    // The request lies in the meta table under the prefix followed by the task id. A failed read,
    // a missing entry and text that does not parse each get their own refusal.
    if (!stored)
        return Refusal{stored.error().fmt()};
    if (!*stored)
        return Refusal{fmt::format("Your task {} has no backtest request; backtests run only on a CQRO request "
                                   "(lab_backtest_request).",
                                   task_id)};
    auto request = store::parse_backtest_request(**stored);
    if (!request)
        return Refusal{fmt::format("lab database JSON error: {}", request.error().text())};
    return std::move(request).release_value();
}

// The plan's `mode` and `holdoutStart` may only repeat what the lab sets; then the lab sets them.
Checked<json> complete_plan(json plan, std::string_view mode, std::string const& holdout_start) {
    // An unknown key is refused before anything else, so a misspelt section is reported to the
    // engineer and not passed on to the engine.
    if (auto unknown = first_unknown_plan_key(plan))
        return Refusal{*unknown};
    // A `mode` that is not a string is not compared; it is simply replaced below.
    if (auto given = rules::present_member(plan, "mode"); given && given->is_string() && given->get<std::string>() != mode)
        return Refusal{fmt::format("The request is for mode {}; plan.mode \"{}\" can't change it (omit it).", mode,
                                   given->get<std::string>())};
    if (auto given = rules::present_member(plan, "holdoutStart"); given && given->is_string()) {
        // The date is normalised before the comparison, so another accepted spelling of the same
        // day passes. Text that is no date is refused.
        auto date = rules::normalize_date(given->get<std::string>());
        if (!date || *date != holdout_start)
            return Refusal{fmt::format("plan.holdoutStart comes from the mission ({}) and can't be changed (omit it).",
                                       holdout_start)};
    }
    // Set whether or not the plan gave them, so the stored plan, the variant digests and the
    // engine work from the same mode and holdout start.
    plan["mode"] = std::string(mode);
    plan["holdoutStart"] = holdout_start;
    return plan;
}

// What the answer of a finished run tells the engineer to do next: a validation's main run that charges costs
// goes on to its cost stress, the stress run back to its main run's report.
std::string next_step_note(store::Backtest const& row, PreparedBacktest const& prepared) {
    auto read = fmt::format("Read the full results with lab_backtest_get {}", row.id);
    // Tested first, because a stress run is in validation mode as well and would otherwise be told
    // to run a stress of its own.
    if (row.stress_of)
        return fmt::format("{}. It is the cost stress of {}: hand {} to the auditors with lab_backtest_report and "
                           "cite {} in the report.",
                           read, *row.stress_of, *row.stress_of, row.id);
    // A run without valid results gets no call for a stress run, as backtest_report would refuse
    // to report it.
    if (row.mode == store::BacktestMode::Validation && row.has_results && scaled_cost_bps(prepared.spec) > 0)
        return fmt::format("{}. Next run its cost stress, the same version and plan at higher costs: {} — then hand "
                           "{} to the auditors with lab_backtest_report and cite the stress run in the report.",
                           read, stress_run_call(row.strategy_version_id, prepared.plan), row.id);
    return fmt::format("{}; hand the main run to the auditors with lab_backtest_report.", read);
}

}  // namespace

// The limit both on starting a run and on asking for a stress run: prepare_backtest_run refuses
// with this text, while the report tool stops insisting on a stress run once it returns one.
std::optional<std::string> run_limit_refusal(std::vector<store::BacktestDetail> const& runs, store::BacktestMode mode) {
    auto finished = finished_runs(runs);
    auto failed = count_failed_runs(runs);
    std::size_t allowed = mode == store::BacktestMode::Validation ? validation_runs : single_runs;
    if (finished.size() >= allowed)
        return fmt::format("This {} task already has {} finished run(s) ({}) — the most it may run. Never re-run to "
                           "improve a result; report what you have.",
                           store::mode_text(mode), finished.size(), fmt::join(run_ids(finished), ", "));
    // One failure beyond the allowance is forgiven no matter when it happened. With an allowance
    // of 1, one failed run gives 0 + 1 = 1 and may be retried, but two give 2 and are refused.
    // With an allowance of 2, one finished and one failed run still leave room for another.
    if (failed + finished.size() > allowed)
        return fmt::format("This task already used its retry ({} failed run(s)); report the engine error instead of "
                           "trying again.",
                           failed);
    return std::nullopt;
}

// Writes out the complete tool call for the cost stress of a main run, so the engineer can repeat
// it as it stands. The rest of the main plan is kept, since a stress run may differ in its costs
// alone.
std::string stress_run_call(std::string const& version_id, json const& main_plan) {
    auto plan = main_plan.is_object() ? main_plan : json::object();
    // The lab sets these two itself.
    plan.erase("mode");
    plan.erase("holdoutStart");
    // The member access below needs an object; a missing or malformed `costs` is replaced by an
    // empty one.
    if (!plan.contains("costs") || !plan["costs"].is_object()) plan["costs"] = json::object();
    // At least twice the main run's multiplier: a main run at ×3 gets ×6 or more. That keeps the
    // call above both bounds which prepare_backtest_run sets for the second run.
    plan["costs"]["multiplier"] = std::max(stress_cost_multiplier, 2 * cost_multiplier(main_plan));
    return fmt::format("lab_backtest_run {}", json{{"strategyVersionId", version_id}, {"plan", std::move(plan)}}.dump());
}

// Checks whether the task may run this version now, completes the plan and inserts the backtest
// row. The insert is the last step that can fail, so a refusal leaves no row behind. The result
// holds what the job needs later: the row, the spec, the completed plan and the trials so far.
Checked<PreparedBacktest> prepare_backtest_run(store::LabStore& store, AgentBrief const& caller,
                                               std::optional<std::string> const& session_id,
                                               std::optional<store::LabTask> const& task,
                                               std::string const& version_id, json plan) {
    if (caller.id != head_backtest_id)
        return Refusal{"Only the Head Backtest Engineer runs backtests."};
    if (!task)
        return Refusal{"This run is not bound to a task, so this tool can't be used."};
    if (auto refused = require_task_kind(*task, {store::TaskKind::Backtest}, "lab_backtest_run"))
        return Refusal{*refused};
    // The stored request decides mode and version; the caller's version id can only confirm it.
    auto request = load_request(store, task->id);
    if (!request)
        return std::move(request).release_error();
    if (version_id != request->strategy_version_id)
        return Refusal{fmt::format("Your backtest task is for {}, not {}.", request->strategy_version_id, version_id)};
    auto version = as_checked(store::get_strategy_version(store, version_id));
    if (!version)
        return std::move(version).release_error();
    // Without a mission and its frozen holdout start there is no date to keep the run away from,
    // so each of these gaps ends in a refusal.
    auto mission = store::session_mission(store, session_id);
    if (mission.error)
        return Refusal{*mission.error};
    if (!mission.mission)
        return Refusal{"This run has no session mission, so the holdout can't be protected; no backtest runs."};
    if (!mission.mission->holdout_start)
        return Refusal{"The mission's holdout start isn't frozen yet (it is frozen at the first successful price "
                       "sync). Sync prices first: no backtest runs without holdout protection."};
    auto const& holdout_start = *mission.mission->holdout_start;
    auto mode = store::mode_text(request->mode);
    auto completed = complete_plan(std::move(plan), mode, holdout_start);
    if (!completed)
        return std::move(completed).release_error();

    // One list serves the running check, the run limit and the search for the main run below.
    auto runs = as_checked(store::backtest_details_for_task(store, task->id));
    if (!runs)
        return std::move(runs).release_error();
    // One run at a time per task. A row that stayed queued or running after its job ended would
    // stop the task here, which is why the failure paths below mark it failed.
    for (auto const& run : *runs)
        if (run.backtest.status == store::BacktestStatus::Queued || run.backtest.status == store::BacktestStatus::Running)
            return Refusal{fmt::format("{} of this task is still running; wait for it (lab_backtest_get).",
                                       run.backtest.id)};
    if (auto refused = run_limit_refusal(*runs, request->mode))
        return Refusal{*refused};
    auto finished = finished_runs(*runs);

    auto objective = request->objective;
    // With one finished validation run, the next can only be its cost stress. Failed runs do not
    // count, so the retry of a failed main run is still a main run.
    if (request->mode == store::BacktestMode::Validation && finished.size() == 1) {
        auto x = cost_multiplier(*completed);
        auto first = cost_multiplier(finished.front().plan);
        auto const& first_id = finished.front().backtest.id;
        // Both bounds are needed: if the first run was planned at ×4, a second at ×4 may reach the
        // fixed minimum and still test nothing harder.
        if (!(x >= stress_cost_multiplier && x > first))
            return Refusal{fmt::format("The second validation run is the cost stress of {}: the same version and plan "
                                       "with costs.multiplier {:.1f} (or more).",
                                       first_id, stress_cost_multiplier)};
        // Refused even though the multiplier fits, because any multiple of 0 is 0 and the run
        // would repeat the main one.
        if (!(scaled_cost_bps(version->spec) > 0))
            return Refusal{fmt::format("{} charges no commission or slippage (costs.commissionBps and "
                                       "costs.slippageBps are 0), so costs ×{} would change nothing: no cost stress "
                                       "is run. Report {} without one.",
                                       version_id, x, first_id)};
        // The stored objective says that this is a stress run and of which run, followed by the
        // request's own text.
        objective = fmt::format("Cost stress (costs ×{}) of {} — an unaudited robustness run. Request: {}", x, first_id,
                                request->objective);
    }
    // The same rule is applied when the backtest is requested. It is checked again here because a
    // holdout run may have been made between the request and this call.
    if (request->mode == store::BacktestMode::FinalHoldout) {
        auto earlier = as_checked(store::list_backtests_for_version(store, version_id));
        if (!earlier)
            return std::move(earlier).release_error();
        for (auto const& run : *earlier)
            if (run.mode == store::BacktestMode::FinalHoldout && run.status != store::BacktestStatus::Failed)
                return Refusal{fmt::format("{} was already evaluated on the holdout ({}); exactly one final holdout "
                                           "run per version.",
                                           version_id, run.id)};
    }
    // The mission's id is the trial family, so runs on different strategy versions under one
    // mission add to the same count.
    auto const& family = mission.mission->id;
    // This run's own trial is written when its results are ingested, so the numbers read here are
    // those from before it.
    auto stats = as_checked(store::trial_family_stats(store, family));
    if (!stats)
        return std::move(stats).release_error();

    PreparedBacktest prepared;
    // The completed plan is used, not the one given, because mode and holdout start are part of
    // each variant's digest. The result is empty for a grid that is too large to name.
    prepared.variants = plan_variant_keys(version->spec, *completed);
    prepared.trials = std::move(stats).release_value();
    prepared.family = family;
    prepared.spec = version->spec;
    prepared.variant_count = plan_variant_count(*completed);
    store::NewBacktest row;
    row.strategy_version_id = version_id;
    row.session_id = session_id;
    row.task_id = task->id;
    row.mode = request->mode;
    row.plan = *completed;
    row.objective = std::move(objective);
    row.costs = plan_costs(*completed);
    // The row is stored before the engine is asked, so the run has an id to send along and other
    // calls can see that it is under way.
    auto inserted = as_checked(store::insert_backtest(store, std::move(row)));
    if (!inserted)
        return std::move(inserted).release_error();
    prepared.backtest = std::move(inserted).release_value();
    // The plan is moved last, after the variant keys, the count, the row and its costs have been
    // taken from it.
    prepared.plan = std::move(completed).release_value();
    return prepared;
}

// Stores the engine's reply on the backtest and enters the run in the trial ledger. Malformed
// parts of the reply become warnings and the run still counts as done; what makes this fail is the
// store. The error is returned as text for the caller to mark the run with.
Result<store::Backtest, std::string> ingest_backtest_results(store::LabStore& store, PreparedBacktest const& prepared,
                                                            std::optional<std::string> const& session_id,
                                                            json const& reply,
                                                            Result<results::BacktestResults> const& results) {
    std::optional<store::MetricSet> headline;
    if (auto given = rules::present_member(reply, "headline"); given && !given->is_null())
        if (auto read = store::parse_metric_set(given->dump()); read) headline = *read;
    auto warnings = text_list(rules::present_member(reply, "warnings"));
    if (!headline) warnings.push_back("The engine's headline did not match the MetricSet contract; see results.json.");
    std::optional<double> sharpe;
    // A ratio that is not finite is treated as absent, so it reaches neither the row nor the
    // ledger.
    if (auto given = rules::present_member(reply, "trialSharpe"); given && given->is_number() && std::isfinite(given->get<double>()))
        sharpe = given->get<double>();
    if (!results) warnings.push_back(fmt::format("results.json: {}", results.error().text()));
    auto shown = shown_variants(rules::present_member(reply, "variants"));
    // A reply without `variants` is accepted in silence; a list that is there but unusable earns a
    // warning.
    if (!shown && rules::present_member(reply, "variants"))
        warnings.push_back("The engine's variants did not match their contract; the ledger counts the plan's instead.");

    store::BacktestPatch patch;
    // Done means that the engine finished. Whether the results file can be used is told apart by
    // has_results, which the report tool tests on its own.
    patch.status = store::BacktestStatus::Done;
    patch.headline = headline;
    patch.warnings = warnings;
    patch.trial_sharpe = sharpe;
    patch.data_versions = text_map(rules::present_member(reply, "dataVersions"));
    // A null `segments` is kept as the text null; only a missing key stores NULL.
    auto segments = segments_of(reply);
    // The outer optional says that the field is to be written, the inner one whether there is a
    // value: an empty inner one writes NULL.
    if (segments)
        patch.segments.emplace(std::in_place, *segments);
    else
        patch.segments.emplace();
    auto text = [&](char const* name) {
        auto value = rules::present_member(reply, name);
        return value && value->is_string() ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
    };
    patch.code_version = text("codeVersion");
    patch.artifact_dir = text("artifactDir");
    // Without valid results the period is cleared and the patch names no costs. With them the
    // engine's cost model takes the place of the costs copied from the plan.
    if (results) {
        patch.period = store::Period{results->period.start, results->period.end};
        patch.costs = results->cost_model;
    } else {
        patch.period = store::Period{};
    }
    patch.has_results = results.has_value();
    patch.finished_at = std::optional<std::string>(store.now_text());

    auto const& id = prepared.backtest.id;
    // The finished status and the trial belong together: a run shown as done but missing from the
    // ledger would make later runs count too few trials. An error in any step leaves the lambda
    // through TRY.
    auto written = store::atomic(store.db(), [&]() -> store::StoreResult<store::Backtest> {
        auto updated = TRY(store::update_backtest(store, id, patch));
        store::NewTrial trial;
        trial.family = prepared.family;
        trial.source_kind = "backtest";
        trial.source_id = id;
        trial.n_variants = static_cast<std::int64_t>(prepared.variant_count);
        // The plan's identities are the default and are empty for a grid too large to name;
        // n_variants still carries the size of the grid.
        trial.variants = prepared.variants;
        // What the engine showed replaces the plan's identities. The three lists run in parallel
        // by index: "a" standing for 3 variants and "b" for 1 give keys a, b and counts 3, 1, with
        // an empty ratio where none was given, so the positions stay aligned.
        if (shown) {
            trial.variants.emplace();
            for (auto const& variant : *shown) {
                trial.variants->push_back(variant.key);
                trial.variant_counts.push_back(variant.count);
                trial.variant_sharpes.push_back(variant.sharpe);
            }
        }
        trial.sharpe = sharpe;
        trial.mission_id = prepared.family;
        trial.session_id = session_id;
        TRY(store::insert_trial(store, std::move(trial)));
        // A cost-stress run that finishes after its main run was judged settles at once.
        if (!TRY(store::settle_cost_stress_runs(store)).empty()) return store::get_backtest(store, id);
        // Nothing was settled, so the row from the update is still current. After a settlement it
        // is read again above, because this copy was taken before it.
        return updated;
    });
    if (!written)
        return written.error().fmt();
    return std::move(written).release_value();
}

// A headline with 40 trades and an expectancy of 0.125 reads "40 trades, expectancy +0.125 R"; the
// sign is always shown. Without a headline the trades read "?" and the expectancy "n/a".
std::string finished_title(store::Backtest const& backtest) {
    auto trades = backtest.headline ? fmt::format("{}", backtest.headline->trades) : std::string("?");
    auto expectancy = backtest.headline && backtest.headline->expectancy_r
                          ? fmt::format("{:+.3f}", *backtest.headline->expectancy_r)
                          : std::string("n/a");
    return fmt::format("{} finished: {} trades, expectancy {} R", backtest.id, trades, expectancy);
}

// Both parameters are taken by value because the job can outlive the tool call that started it:
// once the wait ends, the job runs on in the background. `id` refers into this coroutine's own
// copy.
boost::asio::awaitable<ToolAnswer> run_backtest_job(LabToolCall call, PreparedBacktest prepared) {
    auto const& id = prepared.backtest.id;
    auto refs = backtest_refs(prepared.backtest);
    // The engine adds to `n` the variants it shows whose identities are not among those `tried`.
    json params{{"backtestId", id},
                {"strategyVersionId", prepared.backtest.strategy_version_id},
                {"spec", prepared.spec},
                {"plan", prepared.plan},
                {"trials",
                 {{"family", prepared.family},
                  {"n", prepared.trials.n_trials},
                  {"sharpes", prepared.trials.sharpes},
                  {"tried", prepared.trials.variants}}}};
    // Shared ownership, because the progress callback holds the forwarder for as long as the
    // worker call keeps the callback.
    auto forwarder = std::make_shared<worker::BacktestProgressForwarder>(call, id, refs,
                                                                   worker::worker_state(*call.app)->clock);
    auto asked = worker::call_with_progress(*call.app, worker::methods::backtest_run, std::move(params),
                                            [forwarder](json const& line) { (*forwarder)(line); });
    auto reply = co_await std::move(asked);

    if (!reply) {
        // Engine refusals get their prefix here. The marked text is what is stored, so that
        // count_failed_runs can leave them out of the retry count.
        auto message = run_failure_text(reply.error());
        auto fail = [&] { mark_failed(*call.app, id, message); };
        // The row is marked before the change is announced, so whoever reads it on that notice
        // finds it failed.
        auto failing = on_store_lane(*call.app, fail);
        co_await std::move(failing);
        // The event title is clipped; the row and the refusal returned below keep the full
        // message.
        auto event = events::NewEvent::of("backtest_failed",
                                          fmt::format("{} failed: {}", id, rules::clip_text(message, title_limit)));
        event.level = events::EventLevel::Error;
        event.refs = refs;
        // The outcome of the recording is dropped on purpose: an event that can't be written must
        // not change how the run ends.
        auto recording = record_run_event_on_lane(call, std::move(event));
        (void)co_await std::move(recording);
        events::emit_changed(*call.app, events::ChangeKind::Backtests, id);
        co_return Refusal{fmt::format("{} failed: {}", id, message)};
    }

    // A results file that can't be loaded does not end the job. The error goes into the ingest as
    // it is and becomes a warning on a finished run.
    auto load = [&] { return load_backtest_results(*call.app, id); };
    auto loading = on_store_lane(*call.app, load);
    auto results = co_await std::move(loading);
    auto lab = lab_state(*call.app);
    if (!lab)
        co_return Refusal{lab.error().text()};
    auto ingest = [&](store::LabStore& store) -> Result<store::Backtest, std::string> {
        auto done = ingest_backtest_results(store, prepared, run_session(*call.run), *reply, results);
        // The outcome could not be stored: the run must not stay running, blocking the task's next run.
        if (!done) mark_failed(store, id, done.error());
        return done;
    };
    auto ingesting = with_store(*lab, ingest);
    auto ingested = co_await std::move(ingesting);
    // By now the lambda has tried to mark the run failed, so the change is announced before the
    // refusal goes out.
    if (!ingested) {
        events::emit_changed(*call.app, events::ChangeKind::Backtests, id);
        co_return Refusal{ingested.error()};
    }
    auto const& row = *ingested;

    // Recorded after the ingest, with title and mode taken from the stored row and not from the
    // engine's reply.
    auto event = events::NewEvent::of("backtest_finished", finished_title(row));
    event.level = events::EventLevel::Success;
    event = events::with_detail(std::move(event), json{{"backtestId", id},
                                                       {"mode", store::mode_text(row.mode)},
                                                       {"hasResults", row.has_results}});
    event.refs = refs;
    auto recording = record_run_event_on_lane(call, std::move(event));
    (void)co_await std::move(recording);
    events::emit_changed(*call.app, events::ChangeKind::Backtests, id);
    // The strategy is announced too, since a finished run changes what is shown for its version.
    events::emit_changed(*call.app, events::ChangeKind::Strategies, row.strategy_id);

    json versions = json::object();
    for (auto const& [name, version] : row.data_versions) versions[name] = version;
    auto segments = segments_of(*reply);
    // A missing and a null `segments` both read as null in the answer; the difference is kept in
    // the store alone. `trialsBefore` is the count taken when the run was prepared, without this
    // run.
    json answer{{"backtestId", id},
                {"status", store::status_text(row.status)},
                {"mode", store::mode_text(row.mode)},
                {"period", {{"start", optional_text(row.period.start)}, {"end", optional_text(row.period.end)}}},
                {"headline", row.headline ? row.headline->to_value() : json(nullptr)},
                {"segments", segments ? *segments : json(nullptr)},
                {"warnings", text_list(rules::present_member(*reply, "warnings"))},
                {"dataVersions", std::move(versions)},
                {"codeVersion", optional_text(row.code_version)},
                {"hasResults", row.has_results},
                {"trialsBefore", prepared.trials.n_trials},
                {"note", next_step_note(row, prepared)}};
    co_return LabToolReply{std::move(answer), id, refs};
}

// The tool's entry point: it prepares the run, starts the job and waits for it up to a limit.
// Malformed arguments are refused before the store is used.
boost::asio::awaitable<ToolAnswer> backtest_run(LabToolCall const& call) {
    auto version_id = rules::required_id_arg(call.args, "strategyVersionId", "STV", "a strategy version");
    if (!version_id)
        co_return std::move(version_id).release_error();
    auto plan = rules::optional_object_arg(call.args, "plan");
    if (!plan)
        co_return std::move(plan).release_error();
    auto find_caller = [&call] { return caller_in_lab(call); };
    auto finding = on_store_lane(*call.app, find_caller);
    auto who = co_await std::move(finding);
    if (!who)
        co_return std::move(who).release_error();
    // The checks and the insert happen in one function on the store lane, with no suspension
    // between the test for a running backtest and the row that makes this one visible.
    auto prepare = [&]() -> Checked<PreparedBacktest> {
        auto store = who->lab->store();
        auto task = run_task(*store, *call.run);
        if (!task)
            return std::move(task).release_error();
        return prepare_backtest_run(*store, who->caller, run_session(*call.run), *task, *version_id,
                                    plan->value_or(json::object()));
    };
    auto preparing = on_store_lane(*call.app, prepare);
    auto prepared = co_await std::move(preparing);
    if (!prepared)
        co_return std::move(prepared).release_error();

    // A copy, not a reference: `prepared` is moved into the job below, and the id is still needed
    // after the wait.
    auto const backtest = prepared->backtest;
    auto refs = backtest_refs(backtest);
    auto started = events::NewEvent::of("backtest_started", fmt::format("{} started: {} backtest of {}", backtest.id,
                                                                        store::mode_text(backtest.mode),
                                                                        backtest.strategy_version_id));
    started = events::with_detail(std::move(started), json{{"backtestId", backtest.id},
                                                           {"mode", store::mode_text(backtest.mode)},
                                                           {"trialsBefore", prepared->trials.n_trials}});
    started.refs = refs;
    // The start is recorded before the job begins, so it stands ahead of the job's own finished or
    // failed event.
    auto recording = record_run_event_on_lane(call, std::move(started));
    (void)co_await std::move(recording);
    events::emit_changed(*call.app, events::ChangeKind::Backtests, backtest.id);

    // The wait has three ends: the job's answer, a job still running, and a job that crashed.
    auto waiting = await_job(*call.app, run_backtest_job(call, std::move(prepared).release_value()));
    auto end = co_await std::move(waiting);
    // The answer is passed on as it is, whether a reply or a refusal; the job has already stored
    // the outcome and sent its events.
    if (auto* answer = std::get_if<0>(&end))
        co_return std::move(*answer);
    // The row stays as it is, because the job goes on and writes the outcome itself.
    if (std::holds_alternative<JobRunning>(end))
        co_return LabToolReply{json{{"backtestId", backtest.id},
                                    {"status", "running"},
                                    {"note", fmt::format("Still running after {} minutes; it continues in the "
                                                         "background. Check lab_backtest_get {} later.",
                                                         job_wait_minutes, backtest.id)}},
                               fmt::format("{} running", backtest.id), refs};
    // A crash may have cut the job off before its own failure handling, so the run is marked
    // failed from here. Otherwise the row could stay unfinished and the task could not start
    // another run.
    auto message = crash_text(std::get<JobCrashed>(end));
    auto fail = [&] { mark_failed(*call.app, backtest.id, message); };
    auto failing = on_store_lane(*call.app, fail);
    co_await std::move(failing);
    events::emit_changed(*call.app, events::ChangeKind::Backtests, backtest.id);
    co_return Refusal{fmt::format("{} failed: {}", backtest.id, message)};
}

}  // namespace orvo::lab::tools::work
