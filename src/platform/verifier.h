// Confirming that the owner is at the machine before a secret is shown: system authentication
// (polkit on Linux). Both calls may block until the facility answers; a request reports through a callback.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace orvo::platform {

enum class VerifierAvailability { Available, Busy, Unavailable };

// NotConfirmed: the owner was asked and the facility didn't confirm them, without saying why (a wrong password, or
// a prompt closed without being dismissed); NoAgent: nothing could ask the owner (no authentication agent runs);
// Refused: the system's policy says no without asking; NoAnswer: the facility stopped answering during the request.
enum class VerificationResult { Verified, Cancelled, NotConfirmed, DeviceBusy, NotAvailable, NoAgent, Refused, NoAnswer };

struct VerificationOutcome {
    VerificationResult result = VerificationResult::NotAvailable;
    // Set when the request could not be made or did not complete; `result` is then meaningless.
    std::string error;
};

class Verifier {
public:
    virtual ~Verifier() = default;
    // Blocks until the facility answers; an error is the facility's description.
    virtual Result<VerifierAvailability> check_availability() = 0;
    // Asks the owner to confirm `message` (polkit shows its action's own text instead, so the caller's window
    // names it); `done` runs exactly once, on any thread, possibly before this returns.
    virtual void request(std::string message, std::function<void(VerificationOutcome)> done) = 0;
};

// polkit re-authentication of the session's user for the action "app.orvo.desktop.vault.reveal".
std::shared_ptr<Verifier> make_polkit_verifier();

}  // namespace orvo::platform
