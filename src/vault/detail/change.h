// The one pattern of every change to vault.bin: under the contents lock load the records, change them,
// save them and replace the cached public list; after the lock, announce the new list.
#pragma once

#include <optional>
#include <vector>

#include "core/app.h"
#include "vault/codes.h"
#include "vault/file.h"
#include "vault/state.h"

namespace orvo::vault::detail {

// `change(records, vault)` returns the operation's answer, or an error that leaves the file unwritten.
template <class T, class F>
Result<T> change_records(App& app, F&& change) {
    auto vault = TRY(state(app));
    std::optional<std::vector<VaultEntry>> changed;
    auto answer = vault->with_contents([&](VaultContents& contents) -> Result<T> {
        auto* open_vault = std::get_if<OpenVault>(&contents);
        if (!open_vault)
            return AppError::coded(codes::vault_locked, std::get<LockedVault>(contents).reason);
        VaultFile file;
        file.entries = TRY(load_records(vault->vault_file(), open_vault->key));
        auto result = change(file.entries, *vault);
        if (!result)
            return result;
        TRY(save_records(vault->vault_file(), open_vault->key, file));
        open_vault->entries = public_entries(file.entries);
        changed = open_vault->entries;
        return result;
    });
    if (changed)
        emit_changed(app, *changed);
    return answer;
}

}  // namespace orvo::vault::detail
