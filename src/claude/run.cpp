/*
 * Runs Claude Code once through the process layer and waits for its end, and separately turns
 * error text into a sentence fit to show. `run_cli` wraps `run_cli_blocking` in a job for the
 * blocking pool, so the limits and error codes are the same on both paths. A run that ends with a
 * non-zero exit comes back as an ordinary `CliOutput`; callers have to look at `code` themselves.
 * `explain_failure` shares no state with the runs and works on text alone.
 */
#include "claude/run.h"

#include <fmt/format.h>

#include "claude/detail/blocking.h"
#include "common/unicode.h"
#include "claude/protocol.h"
#include "platform/process.h"

namespace orvo::claude {

Result<CliOutput> run_cli_blocking(CliRequest request) {
    process::RunSpec spec;
    // Copied while the other members are moved, because the start failure below still prints the
    // program's path.
    spec.spawn.program = request.program;
    spec.spawn.args = std::move(request.args);
    spec.spawn.env = std::move(request.env);
    spec.spawn.workdir = std::move(request.workdir);
    spec.input = std::move(request.input);
    spec.time_limit = request.time_limit;
    spec.cancel = std::move(request.cancel);
    auto ran = process::run(std::move(spec));
    if (!ran) {
        auto const& error = ran.error();
        if (error.is(process::codes::spawn_failed))
            return AppError::coded(codes::cli_failed,
                                   fmt::format("Could not start Claude Code ({}): {}", request.program.string(), error.text()));
        if (error.is(process::codes::timed_out)) {
            // The cast drops fractions: a limit of 20000 ms reads "20 seconds", one of 1500 ms
            // reads "1 seconds".
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(request.time_limit).count();
            return AppError::coded(codes::cli_timeout, fmt::format("Claude Code did not answer within {} seconds.", seconds));
        }
        if (error.is(process::codes::cancelled))
            return AppError::coded(codes::cli_cancelled, "Claude Code was stopped before it answered.");
        return AppError::coded(codes::cli_failed, fmt::format("Claude Code failed to run: {}", error.text()));
    }
    return CliOutput{unicode::to_utf8_lossy(ran->stdout_bytes), unicode::to_utf8_lossy(ran->stderr_bytes), ran->status.code};
}

boost::asio::awaitable<Result<CliOutput>> run_cli(App& app, CliRequest request) {
    // `mutable` lets the request be moved out of the closure, so the job can be run once and no
    // more.
    auto work = [request = std::move(request)]() mutable { return run_cli_blocking(std::move(request)); };
    auto work_task = detail::on_blocking_pool(app, std::move(work));
    co_return co_await std::move(work_task);
}

std::string explain_failure(std::string_view text, std::optional<std::string_view> code) {
    // `t` keeps the original case for display; `l` is the lowered copy that is searched, so the
    // phrases below must be written in lower case.
    auto t = std::string(unicode::trim_view(text));
    auto l = unicode::lower(t);
    auto contains = [&](std::initializer_list<std::string_view> words) {
        for (auto w : words)
            if (l.find(w) != std::string::npos) return true;
        return false;
    };
    auto code_is = [&](std::string_view c) { return code && *code == c; };

    // The first match wins, so the order is part of the behaviour: "usage limit reached" with the
    // code "rate_limit" gets this answer about the plan, not the later one about waiting a moment.
    if (contains({"session limit", "weekly limit", "opus limit", "sonnet limit", "fable limit", "usage limit",
                  "hit your limit"}))
        return fmt::format("You've reached your Claude plan's usage limit ({}). It resets automatically — or switch "
                           "to an API key in Settings → Claude.",
                           t);
    if (contains({"not logged in", "please run /login"}))
        return "Claude Code is not signed in — open Settings → Claude and click Sign in.";
    // Both groups must match: "OAuth token revoked" does, while a text that says "expired" without
    // "oauth" goes on to the later tests.
    if (contains({"oauth"}) && contains({"expired", "revoked"}))
        return "Your Claude sign-in has expired — sign in again in Settings → Claude.";
    if (contains({"invalid api key", "invalid x-api-key"}))
        return "Anthropic rejected the API key — update it in Settings → Claude.";
    if (contains({"credit balance"}) || code_is("billing_error"))
        return "Your Anthropic account has no remaining credit — top it up in the Anthropic Console or switch to "
               "your subscription.";
    if (contains({"overloaded"}) || code_is("overloaded"))
        return "Claude is overloaded right now — please try again in a moment.";
    if (contains({"rate limit"}) || code_is("rate_limit"))
        return "Claude is rate-limiting requests right now — wait a moment and try again.";
    if (contains({"prompt is too long", "prompt_too_long", "context window"}))
        return "This conversation has grown too long for the model — start a new conversation.";
    if (contains({"issue with the selected model"}) || code_is("model_not_found"))
        return "The selected model isn't available on your account — pick another model in Settings → Claude.";
    // Text that matched nothing is shown as it came, trimmed and clipped at 600; blank text gets
    // the fixed sentence below.
    if (!t.empty()) return unicode::clip(t, 600);
    return "Claude Code reported an error without details.";
}

}  // namespace orvo::claude
