// System authentication through polkit: the session's own user re-enters the password (auth_self)
// for our action before a vault secret is shown or copied. A request blocks its thread until the
// authentication agent answers, so callers run it on the blocking pool.
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <polkit/polkit.h>

#include "platform/verifier.h"

namespace orvo::platform {
namespace {

constexpr char const* action_id = "app.orvo.desktop.vault.reveal";

template <class T>
struct GObjectFree {
    void operator()(T* p) const noexcept {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectFree<T>>;

std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return text;
}

Result<GPtr<PolkitAuthority>> authority() {
    GError* error = nullptr;
    PolkitAuthority* found = polkit_authority_get_sync(nullptr, &error);
    if (!found)
        return AppError::message(take_error(error));
    return GPtr<PolkitAuthority>(found);
}

class PolkitVerifier final : public Verifier {
public:
    Result<VerifierAvailability> check_availability() override {
        if (prompting_.load())
            return VerifierAvailability::Busy;
        auto found = TRY(authority());
        gchar* owner = polkit_authority_get_owner(found.get());
        if (!owner)
            return VerifierAvailability::Unavailable;
        g_free(owner);
        GError* error = nullptr;
        GList* actions = polkit_authority_enumerate_actions_sync(found.get(), nullptr, &error);
        if (error)
            return AppError::message(take_error(error));
        bool registered = false;
        for (GList* item = actions; item; item = item->next) {
            auto* description = static_cast<PolkitActionDescription*>(item->data);
            if (std::string_view(polkit_action_description_get_action_id(description)) == action_id)
                registered = true;
        }
        g_list_free_full(actions, g_object_unref);
        return registered ? VerifierAvailability::Available : VerifierAvailability::Unavailable;
    }

    void request(std::string message, std::function<void(VerificationOutcome)> done) override {
        if (prompting_.exchange(true)) {
            done({.result = VerificationResult::DeviceBusy});
            return;
        }
        auto outcome = prompt(message);
        prompting_.store(false);
        done(std::move(outcome));
    }

private:
    // One question to polkit for this process; `interactive` lets it ask the authentication agent. `gone` says
    // that polkitd went away or stopped answering on the bus while it was asked.
    struct Answer {
        GPtr<PolkitAuthorizationResult> result;
        bool gone = false;
        std::string error;
    };
    Answer check(PolkitAuthority* found, bool interactive) {
        GPtr<PolkitSubject> subject(polkit_unix_process_new_for_owner(getpid(), 0, getuid()));
        GError* error = nullptr;
        // No details: polkit refuses details from callers that are neither root nor the action's owner, and
        // it would not show our text anyway. The window names the entry while the agent asks.
        GPtr<PolkitAuthorizationResult> result(polkit_authority_check_authorization_sync(
            found, subject.get(), action_id, nullptr,
            interactive ? POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION
                        : POLKIT_CHECK_AUTHORIZATION_FLAGS_NONE,
            nullptr, &error));
        if (result)
            return {.result = std::move(result)};
        bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                    g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
                    g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
        return {.gone = gone, .error = take_error(error)};
    }

    static std::optional<VerificationOutcome> failed(Answer const& answer) {
        if (answer.result)
            return std::nullopt;
        if (answer.gone)
            return VerificationOutcome{.result = VerificationResult::NoAnswer};
        return VerificationOutcome{.error = answer.error};
    }

    // What polkit can tell apart: authorized; a challenge still open after an interactive request, which
    // means no authentication agent took it; dismissed by the agent (the owner cancelled its dialog); and
    // refused without a challenge. The last one comes from the policy when the quiet question before the
    // prompt gets it; after a challenge it is all polkit says for a wrong password as well as for an agent
    // closed without saying it was dismissed (lxpolkit's Cancel, pkttyagent's end of input), so it means only
    // that the owner wasn't confirmed.
    VerificationOutcome prompt(std::string const&) {
        auto found = authority();
        if (!found)
            return {.error = found.error().text()};
        auto quiet = check(found->get(), false);
        if (auto stop = failed(quiet))
            return *stop;
        if (polkit_authorization_result_get_is_authorized(quiet.result.get()))
            return {.result = VerificationResult::Verified};
        if (!polkit_authorization_result_get_is_challenge(quiet.result.get()))
            return {.result = VerificationResult::Refused};
        auto asked = check(found->get(), true);
        if (auto stop = failed(asked))
            return *stop;
        if (polkit_authorization_result_get_is_authorized(asked.result.get()))
            return {.result = VerificationResult::Verified};
        if (polkit_authorization_result_get_dismissed(asked.result.get()))
            return {.result = VerificationResult::Cancelled};
        if (polkit_authorization_result_get_is_challenge(asked.result.get()))
            return {.result = VerificationResult::NoAgent};
        return {.result = VerificationResult::NotConfirmed};
    }

    std::atomic<bool> prompting_{false};
};

}  // namespace

std::shared_ptr<Verifier> make_polkit_verifier() { return std::make_shared<PolkitVerifier>(); }

}  // namespace orvo::platform
