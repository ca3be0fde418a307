/*
 * Sorts a failed turn into a FailureKind and draws from its result the facts that the sorting
 * needs. failed_result decides whether there is a failure at all, failure_info takes out status,
 * text and terminal reason, and classify_failure weighs these together with an optional error
 * code. A lost conversation has no kind of its own, so is_missing_conversation tests for it
 * separately. The event builder shares no state with the rest.
 */
#include "lab/agents/runner/failure.h"

#include <initializer_list>

#include "common/unicode.h"

namespace orvo::lab::runner {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (auto word : words)
        if (text.find(word) != std::string_view::npos)
            return true;
    return false;
}

}  // namespace

std::optional<claude::protocol::Result> failed_result(std::optional<claude::protocol::Result> const& result) {
    if (!result || !result->is_error)
        return std::nullopt;
    // A turn that was aborted has its error flag ignored: "aborted_x" gives none here, while an
    // error without a terminal reason still counts.
    if (result->terminal_reason && result->terminal_reason->starts_with("aborted"))
        return std::nullopt;
    return result;
}

FailureInfo failure_info(claude::protocol::Result const& result) {
    FailureInfo info;
    if (result.api_error_status)
        info.api_error_status = static_cast<std::int64_t>(*result.api_error_status);
    info.text = claude::protocol::result_error_text(result).value_or("");
    info.terminal_reason = result.terminal_reason;
    return info;
}

bool is_missing_conversation(claude::protocol::Result const& result) {
    constexpr std::string_view marker = "No conversation found";
    for (auto const& error : result.errors)
        if (error.find(marker) != std::string::npos)
            return true;
    return result.result && result.result->find(marker) != std::string::npos;
}

// The first matching group wins, so the order of the tests is part of the result: "Usage limit
// reached, see billing" is RateLimit, not Billing. Text that matches no group, with no telling
// code, status or reason, ends as Other.
FailureKind classify_failure(std::string_view raw_text, std::optional<std::string_view> code,
                             std::optional<std::int64_t> status, std::optional<std::string_view> terminal_reason) {
    // The text is lowercased once, so the phrases below must be written in lower case to match.
    // Codes and reasons are compared exactly as given.
    auto text = unicode::lower(raw_text);
    auto code_is = [&](std::string_view want) { return code && *code == want; };
    auto reason_is = [&](std::string_view want) { return terminal_reason && *terminal_reason == want; };
    // An absent status compares unequal to 429, so it needs no check of its own.
    if (code_is("rate_limit") || status == 429 || reason_is("rapid_refill_breaker") || reason_is("blocking_limit") ||
        contains_any(text, {"usage limit", "session limit", "weekly limit", "opus limit", "sonnet limit",
                            "hit your limit", "rate limit", "rate_limit", "limit reached"}))
        return FailureKind::RateLimit;
    if (code_is("billing_error") || contains_any(text, {"credit balance", "billing"}))
        return FailureKind::Billing;
    if (code_is("authentication_failed") || status == 401 || status == 403 ||
        contains_any(text, {"not logged in", "please run /login", "invalid api key", "invalid x-api-key",
                            "authentication", "oauth token"}))
        return FailureKind::Auth;
    // The last test needs two phrases together: "model x does not exist" matches, while "file does
    // not exist" alone does not.
    if (code_is("model_not_found") ||
        contains_any(text, {"issue with the selected model", "model not found", "model_not_found", "invalid model",
                            "unknown model"}) ||
        (contains_any(text, {"model"}) && contains_any(text, {"not_found", "does not exist"})))
        return FailureKind::ModelUnavailable;
    if (reason_is("prompt_too_long") || contains_any(text, {"prompt is too long", "prompt_too_long"}))
        return FailureKind::PromptTooLong;
    // A status of 529 falls in the range; the phrase "api error: 5" finds the same class of
    // failure when only the text carries the number.
    if (code_is("overloaded") || (status && *status >= 500 && *status <= 599) ||
        contains_any(text, {"overloaded", "internal server error", "api error: 5", "service unavailable"}))
        return FailureKind::Overloaded;
    return FailureKind::Other;
}

events::NewEvent attempt_event(AttemptSpec const& spec, std::string kind, std::string title) {
    auto event = events::NewEvent::of(std::move(kind), std::move(title));
    // A blank id is left out rather than stored as a reference to nothing.
    if (!unicode::trim_view(spec.session_id).empty())
        event.session_id = spec.session_id;
    if (!unicode::trim_view(spec.task.id).empty())
        event.task_id = spec.task.id;
    if (!spec.agent.id.empty())
        event.agent_id = spec.agent.id;
    return event;
}

}  // namespace orvo::lab::runner
