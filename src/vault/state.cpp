/*
 * Opens the vault at start-up and keeps its state, which is either open with the master key and
 * public entries or locked with a reason. The open function decides between the two from the file
 * and the keyring; a locked vault is tried again when the keyring reports an unlock or when status
 * is asked for. Reset replaces a locked vault with an empty one after setting the old key and file
 * aside. Contents change under the contents lock, and changes are announced after it is released.
 */
#include "vault/state.h"

#include <ctime>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "common/log.h"
#include "common/time_text.h"
#include "storage/bounded_read.h"
#include "storage/paths.h"
#include "storage/store_bounds.h"
#include "storage/write_atomic.h"
#include "vault/access_log.h"
#include "vault/codes.h"
#include "vault/hello/hello.h"
#include "vault/services.h"

namespace orvo::vault {
namespace {

std::string reason_unreadable(std::string const& error) {
    return fmt::format("The vault is locked: Orvo couldn't read vault.bin ({}). Nothing was changed.", error);
}
// Used only when the file has content. Without content, a missing key is simply created.
constexpr char const* reason_key_missing =
    "The vault is locked: vault.bin exists, but its master key (\"MIVOR / vault-master-key\") is missing from "
    "the system keyring. This happens when the credential was deleted or the vault was copied from another PC "
    "or user account. Orvo hasn't touched the file. Restore the credential, or reset the vault to start a new "
    "one (the old file is kept as a backup).";
constexpr char const* reason_key_invalid =
    "The vault is locked: the \"MIVOR / vault-master-key\" credential in the system keyring isn't a valid Orvo "
    "key. Orvo hasn't touched vault.bin. Restore the original key, or reset the vault to start a new one (the "
    "old file is kept as a backup).";
std::string reason_store_unavailable(std::string const& error) {
    return fmt::format("The vault is locked: the system keyring isn't available ({}). Orvo hasn't touched the vault "
                       "file.",
                       error);
}
// Goes together with keyring_locked = true: the unlock watch set in init is what makes the vault
// open by itself.
constexpr char const* reason_keyring_locked =
    "The vault is locked: the system keyring is locked. Unlock it when Orvo asks, or in your keyring app, and the "
    "vault opens by itself.";
constexpr char const* reason_wrong_key =
    "The vault is locked: the master key in the system keyring can't decrypt vault.bin (the key was replaced or "
    "the file is damaged). Orvo hasn't touched the file. Restore the original key, or reset the vault to start "
    "a new one (the old file is kept as a backup).";
// Used for a decryption failure other than CannotDecrypt, where the key is not what is blamed.
constexpr char const* reason_unknown_format =
    "The vault is locked: vault.bin was decrypted, but its contents aren't in a format this version of Orvo "
    "understands. Orvo hasn't touched the file.";
std::string reason_cannot_store(std::string const& error) {
    return fmt::format("The vault isn't available: Orvo couldn't store its key in the system keyring ({}).", error);
}

// The lines of the access log, counted in its newest part; a log past that part counts as due for its
// trim, which keeps the newest lines.
std::uint64_t count_line_feeds(std::filesystem::path const& file) {
    // Only line feeds are counted, so a last line without one is left out: "a\nb" counts as 1. A
    // tail that can't be read counts as 0.
    auto tail = storage::read_tail(file, storage::bounds::vault_access_tail);
    if (!tail)
        return 0;
    if (!tail->whole)
        return trim_after_lines;
    return static_cast<std::uint64_t>(std::count(tail->bytes.begin(), tail->bytes.end(), '\n'));
}

}  // namespace

// The caller must hold the contents lock, as the contents are replaced in place. An already open
// vault is left alone and answers false, so repeated unlock reports do no harm to its entries.
bool reopen_locked(VaultState& vault, VaultContents& contents) {
    if (!std::holds_alternative<LockedVault>(contents))
        return false;
    // The result is stored even when the vault stays locked, so the reason follows the present
    // state, for example from a locked keyring to a wrong key.
    contents = open(vault.vault_file(), vault.keys());
    if (std::holds_alternative<OpenVault>(contents))
        log::info(codes::log_target, "the vault is unlocked again");
    auto* locked = std::get_if<LockedVault>(&contents);
    return locked && locked->keyring_locked;
}

// Must not be called from inside with_contents: the mutex isn't recursive, so the thread would
// lock it a second time.
void reopen(VaultState& vault) {
    vault.with_contents([&](VaultContents& contents) { reopen_locked(vault, contents); });
}

VaultState::VaultState(std::filesystem::path vault_file, std::filesystem::path access_log, VaultContents contents,
                       std::uint64_t log_lines, Deps deps)
    : vault_file_(std::move(vault_file)),
      access_log_(std::move(access_log)),
      deps_(std::move(deps)),
      contents_(std::move(contents)),
      log_lines_(log_lines) {}

// The verification caches have mutexes of their own, so reading them doesn't wait for the contents
// lock, which can be held during file and keyring work.
std::optional<HelloReading> VaultState::hello_cache() {
    std::lock_guard lock(hello_mutex_);
    return hello_cache_;
}
void VaultState::set_hello_cache(HelloReading reading) {
    std::lock_guard lock(hello_mutex_);
    hello_cache_ = reading;
}
std::optional<std::chrono::steady_clock::time_point> VaultState::last_verified() {
    std::lock_guard lock(verified_mutex_);
    return last_verified_;
}
void VaultState::set_last_verified(std::chrono::steady_clock::time_point when) {
    std::lock_guard lock(verified_mutex_);
    last_verified_ = when;
}

std::string VaultStatus::serialize() const {
    // An ordered object keeps the insertion order; the plain json type would sort the keys by
    // name.
    nlohmann::ordered_json out;
    out["ready"] = ready;
    out["helloAvailable"] = hello_available;
    out["entryCount"] = entry_count;
    out["storage"] = storage_text;
    return out.dump();
}

// Takes one of two paths. A file with content needs the existing key, and any trouble with that
// key gives a locked vault, since a new key couldn't decrypt the file. A missing or empty file has
// nothing to lose, so a usable key is taken over and otherwise one may be created. It takes no
// lock itself, which lets reopen_locked call it while the contents lock is held.
VaultContents open(std::filesystem::path const& vault_file, platform::KeyStore& keys) {
    // A file past its bound is not read either: the vault stays locked and says why.
    auto bytes = storage::read_bounded(vault_file, storage::bounds::vault);
    // Only a file that doesn't exist may go on to the path that creates a key. Any other read
    // error could hide a real vault, so it locks instead.
    if (!bytes && bytes.error().os_error() != ENOENT)
        return LockedVault{reason_unreadable(bytes.error().text())};
    if (bytes && !bytes->empty()) {
        auto key = read_master_key(keys);
        switch (key.kind) {
        case MasterKeyStatus::Kind::Missing:
            return LockedVault{reason_key_missing};
        case MasterKeyStatus::Kind::Invalid:
            return LockedVault{reason_key_invalid};
        case MasterKeyStatus::Kind::Unavailable:
            return LockedVault{reason_store_unavailable(key.error)};
        case MasterKeyStatus::Kind::Locked:
            // The flag is set for this case alone among the key failures, because unlocking the
            // keyring may be all that is needed.
            return LockedVault{reason_keyring_locked, true};
        case MasterKeyStatus::Kind::Ok:
            break;
        }
        auto decrypted = decrypt_file(key.key, *bytes);
        if (auto* failure = std::get_if<DecryptFailure>(&decrypted))
            return LockedVault{*failure == DecryptFailure::CannotDecrypt ? reason_wrong_key : reason_unknown_format};
        // Only the public view and the key are kept; the decrypted records go away with this
        // scope, which is why reading a secret decrypts the file again.
        return OpenVault{public_entries(std::get<VaultFile>(decrypted).entries), key.key};
    }
    // From here on there is no file content. A missing or invalid key falls through to creation,
    // as nothing stored depends on it.
    auto key = read_master_key(keys);
    if (key.kind == MasterKeyStatus::Kind::Ok)
        return OpenVault{{}, key.key};
    if (key.kind == MasterKeyStatus::Kind::Unavailable)
        return LockedVault{reason_store_unavailable(key.error)};
    // A locked keyring may hold a key already: a new one made now could replace it.
    if (key.kind == MasterKeyStatus::Kind::Locked)
        return LockedVault{reason_keyring_locked, true};
    auto created = create_master_key(keys);
    if (!created)
        return LockedVault{reason_cannot_store(created.error().text())};
    return OpenVault{{}, *created};
}

// The storage paths must be registered before this runs. The remaining order matters too: the
// contents are read first, then the state is built, the unlock watch is set and the state
// registered, and only then is the owner asked to unlock.
void init(App& app) {
    auto paths = app.state().try_get<storage::AppPaths>();
    ORVO_VERIFY(paths);
    auto keys = app.state().try_get<platform::KeyStore>();
    // A key store that is already registered is used as it is, which lets a caller supply its own
    // before start-up; the verifier below works the same way.
    if (!keys) {
        keys = platform::make_libsecret_key_store();
        app.state().manage<platform::KeyStore>(keys);
    }
    auto verifier = app.state().try_get<platform::Verifier>();
    if (!verifier) {
        verifier = platform::make_polkit_verifier();
        app.state().manage<platform::Verifier>(verifier);
    }
    auto clock = core::clock(app);

    auto vault_file = paths->data_dir / "vault.bin";
    auto access_log = paths->data_dir / "vault-access.jsonl";
    // Never prompts: a locked keyring leaves the vault locked, asks the owner once without waiting for the
    // answer, and the vault opens when the keyring reports the unlock.
    auto contents = open(vault_file, *keys);
    // Copied out now because the contents are moved into the state before the flag is needed.
    bool keyring_locked = false;
    if (auto* locked = std::get_if<LockedVault>(&contents)) {
        log::error(codes::log_target, "{}", locked->reason);
        keyring_locked = locked->keyring_locked;
    }
    auto lines = count_line_feeds(access_log);
    auto vault = std::make_shared<VaultState>(vault_file, access_log, std::move(contents), lines,
                                              VaultState::Deps{keys, verifier, clock});
    // The callback holds a weak pointer because the state owns the watch: a shared one would make
    // a cycle that keeps the state alive for good. Setting the watch before ask_unlock also means
    // an immediate unlock isn't missed.
    vault->set_unlock_watch(keys->watch_unlocks([weak = std::weak_ptr(vault)] {
        if (auto held = weak.lock()) reopen(*held);
    }));
    app.state().manage(vault);
    if (keyring_locked)
        keys->ask_unlock();
    hello::spawn_check(app);
}

Result<std::shared_ptr<VaultState>> state(App& app) {
    auto found = app.state().try_get<VaultState>();
    if (!found)
        return AppError::coded(orvo::codes::not_ready, codes::not_ready_text);
    return found;
}

Result<VaultStatus> status(App& app) {
    auto vault = TRY(state(app));
    VaultStatus out;
    // Asking for the status can change the vault: a locked one is tried again first, so the answer
    // describes the contents after that attempt. If it stays locked, ready is false and the count
    // stays 0.
    vault->with_contents([&](VaultContents& contents) {
        // The owner looks again: a vault locked by the keyring asks for it once more.
        if (reopen_locked(*vault, contents))
            vault->keys().ask_unlock();
        if (auto* open_vault = std::get_if<OpenVault>(&contents)) {
            out.ready = true;
            // The count is capped instead of wrapping: 4294967296 entries would be reported as
            // 4294967295, not 0.
            out.entry_count = static_cast<std::uint32_t>(
                std::min<std::size_t>(open_vault->entries.size(), std::numeric_limits<std::uint32_t>::max()));
        }
    });
    // Looked up after the contents lock is released, so that lock isn't held during the
    // availability lookup.
    auto availability = hello::cached_availability(app, *vault);
    // Every reading other than Unavailable counts as available.
    out.hello_available = availability != platform::VerifierAvailability::Unavailable;
    return out;
}

// Works in the order back up the key, move the file aside, create the new key. The contents are
// replaced only at the end, so a failure at any step leaves the vault locked. The lock is held
// throughout, which keeps an unlock report from reopening the vault halfway.
Result<VaultStatus> reset(App& app) {
    auto vault = TRY(state(app));
    auto done = vault->with_contents([&](VaultContents& contents) -> Result<void> {
        if (std::holds_alternative<OpenVault>(contents))
            return AppError::coded(codes::vault_not_locked, "The vault is unlocked, so there's nothing to reset.");
        // One stamp names both the key backup and the moved file, so the two can be matched later.
        auto stamp = time_text::local_stamp(vault->clock().wall());
        auto old_key = read_master_key(vault->keys());
        // Stops before anything is touched, because a key may exist that can't be read now and so
        // can't be backed up. A missing or invalid key doesn't stop the reset: there is no usable
        // key to keep.
        if (old_key.kind == MasterKeyStatus::Kind::Unavailable || old_key.kind == MasterKeyStatus::Kind::Locked)
            return AppError::coded(codes::vault_reset_failed,
                                   "Couldn't back up the old vault key in the system keyring: " +
                                       (old_key.kind == MasterKeyStatus::Kind::Locked ? std::string("it is locked")
                                                                                      : old_key.error));
        if (old_key.kind == MasterKeyStatus::Kind::Ok) {
            auto backup_user = fmt::format("{}-{}", master_key_user, stamp);
            // The backup has to come before create_master_key, or the old key could be lost and
            // the file moved aside could no longer be decrypted.
            if (auto stored = store_key(vault->keys(), backup_user, old_key.key); !stored)
                return AppError::coded(codes::vault_reset_failed,
                                       "Couldn't back up the old vault key in the system keyring: " +
                                           stored.error().text());
        }
        std::error_code ec;
        if (std::filesystem::exists(vault->vault_file(), ec)) {
            // The new name is in the same directory, so the move is a plain rename within one
            // folder and the old content is kept whole.
            auto aside = vault->vault_file().parent_path() / fmt::format("vault.locked-{}.bin", stamp);
            std::filesystem::rename(vault->vault_file(), aside, ec);
            if (ec)
                return AppError::coded(codes::vault_reset_failed,
                                       "Couldn't move the locked vault file aside: " + ec.message());
            log::warn(codes::log_target, "locked vault moved to {}", aside.string());
        }
        auto key = create_master_key(vault->keys());
        // By now the file may already have been moved. The contents stay locked, and the next
        // reopen finds no vault file and takes the path for an empty vault.
        if (!key)
            return AppError::coded(codes::vault_reset_failed,
                                   "Couldn't create a new vault key in the system keyring: " + key.error().text());
        // The vault is open and empty in memory only; no vault file is written here.
        contents = OpenVault{{}, *key};
        return ok();
    });
    TRY(std::move(done));
    // Done after the lock is released, because an observer may call list_entries, which takes the
    // same lock; status below takes it as well.
    emit_changed(app, {});
    return status(app);
}

void emit_changed(App& app, std::vector<VaultEntry> const& entries) {
    constexpr std::string_view event = "vault://changed";
    // A failed event is caught here so that the observers are still told of the change.
    try {
        app.events().emit_ordered(event, entries_to_json(entries));
    } catch (std::exception const& e) {
        log::warn(codes::log_target, "failed to emit {}: {}", event, e.what());
    }
    notify_observers(app, entries);
}

}  // namespace orvo::vault
