/*
 * Gives the rest of the program its access to vault entries: lookups, logged secret reads, and
 * storing or deleting a service's API key. Lookups work on a copy of the public list cached in the
 * vault state, while reading a secret decrypts the vault file again under the contents lock.
 * Changes go through detail::change_records, which hands the callback the full records to edit.
 * Change observers sit in a registry of their own in the app's managed state, apart from the vault
 * state.
 */
#include "vault/services.h"

#include <memory>
#include <mutex>

#include "core/app.h"

#include "vault/access_log.h"
#include "vault/codes.h"
#include "vault/detail/change.h"
#include "common/unicode.h"
#include "vault/entries.h"

namespace orvo::vault {

Result<std::vector<VaultEntry>> list_entries(App& app) {
    auto vault = TRY(state(app));
    // The list is copied while the lock is held, so callers can walk the result without the lock
    // and without seeing later changes.
    return vault->with_contents([](VaultContents& contents) -> Result<std::vector<VaultEntry>> {
        if (auto* open_vault = std::get_if<OpenVault>(&contents))
            return open_vault->entries;
        return AppError::coded(codes::vault_locked, std::get<LockedVault>(contents).reason);
    });
}

namespace {

// The list of change observers, guarded by its own mutex so that registering and notifying can
// happen on different threads.
class ChangeObservers {
public:
    void add(ChangeObserver observer) {
        std::lock_guard lock(mutex_);
        observers_.push_back(std::move(observer));
    }
    // Hands out a copy so that observers run without the mutex held. An observer may therefore
    // register another one without deadlocking; the newcomer is first called at the next
    // notification.
    std::vector<ChangeObserver> copy() const {
        std::lock_guard lock(mutex_);
        return observers_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ChangeObserver> observers_;
};

std::shared_ptr<ChangeObservers> observers(App& app) {
    app.state().manage(std::make_shared<ChangeObservers>());  // kept when one is registered already
    // Fetches the registered object, which is not the one just created when an earlier call had
    // registered its own.
    return app.state().try_get<ChangeObservers>();
}

}  // namespace

void observe_changes(App& app, ChangeObserver observer) { observers(app)->add(std::move(observer)); }

void notify_observers(App& app, std::vector<VaultEntry> const& entries) {
    // Looks the registry up without creating it: when it doesn't exist, nobody has registered.
    auto registered = app.state().try_get<ChangeObservers>();
    if (!registered)
        return;
    for (auto const& observer : registered->copy())
        observer(app, entries);
}

// Makes two passes so that an API key wins wherever it stands in the list. For " MAIL " and a list
// holding an entry of another kind for "mail" followed by an API key for "Mail", the second is
// returned; without that API key the first would be.
std::optional<VaultEntry> service_entry_in(std::vector<VaultEntry> const& entries, std::string_view service) {
    auto name = unicode::trim(service);
    if (name.empty())
        return std::nullopt;
    auto matches = [&](VaultEntry const& e) { return e.service && unicode::ascii_iequal(*e.service, name); };
    for (auto const& entry : entries)
        if (entry.kind == VaultKind::ApiKey && matches(entry))
            return entry;
    for (auto const& entry : entries)
        if (matches(entry))
            return entry;
    return std::nullopt;
}

Result<std::optional<VaultEntry>> find_by_service(App& app, std::string_view service) {
    if (unicode::trim(service).empty())
        return std::optional<VaultEntry>{};
    // A locked vault is an error here, whereas an open vault without a match answers an empty
    // optional.
    auto entries = TRY(list_entries(app));
    return service_entry_in(entries, service);
}

Result<VaultEntry> find_entry(App& app, std::string_view id) {
    auto entries = TRY(list_entries(app));
    for (auto const& entry : entries)
        if (entry.id == id)
            return entry;
    return AppError::coded(orvo::codes::not_found, codes::not_found_text);
}

// The cached entries carry no secret, so the record is decrypted from the file for each call and
// only the matching one is copied out.
Result<VaultSecret> read_secret(App& app, std::string_view id, std::string_view actor, std::string_view reason) {
    auto vault = TRY(state(app));
    auto secret = vault->with_contents([&](VaultContents& contents) -> Result<VaultSecret> {
        auto* open_vault = std::get_if<OpenVault>(&contents);
        if (!open_vault)
            return AppError::coded(codes::vault_locked, std::get<LockedVault>(contents).reason);
        auto records = TRY(load_records(vault->vault_file(), open_vault->key));
        for (auto& record : records) {
            if (record.id != id)
                continue;
            VaultSecret out;
            if (record.secret && !record.secret->str().empty())
                out.secret = platform::SecretText(record.secret->str());
            if (record.notes && !unicode::is_blank(record.notes->str()))
                out.notes = platform::SecretText(record.notes->str());
            return out;
        }
        return AppError::coded(orvo::codes::not_found, codes::not_found_text);
    });
    // A failed read returns before the log call, so the log gets a "use" line only for a secret
    // that was handed out.
    if (!secret)
        return secret;
    // Logged after with_contents has returned, so the contents lock isn't held during the log
    // write.
    log_access(app, id, actor, "use", reason);
    return secret;
}

Result<VaultEntry> save_service_key(App& app, std::string_view service, std::string_view title, std::string_view key) {
    auto name = unicode::lower_each(unicode::trim(service));
    if (name.empty())
        return AppError::coded(orvo::codes::invalid_input, "The service name is empty.");
    platform::SecretText tidy_key{unicode::trim(key)};
    if (tidy_key.str().empty())
        return AppError::coded(orvo::codes::invalid_input, "The key is empty.");
    auto tidy = tidy_title(title);
    // A blank title falls back to the service name in its trimmed, lower-case form: service " Mail
    // " with no title is stored under the title "mail".
    if (tidy.empty())
        tidy = name;
    return detail::change_records<VaultEntry>(app, [&](std::vector<VaultRecord>& records,
                                                       VaultState& vault) -> Result<VaultEntry> {
        auto now = format_time(vault.clock().wall());
        for (auto& record : records) {
            // Replacing touches only the secret, title and update time. The record keeps its id,
            // notes, creation time, AI access and the stored spelling of the service.
            if (record.kind == VaultKind::ApiKey && record.service && unicode::ascii_iequal(*record.service, name)) {
                // The key is moved out of the enclosing function, so it can be stored only once;
                // returning from this branch keeps the insertion below from using the emptied
                // text.
                record.secret = std::move(tidy_key);
                record.title = tidy;
                record.updated_at = now;
                return record.to_entry();
            }
        }
        VaultRecord record;
        record.id = new_uuid();
        record.kind = VaultKind::ApiKey;
        record.title = tidy;
        record.service = name;
        record.ai_access = AiAccess::Never;
        record.secret = std::move(tidy_key);
        record.created_at = record.updated_at = now;
        records.push_back(std::move(record));
        // The local record was moved from, so the answer is built from the stored one.
        return records.back().to_entry();
    });
}

Result<void> delete_service_keys(App& app, std::string_view service) {
    auto name = unicode::trim(service);
    // One test serves both the public entries and the full records, so the early check and the
    // removal agree on what matches.
    auto is_key_of = [&](VaultKind kind, std::optional<std::string> const& s) {
        return kind == VaultKind::ApiKey && s && unicode::ascii_iequal(*s, name);
    };
    auto entries = TRY(list_entries(app));
    if (std::none_of(entries.begin(), entries.end(), [&](auto const& e) { return is_key_of(e.kind, e.service); }))
        return ok();
    auto done = detail::change_records<bool>(app, [&](std::vector<VaultRecord>& records, VaultState&) -> Result<bool> {
        // The records are matched afresh instead of reusing positions from the cached list, which
        // may have changed since it was copied.
        std::erase_if(records, [&](auto const& r) { return is_key_of(r.kind, r.service); });
        return true;
    });
    TRY(std::move(done));
    return ok();
}

}  // namespace orvo::vault
