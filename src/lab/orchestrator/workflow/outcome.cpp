/*
 * Settles what follows when an agent attempt ends. on_run_finished stores the outcome on the run
 * row, loads the session with its checkpoint, and hands both to a short-lived Run, whose apply
 * picks one handler by outcome type. The handlers count earlier runs from the stored outcomes, so
 * the run row has to be written before they are called. They then change the task through
 * requeue_task, fail_task, finish_task or a direct patch, and some also put the session into a
 * wait or pause it. Strikes for rate limits and the blocked model live in the session checkpoint,
 * which finish_task and block_on_model read afresh before saving. Probe results arrive separately
 * through on_probe_result and act on the latest active session.
 */
#include "lab/orchestrator/workflow/outcome.h"

#include <algorithm>

#include <fmt/core.h>

#include "common/log.h"
#include "common/time_text.h"
#include "common/unicode.h"
#include "lab/orchestrator/core/checkpoint.h"
#include "lab/orchestrator/session/control.h"
#include "lab/orchestrator/session/session.h"
#include "lab/orchestrator/workflow/workflow.h"
#include "lab/store/cycle_queries.h"
#include "lab/store/kb.h"

namespace orvo::lab::orchestrator::workflow {

using store::SessionStatus;
using store::StoreResult;
using store::TaskStatus;
using store::WaitReason;
namespace outcome = runner::outcome;

namespace {

// Starts of one task that did not get going before it fails.
constexpr std::int64_t start_attempts = 5;
// Overloaded attempts that are waited out before the task fails.
constexpr std::int64_t overload_attempts = 5;

// An event of the task, with its session, task and agent ids.
events::NewEvent task_event(std::string kind, std::string title, std::string_view session_id,
                            store::LabTask const& task, events::EventLevel level) {
    auto event = events::with_level(events::for_session(std::move(kind), std::move(title), session_id), level);
    return events::with_agent(events::with_task(std::move(event), task.id), task.agent_id);
}

// Without a newline, find gives npos and the whole text is kept. A carriage return before the
// newline is dropped too, so "Done\r\nMore" gives "Done".
std::string first_line(std::string_view text) {
    auto line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

std::string wait_text(std::chrono::system_clock::time_point when) { return store::time_text(when); }

// Handles one ended attempt. It is filled by position in on_run_finished, so the order of the
// fields must match that initializer. cx and task are references, so a Run must not outlive the
// call that built it. The row and state are a snapshot taken before any handler ran, and now is
// read once so that waits are measured from one moment.
struct Run {
    CycleContext& cx;
    std::string session_id;
    store::LabTask const& task;
    core::SessionRow row;
    core::SessionState state;
    bool ended = false;
    bool wrapping_up = false;
    std::chrono::system_clock::time_point now;

    // Failing an ordinary task at once: the session is over or winding down without it.
    bool closing() const { return ended || (wrapping_up && task.kind != store::TaskKind::Report); }

    // Allows one more try after a passing failure. The three outcome names share one count, so a
    // timeout followed by a "no_finish" uses up the retry just as two timeouts do.
    StoreResult<void> retry_once(runner::RunOutcome const& result) {
        // The current attempt is normally in this count, because its outcome was stored before
        // apply. The first failure gives n = 1 and a requeue; the second gives n = 2 and the task
        // fails.
        auto n = TRY(count_runs_with_outcome(cx.store, task.id, {"no_finish", "timeout", "failed"}));
        auto description = runner::describe(result);
        // During wrap-up an ordinary task fails here even with n = 1, while a report task still
        // gets its retry. Once the session has ended, both fail.
        if (n >= 2 || closing()) return fail_task(cx, session_id, task, description);
        TRY(requeue_task(cx, task.id, std::nullopt));
        core::record_event(cx, task_event("task_retry", fmt::format("Retrying once: {} — {}", task.title, description),
                                          session_id, task, events::EventLevel::Warning));
        return store::done();
    }

    // An interruption is not counted against the task: it goes back to the queue without a wait,
    // or is cancelled rather than failed when the session is closing.
    StoreResult<void> interrupted(outcome::Interrupted const& o) {
        if (closing()) {
            TRY(store::end_task(cx.store, task.id, TaskStatus::Cancelled, std::nullopt, std::nullopt,
                                fmt::format("Interrupted at the end of the session ({}).", o.reason)));
            core::record_event(cx, task_event("task_cancelled", fmt::format("Stopped at the end of the session: {}", task.title),
                                              session_id, task, events::EventLevel::Info));
            cx.changed(events::ChangeKind::Tasks, task.id);
            return store::done();
        }
        TRY(requeue_task(cx, task.id, std::nullopt));
        core::record_event(cx, task_event("task_interrupted",
                                          fmt::format("Interrupted: {} ({}); it resumes later", task.title, o.reason),
                                          session_id, task, events::EventLevel::Info));
        return store::done();
    }

    // Parks the task and the session until the same moment, so both carry one end time.
    StoreResult<void> rate_limit(outcome::RateLimit const& o) {
        // A strike is added just when the reset time is unknown, since the strike number then sets
        // the length of the wait. It is saved in the checkpoint so that the next attempt, handled
        // by a new Run, continues the count.
        if (!o.resets_at) {
            ++state.rate_limit_strikes;
            TRY(core::save_checkpoint(cx, session_id, {}, state));
        }
        auto until = rate_limit_wait_until(now, o.resets_at, state.rate_limit_strikes);
        TRY(requeue_task(cx, task.id, TaskWait{WaitReason::RateLimit, until}));
        auto detail = o.resets_at ? o.message : fmt::format("{} (reset time unknown; re-checking at {})", o.message, until);
        return session::enter_wait(cx, session_id, WaitReason::RateLimit, until, std::move(detail));
    }

    // The task's own wait ends at the current time, while the session's wait is given no end. What
    // holds the work back is therefore the session, whose wait on_probe_result can end when a
    // probe reports success.
    StoreResult<void> sign_in(outcome::Auth const& o) {
        TRY(requeue_task(cx, task.id, TaskWait{WaitReason::Auth, auth_wait_until(cx.store)}));
        return session::enter_wait(cx, session_id, WaitReason::Auth, std::nullopt, o.message);
    }

    // Blocks the task directly instead of using requeue_task, which can set just Queued or
    // Waiting. The task is patched first, then block_on_model stores the agent, model and task ids
    // in the checkpoint and puts the session into its wait.
    StoreResult<void> model(outcome::ModelUnavailable const& o) {
        store::TaskPatch patch;
        patch.status = TaskStatus::Blocked;
        // The enum value is used as an index, so wait_reason_names must keep the order of
        // WaitReason.
        patch.wait_reason = std::optional<std::string>(std::string(store::wait_reason_names[static_cast<int>(WaitReason::ModelUnavailable)]));
        patch.error = std::optional<std::string>(o.message);
        TRY(store::update_task(cx.store, task.id, patch));
        cx.changed(events::ChangeKind::Tasks, task.id);
        return block_on_model(cx, session_id, {task.agent_id, o.model, task.id},
                              fmt::format("{} Change the model of {} (or the lab model) in the lab settings; the change "
                                          "is logged and the task then continues.",
                                          o.message, task.agent_id));
    }

    // Waits longer after each overloaded attempt of this task, and leaves the session itself
    // running.
    StoreResult<void> back_off(outcome::Overloaded const& o) {
        auto n = TRY(count_runs_with_outcome(cx.store, task.id, {"overloaded"}));
        // The comparison is strict: attempts one to five are waited out and the sixth fails the
        // task.
        if (n > overload_attempts)
            return fail_task(cx, session_id, task, fmt::format("Claude stayed overloaded ({} attempts): {}", n, o.message));
        // The delay doubles with each attempt: n = 1 gives 60 s, n = 2 gives 120 s and n = 5 gives
        // 960 s. Raising n to at least 1 keeps the shift from going negative when no run row holds
        // the outcome, for instance when the attempt had no run id.
        std::int64_t delay = 60LL << (std::max<std::int64_t>(n, 1) - 1);
        auto until = wait_text(now + std::chrono::seconds(delay));
        TRY(requeue_task(cx, task.id, TaskWait{std::nullopt, until}));
        auto event = task_event("task_backoff",
                                fmt::format("{} — Claude is overloaded; retrying with the same model after {}", task.title,
                                            core::human_duration(delay)),
                                session_id, task, events::EventLevel::Warning);
        core::record_event(cx, events::with_detail(std::move(event), {{"until", until}, {"attempt", n}}));
        return store::done();
    }

    // The task is put back in the queue unharmed, because the cause lies in the account setup and
    // not in the task. The same text goes to the session's wait detail, the event and the notice.
    StoreResult<void> billing(outcome::BillingMismatch const& o) {
        TRY(requeue_task(cx, task.id, std::nullopt));
        auto text = fmt::format(
            "Claude Code reported apiKeySource \"{}\" instead of your Claude subscription, so Orvo stopped the run before "
            "anything was billed. Remove the API key Claude Code picked up (or switch Orvo to API mode and confirm "
            "billing), then resume the session.",
            o.api_key_source);
        store::SessionPatch patch;
        patch.wait_reason = std::optional<WaitReason>(WaitReason::Auth);
        patch.wait_detail = std::optional<std::string>(text);
        TRY(store::update_session(cx.store, session_id, patch));
        cx.session_changed(session_id);
        // A session that is wrapping up is not paused, and one already paused is not paused twice.
        // The wait detail, event and notice are still written in both cases.
        if (!wrapping_up && row.session.status != SessionStatus::Paused)
            TRY(session::pause_session(cx, session_id, std::string("billing")));
        core::record_event(cx, task_event("billing_blocked", text, session_id, task, events::EventLevel::Error));
        cx.out.notices.emplace_back("Orvo research paused", text);
        return store::done();
    }

    StoreResult<void> restart(outcome::ResumeFailed const& o) {
        store::TaskPatch patch;
        patch.status = TaskStatus::Queued;
        // Emptying the stored Claude session id makes the next attempt begin without the
        // conversation that could not be resumed.
        patch.claude_session_id = std::optional<std::string>{};
        TRY(store::update_task(cx.store, task.id, patch));
        cx.changed(events::ChangeKind::Tasks, task.id);
        core::record_event(cx, task_event("task_restarted", fmt::format("Restarting {}: {}", task.title, o.message),
                                          session_id, task, events::EventLevel::Warning));
        return store::done();
    }

    // Tries a failed start again after 30 seconds, up to the fixed number of starts.
    StoreResult<void> start_again(outcome::NotStarted const& o) {
        // A start whose run folder was never made left no runs row; it counts as much as a recorded one,
        // or such a task would be tried again every 30 seconds for ever.
        auto n = TRY(count_runs_with_outcome(cx.store, task.id, {"not_started"}));
        // The two counts do not overlap: the first looks at rows stored as "not_started", the
        // second at attempts with no row. With 4 attempts and 2 rows, one of them "not_started", n
        // is 1 + 2 = 3 and the task waits again.
        n += TRY(count_unrecorded_starts(cx.store, task));
        // Unlike the overload limit, this one is inclusive, so the fifth failed start ends the
        // task.
        if (n >= start_attempts)
            return fail_task(cx, session_id, task, fmt::format("Could not start {} times: {}", n, o.message));
        TRY(requeue_task(cx, task.id, TaskWait{std::nullopt, wait_text(now + std::chrono::seconds(30))}));
        log::warn(log_target, "{} could not start: {}", task.id, o.message);
        return store::done();
    }

    // Selects the handler at compile time from the type held in the variant. retry_once gets the
    // whole variant, since runner::describe takes that and not one alternative.
    StoreResult<void> apply(runner::RunOutcome const& result) {
        return std::visit(
            [&](auto const& o) -> StoreResult<void> {
                using T = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<T, outcome::Finished>) return finish_task(cx, session_id, task, o);
                else if constexpr (std::is_same_v<T, outcome::NoFinish> || std::is_same_v<T, outcome::Timeout>)
                    return retry_once(result);
                else if constexpr (std::is_same_v<T, outcome::Failed>)
                    return o.retryable ? retry_once(result) : fail_task(cx, session_id, task, o.message);
                else if constexpr (std::is_same_v<T, outcome::Interrupted>) return interrupted(o);
                else if constexpr (std::is_same_v<T, outcome::RateLimit>) return rate_limit(o);
                else if constexpr (std::is_same_v<T, outcome::Auth>) return sign_in(o);
                else if constexpr (std::is_same_v<T, outcome::ModelUnavailable>) return model(o);
                else if constexpr (std::is_same_v<T, outcome::Overloaded>) return back_off(o);
                else if constexpr (std::is_same_v<T, outcome::BillingMismatch>) return billing(o);
                else if constexpr (std::is_same_v<T, outcome::ResumeFailed>) return restart(o);
                else return start_again(o);
            },
            result);
    }
};

}  // namespace

// Entry point for an ended attempt. A task that no longer exists or has no session is not an
// error; there is just nothing further to settle.
StoreResult<void> on_run_finished(CycleContext& cx, runner::RunFinished const& finished) {
    auto found = TRY(store::find_task(cx.store, finished.task_id));
    if (!found) return store::done();
    auto const& task = *found;
    cx.out.roster_changed = true;
    if (!task.session_id) return store::done();
    auto const& session_id = *task.session_id;
    cx.session_changed(session_id);
    auto name = runner::run_outcome_name(finished.outcome);
    // A refused update is logged and not returned, so the task is still settled when its run row
    // keeps an earlier outcome.
    if (finished.run_id) {
        store::RunPatch patch;
        patch.outcome = std::optional<std::string>(std::string(name));
        if (auto updated = store::update_run(cx.store, *finished.run_id, patch); !updated)
            log::debug(log_target, "run {} keeps its outcome: {}", *finished.run_id, updated.error().fmt());
    }
    // A task that left Running while its attempt was ending keeps its status. Without this check a
    // late result could requeue or close a task that was already cancelled.
    if (task.status != TaskStatus::Running) {
        log::info(log_target, "attempt of {} ended ({}) but the task is {}", task.id, name, store::status_text(task.status));
        return store::done();
    }
    auto row = TRY(store::get_session_full(cx.store, session_id));
    // The checkpoint, status and flags are all taken from row before it is moved into Run below.
    auto state = core::read_checkpoint(row);
    auto status = row.session.status;
    bool ended = status == SessionStatus::Completed || status == SessionStatus::Stopped || status == SessionStatus::Failed;
    bool wrapping_up = state.wrap_up.has_value();
    Run run{cx, session_id, task, std::move(row), std::move(state), ended, wrapping_up, cx.store.now()};
    return run.apply(finished.outcome);
}

// With a wait the task becomes Waiting, otherwise Queued. A wait without a reason, as used after
// an overload or a failed start, parks the task until its end time and stores no reason.
StoreResult<void> requeue_task(CycleContext& cx, std::string_view task_id, std::optional<TaskWait> const& wait) {
    store::TaskPatch patch;
    if (wait) {
        patch.status = TaskStatus::Waiting;
        patch.wait_reason = wait->reason ? std::optional<std::string>(std::string(store::wait_reason_names[static_cast<int>(*wait->reason)]))
                                         : std::optional<std::string>{};
        patch.wait_until = std::optional<std::string>(wait->until);
    } else {
        // Both wait fields are emptied explicitly, so a task that waited earlier does not carry
        // its old reason or end time into the queue.
        patch.status = TaskStatus::Queued;
        patch.wait_reason = std::optional<std::string>{};
        patch.wait_until = std::optional<std::string>{};
    }
    TRY(store::update_task(cx.store, task_id, patch));
    cx.changed(events::ChangeKind::Tasks, std::string(task_id));
    return store::done();
}

// Ends the task before recording the event, so a failed store write returns early and announces
// nothing. The stored error keeps up to 2000 units of the message, the event title up to 200.
StoreResult<void> fail_task(CycleContext& cx, std::string_view session_id, store::LabTask const& task,
                            std::string_view message) {
    TRY(store::end_task(cx.store, task.id, TaskStatus::Failed, std::nullopt, std::string("failed"),
                        unicode::clip(message, 2000)));
    auto event = task_event("task_failed", fmt::format("Failed: {} — {}", task.title, unicode::clip(message, 200)),
                            session_id, task, events::EventLevel::Error);
    core::record_event(cx, events::with_refs(std::move(event), task.refs));
    cx.changed(events::ChangeKind::Tasks, task.id);
    return store::done();
}

// Applies the result the agent reported itself. Even a reported failure or block closes the task
// here without a retry, unlike the failures that go through retry_once.
StoreResult<void> finish_task(CycleContext& cx, std::string_view session_id, store::LabTask const& task,
                              runner::outcome::Finished const& result) {
    // Any outcome text other than "failed" or "blocked" counts as Done.
    auto status = result.outcome == "failed"    ? TaskStatus::Failed
                  : result.outcome == "blocked" ? TaskStatus::Blocked
                                                : TaskStatus::Done;
    store::TaskPatch patch;
    patch.status = status;
    patch.finished_at = std::optional<std::string>(cx.store.now_text());
    patch.summary = std::optional<std::string>(result.summary);
    patch.outcome = std::optional<std::string>(result.outcome);
    // The error is emptied for a finished task, so text from an earlier attempt does not remain.
    // Otherwise it is the clipped first line of the summary, while the summary field keeps the
    // full text.
    patch.error = status == TaskStatus::Done ? std::optional<std::string>{}
                                             : std::optional<std::string>(unicode::clip(first_line(result.summary), 500));
    patch.next_steps = result.next_steps;
    patch.wait_reason = std::optional<std::string>{};
    patch.wait_until = std::optional<std::string>{};
    TRY(store::update_task(cx.store, task.id, patch));

    // The three branches must yield the same tuple type for the conditional to compile, so each
    // holds a literal, a formatted string and a level in that order.
    auto [kind, title, level] =
        status == TaskStatus::Done
            ? std::tuple{"task_finished", fmt::format("Finished: {}", task.title), events::EventLevel::Success}
        : status == TaskStatus::Blocked
            ? std::tuple{"task_blocked", fmt::format("Blocked: {}", task.title), events::EventLevel::Warning}
            : std::tuple{"task_failed", fmt::format("Failed: {}", task.title), events::EventLevel::Error};
    auto event = events::with_refs(task_event(kind, std::move(title), session_id, task, level), task.refs);
    core::record_event(cx, events::with_detail(std::move(event),
                                               {{"outcome", result.outcome},
                                                {"summary", unicode::clip(result.summary, 4000)},
                                                {"nextSteps", result.next_steps ? nlohmann::json(*result.next_steps)
                                                                                : nlohmann::json(nullptr)}}));

    auto summary = unicode::trim(result.summary);
    // Depends on the task kind and a summary that is not blank, not on the status, so a report
    // task that ended as failed or blocked still saves its text.
    if (task.kind == store::TaskKind::Report && !summary.empty()) {
        auto row = TRY(store::get_session_full(cx.store, session_id));
        store::NewKbEntry entry;
        entry.kind = store::KbKind::Report;
        entry.title = fmt::format("Session report — {} ({})", row.session.name, row.session.id);
        entry.body = summary;
        entry.session_id = std::string(session_id);
        entry.task_id = task.id;
        entry.agent_id = "cqro";
        Refs refs;
        refs.task_id = task.id;
        refs.session_id = std::string(session_id);
        entry.refs = refs;
        // The entry is inserted first because the session patch, the event and the change notice
        // below all need its new id.
        auto saved = TRY(store::insert_kb_entry(cx.store, std::move(entry)));
        store::SessionPatch report;
        report.report_id = std::optional<std::string>(saved.id);
        TRY(store::update_session(cx.store, session_id, report));
        cx.session_changed(std::string(session_id));
        Refs kb;
        kb.kb_id = saved.id;
        auto saved_event = events::with_level(
            events::for_session("report_saved", fmt::format("Session report saved ({})", saved.id), session_id),
            events::EventLevel::Success);
        core::record_event(cx, events::with_refs(events::with_agent(events::with_task(std::move(saved_event), task.id), "cqro"), kb));
        cx.changed(events::ChangeKind::Kb, saved.id);
    }

    // Read again rather than passed in, so the save below starts from the current checkpoint.
    auto row = TRY(store::get_session_full(cx.store, session_id));
    auto state = core::read_checkpoint(row);
    // Resetting the strikes makes the next rate limit with an unknown reset start at 300 s again.
    // Nothing is saved when the count is already zero.
    if (state.rate_limit_strikes != 0) {
        state.rate_limit_strikes = 0;
        TRY(core::save_checkpoint(cx, session_id, {}, state));
    }
    cx.changed(events::ChangeKind::Tasks, task.id);
    return store::done();
}

// Runs with no stored outcome are skipped. The names must match the text that
// runner::run_outcome_name gave when the run row was written.
StoreResult<std::int64_t> count_runs_with_outcome(store::LabStore& store, std::string_view task_id,
                                                  std::vector<std::string_view> const& names) {
    auto runs = TRY(store::list_task_runs(store, task_id));
    return static_cast<std::int64_t>(std::count_if(runs.begin(), runs.end(), [&](store::LabRun const& run) {
        return run.outcome && std::find(names.begin(), names.end(), *run.outcome) != names.end();
    }));
}

StoreResult<std::int64_t> count_unrecorded_starts(store::LabStore& store, store::LabTask const& task) {
    auto runs = TRY(store::list_task_runs(store, task.id));
    // Clamped at zero, so a task with more rows than attempts cannot lower the total that
    // start_again adds this to.
    return std::max<std::int64_t>(0, task.attempts - static_cast<std::int64_t>(runs.size()));
}

// Returns the end of the wait as text in the store's time format.
std::string rate_limit_wait_until(std::chrono::system_clock::time_point now,
                                  std::optional<std::chrono::system_clock::time_point> reset, std::uint32_t strike) {
    // A reset 10 seconds ahead or already past becomes 60 seconds from now; one two hours ahead is
    // used as it is. The strike plays no part here.
    if (reset) return wait_text(std::max(*reset, now + std::chrono::seconds(60)));
    // Strikes 0 and 1 give 300 s, 2 gives 600 s, 3 gives 1200 s, and 4 or more stay at 1800 s.
    std::int64_t secs = strike <= 1 ? 300 : strike == 2 ? 600 : strike == 3 ? 1200 : 1800;
    return wait_text(now + std::chrono::seconds(secs));
}

std::string auth_wait_until(store::LabStore& store) { return store.now_text(); }

// Saves the blocked model in the checkpoint before the session enters its wait. The wait has no
// end time, so it does not run out by itself.
StoreResult<void> block_on_model(CycleContext& cx, std::string_view session_id, core::BlockedModel blocked,
                                 std::string detail) {
    auto row = TRY(store::get_session_full(cx.store, session_id));
    auto state = core::read_checkpoint(row);
    state.blocked_model = std::move(blocked);
    TRY(core::save_checkpoint(cx, session_id, {}, state));
    return session::enter_wait(cx, session_id, WaitReason::ModelUnavailable, std::nullopt, std::move(detail));
}

// Without an active session a probe result changes nothing. Success ends the wait with a text
// chosen by the kind of probe; failure can just refresh the shown detail and does not start a
// wait.
StoreResult<void> on_probe_result(CycleContext& cx, ProbeKind kind, bool available,
                                  std::optional<std::string> const& detail) {
    auto active = TRY(store::latest_active_session_id(cx.store));
    if (!active) return store::done();
    if (available) {
        TRY(session::end_wait(cx, *active,
                              kind == ProbeKind::Claude ? "Claude is connected again" : "the research runtime is ready"));
        return store::done();
    }
    if (!detail) return store::done();
    auto row = TRY(store::get_session_full(cx.store, *active));
    // Repeated failures with the same detail stop here, so regular probing does not rewrite the
    // session or signal a change each time.
    if (row.session.status != SessionStatus::Waiting || row.session.wait_detail == detail) return store::done();
    store::SessionPatch patch;
    patch.wait_detail = detail;
    TRY(store::update_session(cx.store, *active, patch));
    cx.session_changed(*active);
    return store::done();
}

}  // namespace orvo::lab::orchestrator::workflow
