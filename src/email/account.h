// An IMAP account as the reader uses it: the checks that turn a vault entry into one, and the provider hint
// added when a server refuses the sign-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/key_store.h"

namespace orvo {
class App;
}

namespace orvo::vault {
struct VaultEntryInput;
}

namespace orvo::email {

struct EmailAccount {
    std::string title;             // the vault entry's title, used in messages
    std::string host;              // trimmed, never empty
    std::string login;             // the name sent with LOGIN, never empty
    std::string address;           // trimmed, may be empty
    platform::SecretText password;  // exactly as stored, never empty
    std::uint16_t port = 993;      // never 0 and never 143
};

// The entry `entry_id` as an account, its password read from the vault with `actor` and `reason` in the
// access log. The entry's AI access rule is not consulted: callers acting for the assistant check it first.
Result<EmailAccount> account_from_entry(App& app, std::string_view entry_id, std::string_view actor,
                                        std::string_view reason);

// The account as typed in the vault's editor, before it is saved. Its password is the typed one, or when none
// is typed the one stored with `entry_id` (the entry being edited), read with `actor` and `reason`.
Result<EmailAccount> account_from_input(App& app, vault::VaultEntryInput input, std::optional<std::string> const& entry_id,
                                        std::string_view actor, std::string_view reason);

// The hint for a refused sign-in, chosen by the provider that the host and address name.
std::string sign_in_hint(EmailAccount const& account);

// "host:port".
std::string host_port(EmailAccount const& account);

}  // namespace orvo::email
