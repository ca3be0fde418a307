/*
 * Shows a vault secret to its owner or puts it on the clipboard, in both cases after a
 * confirmation prompt. Each path looks the entry up in the cached list, awaits the prompt and only
 * then decrypts the record from the vault file, so this code holds no plaintext while the prompt
 * is open. The access is logged once it has succeeded. After a copy, a timer on the vault's clock
 * empties the clipboard if it still holds that text.
 */
#include "vault/reveal.h"

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "common/log.h"
#include "platform/clipboard.h"
#include "vault/access_log.h"
#include "vault/codes.h"
#include "common/unicode.h"
#include "vault/hello/hello.h"
#include "vault/services.h"
#include "vault/state.h"

namespace orvo::vault {
namespace {

using nlohmann::json;

std::string prompt(std::string_view verb, std::string_view title) {
    return fmt::format("Orvo: {} the secret for \u201c{}\u201d", verb, title);
}

// Decrypts the one record again after the prompt; the entry may have gone meanwhile.
Result<VaultSecret> decrypt_one(App& app, std::string_view id) {
    auto vault = TRY(state(app));
    // The contents lock covers both the check for an open vault and the use of its key, so a reset
    // can't replace the contents in between.
    return vault->with_contents([&](VaultContents& contents) -> Result<VaultSecret> {
        auto* open_vault = std::get_if<OpenVault>(&contents);
        if (!open_vault)
            return AppError::coded(codes::vault_locked, std::get<LockedVault>(contents).reason);
        auto records = TRY(load_records(vault->vault_file(), open_vault->key));
        for (auto const& record : records) {
            if (record.id != id)
                continue;
            VaultSecret out;
            // An empty stored secret comes out as none, so callers need to test only for presence.
            if (record.secret && !record.secret->str().empty())
                out.secret = platform::SecretText(record.secret->str());
            if (record.notes && !unicode::is_blank(record.notes->str()))
                out.notes = platform::SecretText(record.notes->str());
            return out;
        }
        return AppError::coded(orvo::codes::not_found, codes::not_found_text);
    });
}

}  // namespace

boost::asio::awaitable<Result<json>> reveal(App& app, std::string id) {
    CO_TRY_ASSIGN(auto entry, find_entry(app, id));
    auto confirming = hello::confirm_with_hello(app, id, prompt("show", entry.title));
    auto confirmed = co_await std::move(confirming);
    CO_TRY(std::move(confirmed));
    CO_TRY_ASSIGN(auto secret, decrypt_one(app, id));
    // Reached only when the confirmation and the decryption both succeeded; a refused prompt
    // returns earlier and logs nothing here.
    log_access(app, id, "user", "reveal", std::nullopt);
    json out = json::object();
    out["secret"] = secret.secret ? json(secret.secret->str()) : json(nullptr);
    out["notes"] = secret.notes ? json(secret.notes->str()) : json(nullptr);
    co_return out;
}

boost::asio::awaitable<Result<json>> copy(App& app, std::string id) {
    CO_TRY_ASSIGN(auto entry, find_entry(app, id));
    // Answered from the cached entry before the prompt, so the owner isn't asked to confirm a copy
    // of nothing.
    if (!entry.has_secret)
        co_return AppError::coded(codes::no_secret, "This entry has no secret to copy.");
    auto confirming = hello::confirm_with_hello(app, id, prompt("copy", entry.title));
    auto confirmed = co_await std::move(confirming);
    CO_TRY(std::move(confirmed));
    CO_TRY_ASSIGN(auto secret, decrypt_one(app, id));
    // Checked again on the decrypted record, because the entry may have changed while the prompt
    // was open.
    if (!secret.secret)
        co_return AppError::coded(codes::no_secret, "This entry has no secret to copy.");
    auto clipboard = app.state().try_get<platform::Clipboard>();
    if (!clipboard)
        co_return AppError::coded(codes::clipboard_failed, "Couldn't copy to the clipboard: no clipboard is available");
    if (auto written = clipboard->write_text(secret.secret->str()); !written)
        co_return AppError::coded(codes::clipboard_failed, "Couldn't copy to the clipboard: " + written.error().text());
    log_access(app, id, "user", "copy", std::nullopt);
    // The text is moved away last, since the clipboard write above still reads it.
    clear_clipboard_later(app, std::move(*secret.secret));
    co_return json(nullptr);
}

void clear_clipboard_later(App& app, platform::SecretText secret) {
    auto vault = app.state().try_get<VaultState>();
    if (!vault)
        return;
    // Copies of the callback share this one text instead of each holding its own.
    auto held = std::make_shared<platform::SecretText>(std::move(secret));
    vault->clock().after(app, clipboard_lifetime, [&app, held] {
        auto clipboard = app.state().try_get<platform::Clipboard>();
        if (!clipboard)
            return;
        auto text = clipboard->read_text();
        if (!text || !*text)
            return;
        platform::SecretText current{std::move(**text)};
        // Something else was copied since, so it stays. With secret A copied at 0 s and B at 10 s,
        // A's timer at 30 s finds B and leaves it; B's timer at 40 s clears it.
        if (current.str() != held->str())
            return;
        if (auto cleared = clipboard->clear(); !cleared)
            log::warn(codes::log_target, "could not clear the clipboard after copying a vault secret: {}",
                      cleared.error().text());
    });
}

}  // namespace orvo::vault
