/*
 * Carries one analysis from its database row to the answer. prepare_analysis_run inserts the
 * experiment first, so its id exists before the worker is asked. await_analysis then starts
 * run_analysis_job and waits for a bounded time; the job calls the worker, reads the reply, writes
 * the outcome together with its trial entry, and announces the change. AnalysisSetup travels
 * through these steps and holds the id, data boundary and trial family they share. Store work goes
 * through the store lane, and a worker error, a failed write or a crashed job marks the row
 * failed.
 */
#include "lab/agents/tools/work/analysis_job.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/log.h"
#include "common/sha256.h"
#include "lab/home/events.h"
#include "lab/home/with_store.h"
#include "lab/agents/tools/guards.h"
#include "lab/agents/tools/work/job_wait.h"
#include "lab/agents/tools/work/strategy_validation.h"
#include "lab/agents/tools/work/work_limits.h"
#include "lab/store/store.h"
#include "lab/research/research.h"

namespace orvo::lab::tools::work {

using nlohmann::json;

namespace {

// Bounds the summary in the answer only; the stored outcome takes the summary uncapped.
constexpr std::size_t analysis_summary_limit = 6000;

// A number as a whole count: rounded, saturated, NaN and anything below 1 giving 0.
std::int64_t whole_count(json const* value) {
    if (!value || !value->is_number()) return 0;
    // Unsigned comes first because is_number_integer is also true for unsigned values, and reading
    // one above the int64 maximum as signed would turn it negative.
    if (value->is_number_unsigned()) {
        auto n = value->get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(n);
    }
    if (value->is_number_integer()) return std::max<std::int64_t>(0, value->get<std::int64_t>());
    auto real = value->get<double>();
    // Cuts where llround would still give 0: 0.4 becomes 0, 0.5 becomes 1 and 2.5 becomes 3.
    // Negative reals and negative infinity end here too.
    if (std::isnan(real) || real < 0.5) return 0;
    // Just below 2^63 (about 9.223e18), beyond which llround has no defined result; positive
    // infinity saturates here as well.
    if (real >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::llround(real));
}

std::optional<std::string> text_member(json const& object, char const* name) {
    auto value = rules::present_member(object, name);
    // A member of another type reads as absent, not as an error.
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

json map_value(std::map<std::string, std::string> const& map) {
    json out = json::object();
    for (auto const& [key, value] : map) out[key] = value;
    return out;
}

Refs experiment_refs(std::string const& id) {
    Refs refs;
    refs.experiment_id = id;
    return refs;
}

// Marks the experiment failed (on the store lane); a write that fails too is only logged.
void mark_failed(store::LabStore& store, std::string const& id, std::string const& text,
                 std::optional<std::int64_t> duration_ms) {
    if (auto failed = store::fail_experiment(store, id, text, duration_ms); !failed)
        log::warn(log_target, "could not mark {} failed: {}", id, failed.error().fmt());
}
// For callers that hold only the App: it looks the store up itself, so it too belongs on the store
// lane. With no lab state there is nothing to write to, and the failure is only logged.
void mark_failed(App& app, std::string const& id, std::string const& text, std::optional<std::int64_t> duration_ms) {
    auto lab = lab_state(app);
    if (!lab) {
        log::warn(log_target, "could not mark {} failed: {}", id, lab.error().text());
        return;
    }
    auto store = (*lab)->store();
    mark_failed(*store, id, text, duration_ms);
}

}  // namespace

Checked<AnalysisSetup> prepare_analysis_run(LabToolCall const& call, std::string kind,
                                            std::optional<std::string> purpose, json params) {
    auto who = caller_in_lab(call);
    if (!who)
        return std::move(who).release_error();
    // The lambda gives all the early returns one exit, so the change notice below goes out only
    // when a row was really inserted.
    auto setup = [&]() -> Checked<AnalysisSetup> {
        auto store = who->lab->store();
        auto task = run_task(*store, *call.run);
        if (!task)
            return std::move(task).release_error();
        auto session = run_session(*call.run);
        auto scope = session_mission_id(*store, session);
        if (!scope)
            return std::move(scope).release_error();
        auto holdout = mission_for_run(*store, session);
        if (!holdout)
            return std::move(holdout).release_error();
        store::NewExperiment row;
        row.kind = std::move(kind);
        row.session_id = session;
        // A run without a task is allowed; the row then has no task id.
        if (*task) row.task_id = (*task)->id;
        row.agent_id = call.run->agent_id;
        row.purpose = std::move(purpose);
        row.params = std::move(params);
        // The row must exist before the worker request is built, because the request carries the
        // experiment id and a seed may be derived from it.
        auto made = as_checked(store::insert_experiment(*store, std::move(row)));
        if (!made)
            return std::move(made).release_error();
        // With a holdout starting 2024-03-01 the last readable day is 2024-02-29. Both dates
        // travel on, and a run without a holdout has neither.
        return AnalysisSetup{std::move(made).release_value(), *holdout, rules::day_before(*holdout), scope->key,
                             scope->mission_id};
    }();
    if (setup)
        events::emit_changed(*call.app, events::ChangeKind::Experiments, setup->experiment.id);
    return setup;
}

// Depends on the id alone, so the same experiment always gets the same seed.
std::uint64_t experiment_seed(std::string_view experiment_id) {
    auto digest = sha256_hex(experiment_id);
    // Sixteen hex digits are eight bytes, exactly what an unsigned 64-bit value holds; a longer
    // prefix could make stoull throw.
    auto seed = std::stoull(digest.substr(0, 16), nullptr, 16);
    // Clearing the top bit keeps the seed within the signed 64-bit range: a digest starting with
    // ffffffffffffffff gives 0x7fffffffffffffff.
    return seed & ~(std::uint64_t{1} << 63);
}

// Reads leniently: a member that is missing or of the wrong type leaves its default, so an odd
// reply still completes the experiment instead of failing it.
AnalysisResult read_analysis_result(json const& result) {
    AnalysisResult out;
    auto trial = rules::present_member(result, "isTrial");
    // Only a JSON true counts; 1 or "true" does not make a trial.
    out.is_trial = trial && trial->is_boolean() && trial->get<bool>();
    out.n_variants = whole_count(rules::present_member(result, "nVariants"));
    // A trial always weighs at least one variant: isTrial true with nVariants missing, -2 or 0.3
    // is stored as 1, while a result that is no trial may keep 0.
    if (out.is_trial && out.n_variants == 0) out.n_variants = 1;
    if (auto summary = rules::present_member(result, "summary"); summary && summary->is_object()) out.summary = *summary;
    out.data_versions = text_map(rules::present_member(result, "dataVersions"));
    out.code_version = text_member(result, "codeVersion");
    if (auto sharpe = rules::present_member(result, "trialSharpe"); sharpe && sharpe->is_number()) out.trial_sharpe = *sharpe;
    out.artifact_dir = text_member(result, "artifactDir");
    out.warnings = text_list(rules::present_member(result, "warnings"));
    // Kept in whatever shape it came; table_previews does the checking.
    if (auto tables = rules::present_member(result, "tables")) out.tables = *tables;
    return out;
}

json table_previews(json const& tables) {
    json out = json::object();
    if (!tables.is_object()) return out;
    for (auto const& [name, rows] : tables.items()) {
        // The defaults stand for a table that is not an array, so its name still shows in the
        // answer, with 0 rows.
        json preview{{"rows", 0}, {"columns", json::array()}, {"first", json::array()}};
        if (rows.is_array()) {
            preview["rows"] = rows.size();
            // Columns come from the first row alone; a key that appears only in later rows is not
            // listed.
            if (!rows.empty() && rows.front().is_object())
                for (auto const& [column, cell] : rows.front().items()) preview["columns"].push_back(column);
            // A table of 500 rows reports 500 and shows rows 0 to 2; one of two rows shows both.
            for (std::size_t i = 0; i < rows.size() && i < 3; ++i) preview["first"].push_back(rows[i]);
        }
        out[name] = std::move(preview);
    }
    return out;
}

namespace {
// A study of one variant names it for the trial ledger: its kind, its parameters and the last day it reads, so
// that running it again tries nothing new. The variants of a study of several are not known: all of them count.
std::optional<std::vector<std::string>> study_variants(AnalysisSetup const& setup, std::int64_t n_variants) {
    if (n_variants != 1) return std::nullopt;
    // The hash is taken over the dumped text. json sorts object keys, so params {"b":2,"a":1} and
    // {"a":1,"b":2} name the same variant, while a later `until` names a new one.
    json identity{{"study", setup.experiment.kind},
                  {"params", setup.experiment.params},
                  {"until", setup.until ? json(*setup.until) : json(nullptr)}};
    return std::vector<std::string>{sha256_hex(identity.dump())};
}
}  // namespace

// The arguments are taken by value because the job can outlive the call that started it:
// await_analysis stops waiting while the job goes on.
boost::asio::awaitable<ToolAnswer> run_analysis_job(LabToolCall call, AnalysisSetup setup, json params,
                                                    worker::Method method) {
    // Refers into `setup`, which lives in the coroutine frame, so `setup` must not be moved from
    // while the job runs.
    auto const& id = setup.experiment.id;
    auto start = std::chrono::steady_clock::now();
    auto asked = worker::call(*call.app, method, std::move(params));
    auto reply = co_await std::move(asked);
    auto duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                           .count();

    // The row is marked failed before the event and the change notice, so whoever reloads on the
    // notice finds the final state. The event title is clipped, while the refusal carries the
    // whole error text.
    if (!reply) {
        auto text = reply.error().text();
        // Captures locals by reference and is kept in a named variable, so that it and they stay
        // alive across the suspension below.
        auto fail = [&] { mark_failed(*call.app, id, text, duration_ms); };
        auto failing = on_store_lane(*call.app, fail);
        co_await std::move(failing);
        auto event = events::NewEvent::of("experiment_failed",
                                          fmt::format("{} failed: {}", id, rules::clip_text(text, title_limit)));
        event.level = events::EventLevel::Warning;
        event.refs = experiment_refs(id);
        auto recording = record_run_event_on_lane(call, std::move(event));
        (void)co_await std::move(recording);
        events::emit_changed(*call.app, events::ChangeKind::Experiments, id);
        co_return Refusal{fmt::format("{} failed: {}", id, text)};
    }

    auto result = read_analysis_result(*reply);
    store::ExperimentOutcome outcome;
    outcome.summary = result.summary;
    outcome.data_versions = result.data_versions;
    outcome.code_version = result.code_version;
    outcome.is_trial = result.is_trial;
    outcome.n_variants = result.n_variants;
    // The outcome takes a plain double; a sharpe that was not a number is null here and stays
    // unset.
    if (result.trial_sharpe.is_number()) outcome.trial_sharpe = result.trial_sharpe.get<double>();
    outcome.artifact_dir = result.artifact_dir;
    outcome.warnings = result.warnings;
    outcome.duration_ms = duration_ms;

    auto lab = lab_state(*call.app);
    if (!lab)
        co_return Refusal{lab.error().text()};
    // Completing the experiment and entering its trial form one transaction: if the trial insert
    // fails, TRY returns the error and the completion does not stand alone. Marking the row failed
    // comes after the transaction has ended, so it is not undone with it.
    auto store_outcome = [&](store::LabStore& store) -> store::StoreResult<store::Experiment> {
        auto written = store::atomic(store.db(), [&]() -> store::StoreResult<store::Experiment> {
            auto done = TRY(store::complete_experiment(store, id, outcome));
            // Decides on the row as stored, so the ledger and the experiment agree on the trial
            // flag and the variant count.
            if (done.is_trial) {
                store::NewTrial trial;
                trial.family = setup.family;
                trial.source_kind = "experiment";
                trial.source_id = id;
                trial.n_variants = done.n_variants;
                // Names the variant when there is exactly one; for 12 variants it is unset and the
                // count alone speaks.
                trial.variants = study_variants(setup, done.n_variants);
                trial.sharpe = outcome.trial_sharpe;
                trial.mission_id = setup.mission_id;
                trial.session_id = run_session(*call.run);
                TRY(store::insert_trial(store, std::move(trial)));
            }
            return done;
        });
        // The result could not be stored: the experiment must not stay running, never citable and in the way.
        if (!written) mark_failed(store, id, written.error().fmt(), duration_ms);
        return written;
    };
    auto storing = with_store(*lab, store_outcome);
    auto stored = co_await std::move(storing);
    // The change notice goes out here too, since the lambda has tried to mark the row failed.
    if (!stored) {
        events::emit_changed(*call.app, events::ChangeKind::Experiments, id);
        co_return Refusal{stored.error().fmt()};
    }
    auto const& row = *stored;

    // The duration is in milliseconds: 12345 reads as 12.3 s.
    auto event = events::NewEvent::of(
        "experiment_finished", fmt::format("{} {} finished ({:.1f} s)", id, row.kind, duration_ms / 1000.0));
    event.level = events::EventLevel::Success;
    event = events::with_detail(std::move(event), json{{"experimentId", id},
                                                       {"kind", row.kind},
                                                       {"isTrial", row.is_trial},
                                                       {"nVariants", row.n_variants}});
    event.refs = experiment_refs(id);
    auto recording = record_run_event_on_lane(call, std::move(event));
    (void)co_await std::move(recording);
    events::emit_changed(*call.app, events::ChangeKind::Experiments, id);

    // Mixes two sources: what was stored comes from `row`, while the tables, warnings and sharpe
    // come from the parsed reply. The tables are not part of the stored outcome, so the note
    // points to the lookup for the full ones.
    json answer{{"experimentId", id},
                {"status", "done"},
                {"kind", row.kind},
                {"summary", row.summary ? rules::cap_output(*row.summary, analysis_summary_limit) : json(nullptr)},
                {"tables", table_previews(result.tables)},
                {"warnings", result.warnings},
                {"isTrial", row.is_trial},
                {"nVariants", row.n_variants},
                {"trialSharpe", result.trial_sharpe},
                {"dataVersions", map_value(row.data_versions)},
                {"codeVersion", row.code_version ? json(*row.code_version) : json(nullptr)},
                {"researchDataUntil", setup.until ? json(*setup.until) : json(nullptr)},
                {"note", fmt::format("Full tables: lab_experiment_get {}. Cite {} as evidence only for what it shows.",
                                     id, id)}};
    co_return LabToolReply{std::move(answer), id, experiment_refs(id)};
}

boost::asio::awaitable<ToolAnswer> await_analysis(LabToolCall call, AnalysisSetup setup, json params,
                                                  worker::Method method) {
    // The id and app are copied before `call` and `setup` are moved into the job; all the branches
    // below still need them.
    auto id = setup.experiment.id;
    auto app = call.app;
    auto waiting = await_job(*app, run_analysis_job(std::move(call), std::move(setup), std::move(params), method));
    auto end = co_await std::move(waiting);
    // A job that ended in time gives its own answer, be it a result or a refusal; its bookkeeping
    // is already done.
    if (auto* answer = std::get_if<0>(&end))
        co_return std::move(*answer);
    // The row is left alone here, because the job is still going and will write the outcome
    // itself.
    if (std::holds_alternative<JobRunning>(end))
        co_return LabToolReply{json{{"experimentId", id},
                                    {"status", "running"},
                                    {"note", fmt::format("Still running after {} minutes; it continues in the "
                                                         "background. Check lab_experiment_get {} later.",
                                                         job_wait_minutes, id)}},
                               fmt::format("{} running", id),
                               {}};
    // A crashed job may have stopped before recording anything, so the failure is written from
    // here. No duration is given, since the start time was local to the job.
    auto message = crash_text(std::get<JobCrashed>(end));
    auto fail = [&] { mark_failed(*app, id, message, std::nullopt); };
    auto failing = on_store_lane(*app, fail);
    co_await std::move(failing);
    events::emit_changed(*app, events::ChangeKind::Experiments, id);
    co_return Refusal{fmt::format("{} failed: {}", id, message)};
}

}  // namespace orvo::lab::tools::work
