// What other subsystems use of the vault: lookups that return public entries (no secret, no notes), a
// logged read of a secret that names who reads it and why, and one stored API key per service.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/key_store.h"
#include "vault/types.h"

namespace orvo {
class App;
}

namespace orvo::vault {

struct VaultSecret {
    std::optional<platform::SecretText> secret;  // none when the entry has none or it is empty
    std::optional<platform::SecretText> notes;   // as stored; none when empty or only white space
};

// Told the new public list after every saved change of the vault (and after a reset), outside the vault's lock,
// on the thread that made the change; it must not block.
using ChangeObserver = std::function<void(App&, std::vector<VaultEntry> const&)>;
// Adds an observer for the rest of the run; it may be added before the vault starts.
void observe_changes(App& app, ChangeObserver observer);
// Calls every observer with the list (what announcing a change does besides the event).
void notify_observers(App& app, std::vector<VaultEntry> const& entries);

// The entry `find_by_service` answers, looked up in a given list.
std::optional<VaultEntry> service_entry_in(std::vector<VaultEntry> const& entries, std::string_view service);

// Copies of the cached public entries in stored order (not_ready, vault_locked).
Result<std::vector<VaultEntry>> list_entries(App& app);
// The first API-key entry whose service matches (ASCII case ignored), else the first entry of any kind;
// a blank name answers none without consulting the vault.
Result<std::optional<VaultEntry>> find_by_service(App& app, std::string_view service);
// not_found when no entry has the id.
Result<VaultEntry> find_entry(App& app, std::string_view id);
// Decrypts the entry's secret and records the use ("use", the actor and the reason). The caller checks
// the entry's aiAccess first when it acts for the assistant.
Result<VaultSecret> read_secret(App& app, std::string_view id, std::string_view actor, std::string_view reason);
// Stores `key` as the service's API key (replacing the first such entry) and answers its public view.
Result<VaultEntry> save_service_key(App& app, std::string_view service, std::string_view title, std::string_view key);
// Removes every API-key entry of the service; nothing to remove leaves the file untouched.
Result<void> delete_service_keys(App& app, std::string_view service);

}  // namespace orvo::vault
