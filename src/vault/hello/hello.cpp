/*
 * Decides whether the owner has to confirm through the system before a secret is shown, and keeps
 * track of whether that is possible. Verifier calls that may block are posted to the runtime's
 * blocking threads, and wait_for brings their answers back into the coroutine. The background
 * check, the status query and the confirmation share one cached availability in VaultState, while
 * a separate time of last success there lets a recent confirmation stand for later requests.
 */
#include "vault/hello/hello.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/events.h"
#include "common/log.h"
#include "core/runtime.h"
#include "vault/access_log.h"
#include "vault/codes.h"
#include "vault/state.h"

namespace orvo::vault::hello {
namespace {

namespace asio = boost::asio;
using platform::VerifierAvailability;
using platform::VerificationResult;

constexpr char const* busy_text =
    "System authentication is busy right now. Finish or close the other prompt and try again.";
constexpr char const* no_agent_text =
    "No authentication agent is running to ask for your password, so the secret stays hidden. Start your "
    "desktop's polkit authentication agent (a desktop session starts one; on a bare window manager run it from "
    "your session's start-up) and try again.";
// Has no closing full stop because it serves both as the access log's reason and as the start of a
// longer error message.
constexpr char const* not_confirmed_reason =
    "System authentication didn't confirm it's you: the password wasn't accepted or the prompt was closed";
constexpr char const* refused_text =
    "This computer's authentication policy doesn't let you confirm it's you here, so the secret stays hidden.";

// Suspends the calling coroutine until `start`'s callback delivers a value, on any thread. `start` is
// taken by reference and callers name it first: GCC 12 destroys some temporaries of a co_await
// expression twice.
template <class T, class Start>
auto wait_for(Start const& start) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
        [](auto handler, Start start) {
            auto executor = asio::get_associated_executor(handler);
            // The completion handler can only be moved, but callers copy the callback into their
            // own lambdas, so the handler is shared. It may be invoked once, so `start` must
            // deliver exactly one value.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            start([shared, executor](T value) {
                // Posting to the handler's executor resumes the coroutine there and not on the
                // blocking thread that delivered the value.
                asio::post(executor, [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); });
            });
        },
        asio::use_awaitable, start);
}

// While the system's authentication dialog is up the window names the entry it is for: the dialog shows
// only the system's own text for our action. `message` null ends it.
void tell_window(App& app, std::string const& entry_id, std::optional<std::string> const& message) {
    constexpr std::string_view event = "vault://verifying";
    nlohmann::ordered_json payload = {{"entryId", entry_id},
                                      {"message", message ? nlohmann::ordered_json(*message) : nullptr}};
    // The notice is only a help to the user, so a failure to send it is logged and the
    // confirmation goes on.
    try {
        app.events().emit_ordered(event, payload);
    } catch (std::exception const& e) {
        log::warn(codes::log_target, "failed to emit {}: {}", event, e.what());
    }
}

}  // namespace

VerifierAvailability check_availability(platform::Verifier& verifier) {
    auto answer = verifier.check_availability();
    if (!answer) {
        log::warn(codes::hello_log_target, "System authentication availability check failed: {}",
                  answer.error().text());
        return VerifierAvailability::Unavailable;
    }
    return *answer;
}

void run_check(std::shared_ptr<VaultState> vault) {
    auto availability = check_availability(vault->verifier());
    // The answer is cached before the flag is cleared. In the other order a newer check could
    // start and finish first, and this older answer would then overwrite it.
    vault->set_hello_cache({availability, vault->clock().now()});
    vault->check_running().store(false);
}

void spawn_check(App& app) {
    auto vault = app.state().try_get<VaultState>();
    if (!vault)
        return;
    // exchange tests and sets the flag in one step, so two callers at the same moment can't both
    // start a check. run_check clears it.
    if (vault->check_running().exchange(true))
        return;
    // The lambda holds a shared pointer, which keeps the vault state alive until the check is
    // done.
    app.runtime().post_blocking([vault] { run_check(vault); });
}

VerifierAvailability cached_availability(App& app, VaultState& vault) {
    auto cached = vault.hello_cache();
    // With nothing cached the caller waits for the verifier; later calls return the cached answer
    // at once.
    if (!cached) {
        auto availability = check_availability(vault.verifier());
        vault.set_hello_cache({availability, vault.clock().now()});
        return availability;
    }
    auto now = vault.clock().now();
    // The age is held at zero if the cached time lies ahead of now. An answer taken at second 10
    // has age 120 at second 130 and is left alone; at 131 the age is 121 and a refresh starts. The
    // old answer is still returned while that runs.
    auto age = now > cached->taken ? now - cached->taken : std::chrono::steady_clock::duration::zero();
    if (age > cache_lifetime)
        spawn_check(app);
    return cached->availability;
}

// The strings are taken by value because the coroutine can outlive the caller's arguments; `app`
// is a reference and must stay alive until it finishes.
asio::awaitable<Result<void>> confirm_with_hello(App& app, std::string entry_id, std::string message) {
    auto found = state(app);
    if (!found)
        co_return found.error();
    auto vault = *found;
    // 59 seconds after a success no dialog appears; at 60 the owner is asked again.
    if (auto last = vault->last_verified(); last && vault->clock().now() - *last < grace_window)
        co_return ok();

    struct Availability {
        VerifierAvailability value = VerifierAvailability::Unavailable;
    };
    // The verifier is asked afresh because the cached answer may be out of date by now. The result
    // goes into the cache as well, so the status query benefits.
    auto query = [&app, vault](auto deliver) {
        app.runtime().post_blocking([vault, deliver] { deliver(Availability{check_availability(vault->verifier())}); });
    };
    auto availability = co_await wait_for<Availability>(query);
    vault->set_hello_cache({availability.value, vault->clock().now()});
    // Without a way to confirm, the secret stays hidden: a machine without system authentication
    // must not hand secrets to whoever sits at it.
    if (availability.value == VerifierAvailability::Unavailable)
        co_return AppError::coded(codes::verification_unavailable,
                                  "System authentication isn't available on this computer, so the secret stays "
                                  "hidden.");
    if (availability.value == VerifierAvailability::Busy)
        co_return AppError::coded(codes::hello_busy, busy_text);

    auto ask = [&app, vault, message](auto deliver) {
        app.runtime().post_blocking([vault, message, deliver] { vault->verifier().request(message, deliver); });
    };
    // The window is told before the dialog can appear and again right after the answer, ahead of
    // the returns below, so refusals end the notice too.
    tell_window(app, entry_id, message);
    auto outcome = co_await wait_for<platform::VerificationOutcome>(ask);
    tell_window(app, entry_id, std::nullopt);
    // An error text takes priority over the result value, and no "denied" record is written for
    // it.
    if (!outcome.error.empty())
        co_return AppError::coded(codes::verification_failed, "System authentication failed: " + outcome.error);
    switch (outcome.result) {
    case VerificationResult::Verified:
        // The time is taken when the answer arrives, so time spent in the dialog doesn't shorten
        // the grace window. No entry id is stored with it, which is why it covers other entries
        // too.
        vault->set_last_verified(vault->clock().now());
        co_return ok();
    case VerificationResult::Cancelled:
        // Only this case and NotConfirmed are logged as "denied", since there the prompt was
        // closed or the password failed. The remaining failures are about the system's state and
        // just return an error.
        log_access(app, entry_id, "user", "denied", "System authentication cancelled");
        co_return AppError::coded(codes::verification_cancelled,
                                  "System authentication was cancelled, so the secret stays hidden.");
    case VerificationResult::NotConfirmed:
        log_access(app, entry_id, "user", "denied", not_confirmed_reason);
        co_return AppError::coded(codes::verification_failed,
                                  std::string(not_confirmed_reason) + ". The secret stays hidden.");
    case VerificationResult::DeviceBusy:
        co_return AppError::coded(codes::hello_busy, busy_text);
    case VerificationResult::NoAgent:
        co_return AppError::coded(codes::verification_unavailable, no_agent_text);
    case VerificationResult::Refused:
        co_return AppError::coded(codes::verification_unavailable, refused_text);
    case VerificationResult::NoAnswer:
        co_return AppError::coded(codes::verification_failed,
                                  "System authentication stopped answering, so the secret stays hidden. Try again.");
    // Verification was available at the check above but gone by the time of the request, so it
    // gets its own message after the switch.
    case VerificationResult::NotAvailable:
        break;
    }
    co_return AppError::coded(codes::verification_failed,
                              "System authentication stopped being available during verification. Try again.");
}

}  // namespace orvo::vault::hello
