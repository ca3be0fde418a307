// VaultState, the vault's one managed state: the contents (open with the public entry list and the
// master key, or locked with the reason shown to the owner), the system-authentication caches and the
// access-log line count. Opening at start-up, status, reset and the change event live here too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"
#include "core/clock.h"
#include "platform/key_store.h"
#include "platform/verifier.h"
#include "vault/file.h"
#include "vault/types.h"

namespace orvo {
class App;
}

namespace orvo::vault {

struct OpenVault {
    std::vector<VaultEntry> entries;
    MasterKey key;
};
struct LockedVault {
    std::string reason;
    bool keyring_locked = false;  // the keyring holding the key is locked; an unlock may open the vault
};
using VaultContents = std::variant<OpenVault, LockedVault>;

struct HelloReading {
    platform::VerifierAvailability availability;
    std::chrono::steady_clock::time_point taken;
};

class VaultState {
public:
    struct Deps {
        std::shared_ptr<platform::KeyStore> keys;
        std::shared_ptr<platform::Verifier> verifier;
        std::shared_ptr<core::Clock> clock;
    };

    VaultState(std::filesystem::path vault_file, std::filesystem::path access_log, VaultContents contents,
               std::uint64_t log_lines, Deps deps);
    VaultState(VaultState const&) = delete;
    VaultState& operator=(VaultState const&) = delete;

    std::filesystem::path const& vault_file() const { return vault_file_; }
    std::filesystem::path const& access_log() const { return access_log_; }
    platform::KeyStore& keys() { return *deps_.keys; }
    platform::Verifier& verifier() { return *deps_.verifier; }
    core::Clock& clock() { return *deps_.clock; }

    // Runs `work` with the contents under the contents lock.
    template <class F>
    auto with_contents(F&& work) {
        std::lock_guard lock(contents_mutex_);
        return work(contents_);
    }
    // Runs `work` with the access-log line count under the access-log lock.
    template <class F>
    auto with_log(F&& work) {
        std::lock_guard lock(log_mutex_);
        return work(log_lines_);
    }

    std::optional<HelloReading> hello_cache();
    void set_hello_cache(HelloReading reading);
    std::optional<std::chrono::steady_clock::time_point> last_verified();
    void set_last_verified(std::chrono::steady_clock::time_point when);
    std::atomic<bool>& check_running() { return check_running_; }
    // Set once damaged lines of the access log were reported, so that they are reported once.
    std::atomic<bool>& log_damage_told() { return log_damage_told_; }
    // The keyring's unlock watch, held as long as the state.
    void set_unlock_watch(platform::KeyStore::Watch watch) { unlock_watch_ = std::move(watch); }

private:
    std::filesystem::path vault_file_;
    std::filesystem::path access_log_;
    Deps deps_;

    std::mutex contents_mutex_;
    VaultContents contents_;
    std::mutex log_mutex_;
    std::uint64_t log_lines_;
    std::mutex hello_mutex_;
    std::optional<HelloReading> hello_cache_;
    std::mutex verified_mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_verified_;
    std::atomic<bool> check_running_{false};
    std::atomic<bool> log_damage_told_{false};
    platform::KeyStore::Watch unlock_watch_;
};

// `VaultStatus`: the answer of vault_status and vault_reset.
struct VaultStatus {
    bool ready = false;
    bool hello_available = false;
    std::uint32_t entry_count = 0;
    // Keys in the order ready, helloAvailable, entryCount, storage.
    std::string serialize() const;
};
inline constexpr std::string_view storage_text = "AES-256-GCM · key in the system keyring";

// Reads vault.bin and the master key; never writes the file. May create the key when there is no file
// content to protect.
VaultContents open(std::filesystem::path const& vault_file, platform::KeyStore& keys);

// A locked vault opened again in place, under the contents lock; true when the keyring is what keeps it
// locked still. `reopen` takes the lock itself.
bool reopen_locked(VaultState& vault, VaultContents& contents);
void reopen(VaultState& vault);

// The start-up step: opens the vault without prompting (a locked keyring leaves it locked and asks the
// owner once, and its unlock opens the vault), counts the access log's lines, registers VaultState and starts the
// background availability check. Platform services come from managed state (`platform::KeyStore`,
// `platform::Verifier`, `core::Clock`) when registered; otherwise the system ones are registered.
void init(App& app);

// The registered state, or not_ready.
Result<std::shared_ptr<VaultState>> state(App& app);

Result<VaultStatus> status(App& app);
Result<VaultStatus> reset(App& app);
// Sends vault://changed with the whole list (a failure is only logged), then tells the change observers. Never
// called under the lock.
void emit_changed(App& app, std::vector<VaultEntry> const& entries);

}  // namespace orvo::vault
