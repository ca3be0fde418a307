/*
 * Moves the vault between memory and its encrypted file, and the master key between memory and the
 * system keyring. Saving serializes the records, seals the text under a fresh nonce and writes
 * nonce and sealed bytes together; loading splits them again, opens the seal and parses the JSON
 * strictly. Plain text passes through SecretText, and the JSON trees that hold copies of it are
 * wiped after use. The key has to be read or created first, since both saving and loading take it
 * as an argument.
 */
#include "vault/file.h"

#include <algorithm>
#include <set>

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "common/json_read.h"
#include "storage/bounded_read.h"
#include "storage/store_bounds.h"
#include "storage/write_atomic.h"
#include "vault/codes.h"
#include "vault/detail/json_strict.h"
#include "common/unicode.h"

namespace orvo::vault {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

Result<std::optional<std::string>> optional_text(json_read::Record const& record, std::string_view key) {
    return record.optional_field<std::string>(key);
}

// The first field that fails to read ends the record with its error, so a half-filled record is
// not returned.
Result<VaultRecord> read_record(json const& value) {
    auto record = TRY(json_read::Record::open(value, "struct VaultRecord"));
    VaultRecord out;
    out.id = TRY(record.field<std::string>("id"));
    auto const& raw = record.value();
    auto kind = raw.find("kind");
    if (kind == raw.end())
        return AppError::message("missing field `kind`");
    out.kind = TRY(read_kind(*kind));
    out.title = TRY(record.field<std::string>("title"));
    out.username = TRY(optional_text(record, "username"));
    out.url = TRY(optional_text(record, "url"));
    out.service = TRY(optional_text(record, "service"));
    if (auto email = raw.find("email"); email != raw.end() && !email->is_null())
        out.email = TRY(read_email(*email));
    // Only a missing key keeps the default, Ask. Unlike the email above, a null is passed on to
    // read_ai_access.
    if (auto access = raw.find("aiAccess"); access != raw.end())
        out.ai_access = TRY(read_ai_access(*access));
    out.created_at = TRY(record.field<std::string>("createdAt"));
    out.updated_at = TRY(record.field<std::string>("updatedAt"));
    out.last_used_at = TRY(optional_text(record, "lastUsedAt"));
    if (auto secret = TRY(optional_text(record, "secret")))
        out.secret = platform::SecretText(std::move(*secret));
    if (auto notes = TRY(optional_text(record, "notes")))
        out.notes = platform::SecretText(std::move(*notes));
    return out;
}

// An absent value is written as null and its key is kept, so each stored record has the same keys
// in the same order.
ordered_json text_or_null(std::optional<std::string> const& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}
ordered_json secret_or_null(std::optional<platform::SecretText> const& value) {
    return value ? ordered_json(value->str()) : ordered_json(nullptr);
}

}  // namespace

// The secret and notes are reduced to two flags here, so their text doesn't travel with the entry.
// Blank notes count as none, the same rule the entry commands use when they store them.
VaultEntry VaultRecord::to_entry() const {
    VaultEntry entry;
    entry.id = id;
    entry.kind = kind;
    entry.title = title;
    entry.username = username;
    entry.url = url;
    entry.service = service;
    entry.email = email;
    entry.ai_access = ai_access;
    entry.has_secret = secret && !secret->str().empty();
    entry.has_notes = notes && !unicode::is_blank(notes->str());
    entry.created_at = created_at;
    entry.updated_at = updated_at;
    entry.last_used_at = last_used_at;
    return entry;
}

// One unreadable record fails the whole list. Skipping it would let the next save write the file
// without it.
Result<std::vector<VaultRecord>> VaultRecord::read_list_text(json const& entries) {
    if (!entries.is_array())
        return json_read::invalid_type(entries, "a sequence");
    std::vector<VaultRecord> out;
    out.reserve(entries.size());
    for (auto const& item : entries)
        out.push_back(TRY(read_record(item)));
    return out;
}

std::vector<VaultEntry> public_entries(std::vector<VaultRecord> const& records) {
    std::vector<VaultEntry> out;
    out.reserve(records.size());
    for (auto const& record : records)
        out.push_back(record.to_entry());
    return out;
}

platform::SecretText serialize_file(VaultFile const& file) {
    // ordered_json keeps keys in the order they are added; the plain json type would sort them by
    // name.
    ordered_json doc;
    doc["version"] = file.version;
    doc["entries"] = ordered_json::array();
    for (auto const& r : file.entries) {
        ordered_json item;
        item["id"] = r.id;
        item["kind"] = to_word(r.kind);
        item["title"] = r.title;
        item["username"] = text_or_null(r.username);
        item["url"] = text_or_null(r.url);
        item["service"] = text_or_null(r.service);
        item["email"] = r.email ? to_json(*r.email) : ordered_json(nullptr);
        item["aiAccess"] = to_word(r.ai_access);
        item["createdAt"] = r.created_at;
        item["updatedAt"] = r.updated_at;
        item["lastUsedAt"] = text_or_null(r.last_used_at);
        item["secret"] = secret_or_null(r.secret);
        item["notes"] = secret_or_null(r.notes);
        doc["entries"].push_back(std::move(item));
    }
    platform::SecretText text;
    text.str().reserve(128);
    text.str() = doc.dump();
    // The tree holds its own plain copies of the secrets and notes, so it is wiped as soon as the
    // text has been dumped.
    detail::wipe_json(doc);
    return text;
}

Result<void> save_records(std::filesystem::path const& path, MasterKey const& key, VaultFile const& file) {
    auto plain = serialize_file(file);
    // Each save draws a new random nonce, because reusing one with the same key breaks both the
    // secrecy and the integrity of GCM. It needn't be secret, so it goes in front of the sealed
    // bytes, where decrypt_file looks for it.
    std::string nonce(detail::nonce_bytes, '\0');
    detail::random_bytes(reinterpret_cast<unsigned char*>(nonce.data()), nonce.size());
    auto sealed = detail::seal(key, nonce, associated_data, plain.str());
    if (!sealed)
        return AppError::coded(codes::vault_crypto, "Couldn't encrypt the vault: encryption failed");
    std::string bytes = nonce + *sealed;
    if (auto written = storage::write_atomic(path, bytes); !written)
        return AppError::coded(codes::vault_save_failed, "Couldn't save the vault: " + written.error().text());
    return ok();
}

Result<std::vector<VaultRecord>> load_records(std::filesystem::path const& path, MasterKey const& key) {
    auto bytes = storage::read_bounded(path, storage::bounds::vault);
    if (!bytes) {
        // A file that doesn't exist is a vault with no entries yet. Other read errors must stay
        // errors: taken for an empty vault, they would let the next save replace the real entries.
        if (bytes.error().os_error() == ENOENT)
            return std::vector<VaultRecord>{};
        return AppError::coded(codes::vault_io, "Couldn't read the vault file: " + bytes.error().text());
    }
    // A zero-length file also counts as an empty vault; decrypt_file would reject it as too short.
    if (bytes->empty())
        return std::vector<VaultRecord>{};
    auto decrypted = decrypt_file(key, *bytes);
    if (auto* file = std::get_if<VaultFile>(&decrypted))
        return std::move(file->entries);
    // Both kinds of decrypt failure end up as this one error; a caller that needs to tell them
    // apart uses decrypt_file directly.
    return AppError::coded(codes::vault_locked, codes::changed_outside_text);
}

std::variant<VaultFile, DecryptFailure> decrypt_file(MasterKey const& key, std::string_view bytes) {
    // The shortest possible file is a nonce and a tag around no ciphertext. The check also keeps
    // the substr calls below within range.
    if (bytes.size() < detail::nonce_bytes + detail::tag_bytes)
        return DecryptFailure::CannotDecrypt;
    auto nonce = bytes.substr(0, detail::nonce_bytes);
    auto sealed = bytes.substr(detail::nonce_bytes);
    auto plain = detail::open(key, nonce, associated_data, sealed);
    // GCM authenticates the associated data, so a file sealed with the older string fails the
    // first attempt even under the right key. save_records seals with the current string, so the
    // next save converts such a file.
    if (!plain)
        plain = detail::open(key, nonce, older_associated_data, sealed);
    if (!plain)
        return DecryptFailure::CannotDecrypt;
    auto doc = detail::parse_strict(plain->str());
    if (!doc)
        return DecryptFailure::Unreadable;
    // Wipes the parsed plain text on each return below, the early failures included. It is
    // declared after doc and so is destroyed before it, while the reference is still valid.
    struct WipeOnExit {
        json& doc;
        ~WipeOnExit() { detail::wipe_json(doc); }
    } wipe_doc{*doc};
    if (!doc->is_object())
        return DecryptFailure::Unreadable;
    VaultFile file;
    // Overrides the struct's default of 1, so a document without a version reads as 0 and can be
    // told from one that states 1.
    file.version = 0;
    if (auto version = doc->find("version"); version != doc->end()) {
        auto read = json_read::as<std::uint32_t>(*version);
        if (!read)
            return DecryptFailure::Unreadable;
        file.version = *read;
    }
    if (auto entries = doc->find("entries"); entries != doc->end()) {
        auto records = VaultRecord::read_list_text(*entries);
        if (!records)
            return DecryptFailure::Unreadable;
        file.entries = std::move(records).release_value();
    }
    return file;
}

// The key is filled in only for Ok and the error text only for Unavailable, so callers must look
// at kind first.
MasterKeyStatus read_master_key(platform::KeyStore& store) {
    MasterKeyStatus out;
    auto found = store.load(key_service, master_key_user);
    switch (found.status) {
    case platform::KeyLookup::Status::Missing:
        out.kind = MasterKeyStatus::Kind::Missing;
        return out;
    case platform::KeyLookup::Status::NotText:
        out.kind = MasterKeyStatus::Kind::Invalid;
        return out;
    case platform::KeyLookup::Status::Unavailable:
        out.kind = MasterKeyStatus::Kind::Unavailable;
        out.error = found.error;
        return out;
    case platform::KeyLookup::Status::Locked:
        out.kind = MasterKeyStatus::Kind::Locked;
        return out;
    case platform::KeyLookup::Status::Found:
        break;
    }
    platform::SecretText trimmed{unicode::trim(found.text.str())};
    auto decoded = detail::base64_decode(trimmed.str());
    // The size is checked before the copy because the array is fixed: a longer value would run
    // past its end, and a shorter one would leave zero bytes in the key.
    if (!decoded || decoded->str().size() != detail::key_bytes) {
        out.kind = MasterKeyStatus::Kind::Invalid;
        return out;
    }
    std::array<unsigned char, detail::key_bytes> bytes{};
    std::copy(decoded->str().begin(), decoded->str().end(), bytes.begin());
    out.key = MasterKey(bytes);
    // A plain memset on a buffer about to go out of scope may be optimized away; OPENSSL_cleanse
    // is not.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    out.kind = MasterKeyStatus::Kind::Ok;
    return out;
}

// The raw key bytes are stored as base64 because read_master_key expects text. A user other than
// master_key_user gets the label "Orvo vault master key (backup)".
Result<void> store_key(platform::KeyStore& store, std::string_view user, MasterKey const& key) {
    platform::SecretText text{detail::base64_encode(
        std::string_view(reinterpret_cast<char const*>(key.data()), detail::key_bytes))};
    std::string label(master_key_label);
    if (user != master_key_user)
        label += " (backup)";
    return store.store(key_service, user, label, text.str());
}

// The key is returned only after the keyring has given the same bytes back. Without that check a
// vault could be sealed under a key that is lost when the program ends.
Result<MasterKey> create_master_key(platform::KeyStore& store) {
    auto key = MasterKey::random();
    TRY(store_key(store, master_key_user, key));
    auto back = read_master_key(store);
    if (back.kind == MasterKeyStatus::Kind::Unavailable)
        return AppError::message(back.error);
    if (back.kind != MasterKeyStatus::Kind::Ok || !(back.key == key))
        return AppError::message("the new key could not be read back from the system keyring");
    return key;
}

}  // namespace orvo::vault
