/*
 * Turns the JSON the UI sends into stored vault records. Create and update both normalize the
 * input before they enter change_records, so bad input fails before the record list is touched.
 * The work on the list happens in a lambda that hands back a to_entry() copy, which carries flags
 * in place of the secret and notes. An absent secret and an empty one mean different things to an
 * update, so reading and normalizing keep them apart.
 */
#include "vault/entries.h"

#include <nlohmann/json.hpp>

#include "common/json_read.h"
#include "vault/codes.h"
#include "vault/detail/change.h"
#include "common/unicode.h"

namespace orvo::vault {
namespace {

using nlohmann::json;

AppError invalid(std::string text) { return AppError::coded(orvo::codes::invalid_input, std::move(text)); }

// Text that is blank after trimming counts as absent, so "  " is stored as no value and not as an
// empty string.
std::optional<std::string> trimmed_or_none(std::optional<std::string> const& value) {
    if (!value)
        return std::nullopt;
    auto out = unicode::trim(*value);
    if (out.empty())
        return std::nullopt;
    return out;
}

// Only an empty secret counts as none; spaces are kept because they can be part of a password. The
// text is moved out, so take it once per input.
std::optional<platform::SecretText> take_secret(std::optional<platform::SecretText>& secret) {
    if (!secret || secret->str().empty())
        return std::nullopt;
    return std::move(secret);
}

// Notes of white space alone are dropped; other notes keep their outer spaces and line breaks.
std::optional<platform::SecretText> take_notes(std::optional<platform::SecretText>& notes) {
    if (!notes || unicode::is_blank(notes->str()))
        return std::nullopt;
    return std::move(notes);
}

}  // namespace

// Collapsing comes before the cut so that runs of spaces don't use up the limit.
std::string tidy_title(std::string_view title) { return unicode::take(unicode::collapse_white_space(title), title_limit); }

Result<VaultEntryInput> VaultEntryInput::read(json const& value) {
    auto record = TRY(json_read::Record::open(value, "struct VaultEntryInput"));
    VaultEntryInput input;
    auto kind = value.find("kind");
    if (kind == value.end())
        return AppError::message("missing field `kind`");
    input.kind = TRY(read_kind(*kind));
    input.title = TRY(record.field<std::string>("title"));
    input.username = TRY(record.optional_field<std::string>("username"));
    input.url = TRY(record.optional_field<std::string>("url"));
    input.service = TRY(record.optional_field<std::string>("service"));
    if (auto email = value.find("email"); email != value.end() && !email->is_null())
        input.email = TRY(read_email(*email));
    if (auto access = value.find("aiAccess"); access != value.end() && !access->is_null())
        input.ai_access = TRY(read_ai_access(*access));
    // An empty string still gives a set value here; update_entry takes that as a request to clear
    // the secret.
    if (auto secret = TRY(record.optional_field<std::string>("secret")))
        input.secret = platform::SecretText(std::move(*secret));
    if (auto notes = TRY(record.optional_field<std::string>("notes")))
        input.notes = platform::SecretText(std::move(*notes));
    return input;
}

Result<VaultEntryInput> VaultEntryInput::normalize(VaultEntryInput input) {
    input.title = tidy_title(input.title);
    if (input.title.empty())
        return invalid("Give the entry a title.");
    input.username = trimmed_or_none(input.username);
    input.url = trimmed_or_none(input.url);
    if (auto service = trimmed_or_none(input.service))
        input.service = unicode::lower_each(*service);
    else
        input.service.reset();
    // Trimming runs first so that blank fields are caught by the empty checks. The address is only
    // tested for an '@', and an empty user name falls back to the trimmed address.
    if (input.email) {
        auto& email = *input.email;
        email.address = unicode::trim(email.address);
        email.imap_host = unicode::trim(email.imap_host);
        email.username = unicode::trim(email.username);
        if (email.address.empty() || email.address.find('@') == std::string::npos)
            return invalid("Enter the email address for this account.");
        if (email.imap_host.empty())
            return invalid("Enter the IMAP server (for example imap.gmail.com).");
        if (email.imap_port == 0)
            return invalid("Enter the IMAP port (usually 993).");
        if (email.username.empty())
            email.username = email.address;
    }
    // A stray space or line break around a pasted API key would make it wrong; other kinds keep
    // their secret as typed. A key of spaces alone ends up empty but set, so an update clears the
    // stored one.
    if (input.kind == VaultKind::ApiKey && input.secret)
        input.secret = platform::SecretText(unicode::trim(input.secret->str()));
    return input;
}

Result<VaultEntry> create_entry(App& app, VaultEntryInput raw) {
    auto input = TRY(VaultEntryInput::normalize(std::move(raw)));
    return detail::change_records<VaultEntry>(app, [&](std::vector<VaultRecord>& records,
                                                       VaultState& vault) -> Result<VaultEntry> {
        VaultRecord record;
        record.id = new_uuid();
        record.kind = input.kind;
        record.title = input.title;
        record.username = input.username;
        record.url = input.url;
        record.service = input.service;
        record.email = input.email;
        record.ai_access = input.ai_access;
        record.secret = take_secret(input.secret);
        record.notes = take_notes(input.notes);
        record.created_at = record.updated_at = format_time(vault.clock().wall());
        records.push_back(std::move(record));
        // The local record has been moved from, so the answer is built from the stored one.
        return records.back().to_entry();
    });
}

Result<VaultEntry> update_entry(App& app, std::string_view id, VaultEntryInput raw) {
    auto input = TRY(VaultEntryInput::normalize(std::move(raw)));
    return detail::change_records<VaultEntry>(app, [&](std::vector<VaultRecord>& records,
                                                       VaultState& vault) -> Result<VaultEntry> {
        auto found = std::find_if(records.begin(), records.end(), [&](auto const& r) { return r.id == id; });
        if (found == records.end())
            return AppError::coded(orvo::codes::not_found, codes::not_found_text);
        auto& record = *found;
        // These fields are replaced as a whole: an input without a user name clears the stored
        // one. The id, created_at and last_used_at stay as they were.
        record.kind = input.kind;
        record.title = input.title;
        record.username = input.username;
        record.url = input.url;
        record.service = input.service;
        record.email = input.email;
        record.ai_access = input.ai_access;
        // With "old" stored, an input without a secret keeps "old", an empty one clears it, and
        // "new" replaces it. An edit can thus be saved without sending the secret again.
        if (input.secret)
            record.secret = take_secret(input.secret);
        if (input.notes)
            record.notes = take_notes(input.notes);
        record.updated_at = format_time(vault.clock().wall());
        return record.to_entry();
    });
}

Result<void> delete_entry(App& app, std::string_view id) {
    auto done = detail::change_records<bool>(app, [&](std::vector<VaultRecord>& records, VaultState&) -> Result<bool> {
        // The count of erased records tells an unknown id (zero) from a real deletion.
        auto removed = std::erase_if(records, [&](auto const& r) { return r.id == id; });
        if (removed == 0)
            return AppError::coded(orvo::codes::not_found, codes::not_found_text);
        return true;
    });
    TRY(std::move(done));
    return ok();
}

}  // namespace orvo::vault
