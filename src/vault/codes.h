// The vault's error codes and the sentences that go with them.
#pragma once

namespace orvo::vault::codes {

// Holds the fixed strings that vault errors and log messages are built from: short codes passed to
// AppError::coded, sentences for the user, and log targets. A locked vault, for example, is
// answered with its code and the reason stored with the lock.
inline constexpr char const* vault_locked = "vault_locked";
inline constexpr char const* vault_io = "vault_io";
inline constexpr char const* vault_crypto = "vault_crypto";
inline constexpr char const* vault_save_failed = "vault_save_failed";
inline constexpr char const* vault_not_locked = "vault_not_locked";
inline constexpr char const* vault_reset_failed = "vault_reset_failed";
inline constexpr char const* no_secret = "no_secret";
inline constexpr char const* hello_busy = "hello_busy";
inline constexpr char const* verification_cancelled = "verification_cancelled";
inline constexpr char const* verification_failed = "verification_failed";
inline constexpr char const* verification_unavailable = "verification_unavailable";
inline constexpr char const* clipboard_failed = "clipboard_failed";

// Whole sentences meant to be shown as they are, unlike the codes above.
inline constexpr char const* not_ready_text = "The vault is still starting. Try again in a moment.";
inline constexpr char const* not_found_text = "This vault entry doesn't exist anymore.";
inline constexpr char const* changed_outside_text =
    "vault.bin was changed outside Orvo and can't be decrypted anymore. Orvo won't overwrite it; restart Orvo "
    "to see the vault's state.";

// Passed as the first argument of log::warn, so filters on the target depend on this exact
// spelling.
inline constexpr char const* log_target = "mivor_lib::vault";
inline constexpr char const* hello_log_target = "mivor_lib::vault::hello::imp";

}  // namespace orvo::vault::codes
