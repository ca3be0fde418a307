// The error codes of the Claude connection.
#pragma once

namespace orvo::claude::codes {

inline constexpr char const* no_api_key = "no_api_key";              // API mode without a usable stored key
inline constexpr char const* no_cloud_account = "no_cloud_account";  // credits mode before the cloud account exists
inline constexpr char const* not_connected = "not_connected";        // Claude Code cannot be used in the stored mode
inline constexpr char const* cli_failed = "cli_failed";              // Claude Code could not be started or waited for
inline constexpr char const* cli_timeout = "cli_timeout";            // a one-shot run passed its time limit
inline constexpr char const* cli_cancelled = "cli_cancelled";        // a one-shot run stopped by its cancel signal
inline constexpr char const* invalid_key = "invalid_key";            // an empty or malformed key, or one refused (401)
inline constexpr char const* key_forbidden = "key_forbidden";        // the key may not use the Claude API (403)
inline constexpr char const* anthropic_unavailable = "anthropic_unavailable";  // the key check got a 5xx
inline constexpr char const* key_check_failed = "key_check_failed";  // any other answer to the key check
inline constexpr char const* network = "network";                    // no answer to the key check
inline constexpr char const* install_failed = "install_failed";
inline constexpr char const* not_installed = "not_installed";
inline constexpr char const* logout_failed = "logout_failed";

}  // namespace orvo::claude::codes
