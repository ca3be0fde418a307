// Remote control's log targets, refusal codes and the sentences that go with them.
#pragma once

namespace orvo::remote {

inline constexpr char const* log_target = "mivor_lib::remote";
inline constexpr char const* store_log_target = "mivor_lib::remote::store";
inline constexpr char const* agent_log_target = "mivor_lib::remote::agent";
inline constexpr char const* discovery_log_target = "mivor_lib::remote::discovery";
inline constexpr char const* client_log_target = "mivor_lib::remote::client";

inline constexpr unsigned protocol_version = 1;

// The service the long-term keys are kept under, as the vault keeps its key.
inline constexpr char const* key_service = "MIVOR";

namespace codes {
inline constexpr char const* not_ready_message = "Remote devices aren't available right now. Restart Orvo and try again.";

inline constexpr char const* version = "version";
inline constexpr char const* version_message = "The two PCs run different Orvo versions. Update Orvo on both.";
inline constexpr char const* not_paired = "not_paired";
inline constexpr char const* auth_failed = "auth_failed";
inline constexpr char const* wrong_agent = "wrong_agent";
inline constexpr char const* wrong_code = "wrong_code";
inline constexpr char const* pairing_closed = "pairing_closed";
inline constexpr char const* pairing_expired = "pairing_expired";
inline constexpr char const* pairing_locked = "pairing_locked";
inline constexpr char const* store_failed = "store_failed";
inline constexpr char const* same_pc = "same_pc";
// The agent turns away the connections of the controller's own address for now (its places are taken, or
// what came from it made it refused for a while); the controller tries again as for a busy PC.
inline constexpr char const* address_busy = "address_busy";
inline constexpr char const* address_busy_message = "Connections from your PC's address are turned away for now.";
// The agent knows the controller but could not read its key: the keyring there is locked (or has not
// answered yet). The pairing itself is intact.
inline constexpr char const* keyring_locked = "keyring_locked";
inline constexpr char const* keyring_locked_message =
    "The keyring on the PC you're connecting to is locked, so Orvo there can't check this pairing. Unlock the "
    "keyring on that PC, then try again.";
}  // namespace codes

}  // namespace orvo::remote
