/*
 * Reduces what an attempt saw to one RunOutcome and stores that end. classify_outcome checks the
 * inputs in a fixed order of precedence and passes recognised error texts through from_failure,
 * which maps a FailureKind to an outcome. describe, run_status and run_outcome_name then turn the
 * outcome into the texts that record_run_end writes on the run before it adds the usage to the
 * task. finish_early takes the same recording path for attempts that ended before the child ran.
 */
#include "lab/agents/runner/outcome.h"

#include <fmt/format.h>

#include "claude/run.h"
#include "common/log.h"
#include "common/unicode.h"
#include "lab/agents/runner/child.h"
#include "lab/agents/runner/failure.h"
#include "lab/home/state.h"
#include "lab/store/runs.h"

namespace orvo::lab::runner {
namespace {

namespace protocol = claude::protocol;

// Both tables are indexed by the position of the alternative in RunOutcome, so their order must
// follow the variant's. Index 3, for example, gives the status "waiting" and the name
// "rate_limit". A new alternative needs an entry at the same place in each.
constexpr std::string_view status_names[] = {"done",    "failed",  "interrupted", "waiting",
                                             "waiting", "failed",  "failed",      "failed",
                                             "failed",  "failed",  "not_started", "failed"};
constexpr std::string_view outcome_names[] = {"finished",  "no_finish",         "interrupted", "rate_limit",
                                              "auth",      "model_unavailable", "overloaded",  "billing_mismatch",
                                              "timeout",   "resume_failed",     "not_started", "failed"};

// A recognised kind decides alone. Only Other goes on to the checks below the switch, where a lost
// conversation comes before a stop reason and a retryable failure is what remains.
RunOutcome from_failure(FailureKind kind, std::string message, OutcomeInputs const& in) {
    switch (kind) {
    // An error text brings no reset time, so the second field stays empty; the rate limit note of
    // the stream can supply one.
    case FailureKind::RateLimit: return outcome::RateLimit{std::move(message), std::nullopt};
    case FailureKind::Auth:
    case FailureKind::Billing: return outcome::Auth{std::move(message)};
    case FailureKind::ModelUnavailable:
        return outcome::ModelUnavailable{in.model, fmt::format("The model \"{}\" is not available: {}", in.model, message)};
    case FailureKind::Overloaded: return outcome::Overloaded{std::move(message)};
    // False marks the failure as not retryable, which run_outcome_name later shows as
    // "failed_final".
    case FailureKind::PromptTooLong: return outcome::Failed{std::move(message), false};
    case FailureKind::Other: break;
    }
    if (in.stream->result && is_missing_conversation(*in.stream->result))
        return outcome::ResumeFailed{std::move(message)};
    if (in.stop_reason)
        return outcome::Timeout{*in.stop_reason};
    return outcome::Failed{std::move(message), true};
}

store::StoreResult<void> add_usage(store::LabStore& store, std::string const& task_id, RunUsage const& usage,
                            std::uint32_t tool_calls) {
    auto changed = TRY(store::add_task_usage(
        store, task_id, {static_cast<std::int64_t>(tool_calls), usage.cost_usd, usage.input_tokens, usage.output_tokens}));
    auto label = fmt::format("Task {}", task_id);
    // An update that touched no row means that the task does not exist, and is reported as an
    // error rather than passed over.
    if (changed == 0)
        return store::LabStoreError::not_found(label);
    auto task = TRY(store::find_task(store, task_id));
    if (!task)
        return store::LabStoreError::not_found(label);
    return store::done();
}

}  // namespace

std::string describe(RunOutcome const& outcome) {
    // The generic lambda at the end serves the alternatives that have a `message`; the exact ones
    // above win over it. A new alternative without that member does not compile until it gets its
    // own lambda.
    return std::visit(Overload{[](outcome::Finished const& o) { return fmt::format("finished ({})", o.outcome); },
                               [](outcome::NoFinish const&) { return std::string("ended without lab_finish_task"); },
                               [](outcome::Interrupted const& o) { return fmt::format("interrupted: {}", o.reason); },
                               [](outcome::BillingMismatch const& o) {
                                   return fmt::format(
                                       "Claude Code reported apiKeySource \"{}\" instead of the subscription",
                                       o.api_key_source);
                               },
                               [](outcome::Timeout const& o) { return o.reason; },
                               [](auto const& o) { return o.message; }},
                      outcome);
}

std::string_view run_status(RunOutcome const& outcome) { return status_names[outcome.index()]; }

std::string_view run_outcome_name(RunOutcome const& outcome) {
    // This name is not in the table, because it depends on a field and not on the alternative
    // alone. The status stays "failed" in both cases.
    if (auto const* failed = std::get_if<outcome::Failed>(&outcome); failed && !failed->retryable)
        return "failed_final";
    return outcome_names[outcome.index()];
}

// The first input that applies wins. A run that reported its finish and was interrupted afterwards
// is still Finished, but a wrong key source outranks even the finish. `in.stream` must not be
// null.
RunOutcome classify_outcome(OutcomeInputs const& in) {
    StreamState const& s = *in.stream;
    if (s.api_key_mismatch)
        return outcome::BillingMismatch{*s.api_key_mismatch};
    if (in.finish)
        return outcome::Finished{in.finish->summary, in.finish->outcome, in.finish->next_steps};
    if (s.fatal_error)
        return outcome::Failed{*s.fatal_error, true};
    if (in.interrupt_reason)
        return outcome::Interrupted{*in.interrupt_reason};
    // Tested before the error texts, since this note can hold the reset time and they cannot.
    if (s.rate_limit)
        return outcome::RateLimit{s.rate_limit->message, s.rate_limit->resets_at};

    // An assistant error is preferred to the turn's result: it can carry an error code, while the
    // result branch below has none to pass on.
    if (s.last_assistant_error) {
        auto const& error = *s.last_assistant_error;
        std::optional<std::string_view> code;
        if (error.code)
            code = *error.code;
        auto kind = classify_failure(error.text, code, std::nullopt, std::nullopt);
        return from_failure(kind, claude::explain_failure(error.text, code), in);
    }
    if (auto failed = failed_result(s.result)) {
        auto info = failure_info(*failed);
        std::optional<std::string_view> reason;
        if (info.terminal_reason)
            reason = *info.terminal_reason;
        auto kind = classify_failure(info.text, std::nullopt, info.api_error_status, reason);
        std::string message;
        // The message falls back in steps: the error text, then the wording for the terminal
        // reason, then a fixed sentence. The kind was already chosen from the raw facts, so the
        // wording has no effect on it.
        if (!unicode::trim_view(info.text).empty()) {
            message = claude::explain_failure(info.text, std::nullopt);
        } else {
            std::optional<std::string> text;
            if (info.terminal_reason)
                text = protocol::terminal_reason_text(*info.terminal_reason);
            message = text.value_or("Claude Code reported an error.");
        }
        return from_failure(kind, std::move(message), in);
    }

    // Reached when no failure was found, so a stop at a limit also outranks a turn that ended
    // normally.
    if (in.stop_reason)
        return outcome::Timeout{*in.stop_reason};
    // A result that gets this far was either no error or an aborted one; the turn ended, but no
    // finish report came.
    if (s.result)
        return outcome::NoFinish{};
    // Without any result, the last standard-error line is the only remaining clue to why the
    // process ended.
    if (in.last_stderr.find("No conversation found") != std::string::npos)
        return outcome::ResumeFailed{"Claude Code no longer has this task's conversation."};
    auto stderr_text = unicode::trim_view(in.last_stderr);
    if (!stderr_text.empty())
        return outcome::Failed{fmt::format("Claude Code stopped unexpectedly ({}).", stderr_text), true};
    return outcome::Failed{"Claude Code stopped unexpectedly.", true};
}

std::optional<std::string> outcome_error_text(RunOutcome const& outcome) {
    if (std::holds_alternative<outcome::Finished>(outcome))
        return std::nullopt;
    return unicode::clip(describe(outcome), 1000);
}

void record_run_end(App& app, AttemptSpec const& spec, std::optional<std::string> const& run_id,
                    RunOutcome const& outcome, RunUsage const& usage, std::uint32_t tool_calls,
                    Nullable<std::int64_t> exit_code) {
    // Nothing is returned to the caller, so the log is the one place where a failed recording
    // shows.
    auto report = [&](std::string error) {
        log::error(log_target, "could not record the usage of {}: {}", spec.task.id, error);
    };
    auto lab = lab_state(app);
    if (!lab) {
        report(lab.error().text());
        return;
    }
    auto guard = (*lab)->store();
    if (run_id) {
        store::RunPatch patch;
        patch.tool_calls = tool_calls;
        patch.cost_usd = usage.cost_usd;
        patch.input_tokens = usage.input_tokens;
        patch.output_tokens = usage.output_tokens;
        patch.exit_code = exit_code;
        patch.duration_ms = usage.duration_ms;
        patch.status = std::string(run_status(outcome));
        patch.finished_at = std::optional<std::string>(guard->now_text());
        patch.outcome = std::optional<std::string>(std::string(run_outcome_name(outcome)));
        patch.error = Nullable<std::string>(outcome_error_text(outcome));
        auto updated = store::update_run(*guard, *run_id, patch);
        // A failed update ends the recording here, and the task's counters stay as they were.
        if (!updated) {
            report(store::into_app_error(updated.error()).text());
            return;
        }
    }
    // With nothing used, the task is not touched, so a missing task is not reported either.
    if (tool_calls > 0 || usage.cost_usd > 0 || usage.input_tokens > 0 || usage.output_tokens > 0) {
        auto added = add_usage(*guard, spec.task.id, usage, tool_calls);
        if (!added)
            report(store::into_app_error(added.error()).text());
    }
}

AttemptResult finish_early(App& app, AttemptSpec const& spec, std::optional<std::string> const& run_id,
                           RunOutcome outcome) {
    RunUsage usage;
    usage.duration_ms = std::optional<std::int64_t>{};
    record_run_end(app, spec, run_id, outcome, usage, 0, std::optional<std::int64_t>{});
    // The outcome is moved only after record_run_end has read it; the two steps cannot be swapped.
    return {run_id, std::move(outcome)};
}

}  // namespace orvo::lab::runner
