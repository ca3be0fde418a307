// System-authentication availability for the vault: the background check, the cached answer that
// vault_status reports, and the confirmation that reveal and copy await.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "platform/verifier.h"

namespace orvo {
class App;
}

namespace orvo::vault {
class VaultState;
}

namespace orvo::vault::hello {

// A cached answer older than this is refreshed in the background.
inline constexpr auto cache_lifetime = std::chrono::seconds(120);
// One confirmation is good for every entry and both commands for this long.
inline constexpr auto grace_window = std::chrono::seconds(60);

// Starts the background availability check unless one runs; returns at once.
void spawn_check(App& app);
// Blocks until the facility answers; a failure is logged and counts as unavailable.
platform::VerifierAvailability check_availability(platform::Verifier& verifier);
// The body of the check thread.
void run_check(std::shared_ptr<VaultState> vault);
// The availability vault_status reports: checked here when nothing is cached, refreshed in the
// background when the cached answer is too old.
platform::VerifierAvailability cached_availability(App& app, VaultState& vault);

// Asks the owner to confirm (at most once per grace window). Writes the "denied" records itself. While the
// system's dialog is up the window hears "vault://verifying" with the entry and the prompt (whose message
// is null once it is answered), since that dialog shows only the system's own text.
boost::asio::awaitable<Result<void>> confirm_with_hello(App& app, std::string entry_id, std::string message);

}  // namespace orvo::vault::hello
