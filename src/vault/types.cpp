/*
 * Converts vault entries and their enums to JSON, and reads the enums and e-mail settings back.
 * Readers report bad input through the returned Result. The enum readers and writers share the
 * word tables below, so a word that was written can be read again. The object writers fill an
 * ordered_json, which keeps insertion order, so the order of their statements is the order of the
 * keys in the output. Timestamps and random ids come from here too.
 */
#include "vault/types.h"

#include <array>
#include <ctime>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "common/json_read.h"
#include "common/time_text.h"
#include "vault/detail/crypto.h"

namespace orvo::vault {
namespace {

using nlohmann::json;

// Indexed by the enum's numeric value, so the order must match the declaration of VaultKind:
// ApiKey is 1 and gives "apiKey". A new enumerator needs its word at the same position, because
// to_word does no bounds check.
constexpr std::array<std::string_view, 4> kind_words = {"login", "apiKey", "email", "note"};
constexpr std::array<std::string_view, 3> access_words = {"never", "ask", "always"};

// The position of the matching word is cast to E, so E must number its values from 0 in table
// order. The first parameter is given by the caller, the table size is deduced.
template <class E, std::size_t N>
Result<E> read_word(json const& value, std::array<std::string_view, N> const& words, std::string_view what) {
    std::string word;
    if (value.is_string()) {
        word = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        word = value.begin().key();
    } else {
        return json_read::invalid_type(value, fmt::format("{}", what));
    }
    for (std::size_t i = 0; i < N; ++i)
        if (words[i] == word)
            return static_cast<E>(i);
    // Lists the choices for the error text; the access words come out as `never`, `ask` or
    // `always`.
    std::string expected;
    for (std::size_t i = 0; i < N; ++i)
        expected += fmt::format("{}`{}`", i == 0 ? "" : i + 1 == N ? " or " : ", ", words[i]);
    return AppError::message(fmt::format("unknown variant `{}`, expected {}", word, expected));
}

json null_or(std::optional<std::string> const& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

std::string_view to_word(VaultKind kind) { return kind_words[static_cast<std::size_t>(kind)]; }
std::string_view to_word(AiAccess access) { return access_words[static_cast<std::size_t>(access)]; }

Result<VaultKind> read_kind(json const& value) { return read_word<VaultKind>(value, kind_words, "enum VaultKind"); }
Result<AiAccess> read_ai_access(json const& value) {
    return read_word<AiAccess>(value, access_words, "enum AiAccess");
}

Result<EmailAccountConfig> read_email(json const& value) {
    auto record = TRY(json_read::Record::open(value, "struct EmailAccountConfig"));
    EmailAccountConfig email;
    email.address = TRY(record.field<std::string>("address"));
    email.imap_host = TRY(record.field<std::string>("imapHost"));
    // Read wide and range-checked here: a port must fit 16 bits whichever JSON number type carries it.
    auto port = TRY(record.field<std::uint64_t>("imapPort"));
    // 65535 passes and 65536 is refused, so the narrowing cast below cannot change the number. 0
    // passes as well.
    if (port > 65535)
        return AppError::message(fmt::format("invalid value: integer `{}`, expected u16", port));
    email.imap_port = static_cast<std::uint16_t>(port);
    email.username = TRY(record.field<std::string>("username"));
    return email;
}

nlohmann::ordered_json to_json(EmailAccountConfig const& email) {
    nlohmann::ordered_json out;
    out["address"] = email.address;
    out["imapHost"] = email.imap_host;
    out["imapPort"] = email.imap_port;
    out["username"] = email.username;
    return out;
}

nlohmann::ordered_json to_json(VaultEntry const& entry) {
    nlohmann::ordered_json out;
    out["id"] = entry.id;
    out["kind"] = to_word(entry.kind);
    out["title"] = entry.title;
    out["username"] = null_or(entry.username);
    out["url"] = null_or(entry.url);
    out["service"] = null_or(entry.service);
    // Both branches need one type, hence the explicit null; an entry without settings still gets
    // its key.
    out["email"] = entry.email ? to_json(*entry.email) : nlohmann::ordered_json(nullptr);
    out["aiAccess"] = to_word(entry.ai_access);
    out["hasSecret"] = entry.has_secret;
    out["hasNotes"] = entry.has_notes;
    out["createdAt"] = entry.created_at;
    out["updatedAt"] = entry.updated_at;
    out["lastUsedAt"] = null_or(entry.last_used_at);
    return out;
}

nlohmann::ordered_json entries_to_json(std::vector<VaultEntry> const& entries) {
    auto out = nlohmann::ordered_json::array();
    for (auto const& entry : entries)
        out.push_back(to_json(entry));
    return out;
}

std::string format_time(std::chrono::system_clock::time_point when) { return time_text::format_rfc3339_ms(when); }

std::string new_uuid() {
    std::array<unsigned char, 16> b{};
    detail::random_bytes(b.data(), b.size());
    // Keeps the low four bits and sets the version digit to 4: 0xAB becomes 0x4B.
    b[6] = (b[6] & 0x0F) | 0x40;
    // Sets the top two bits to the variant 10, so this byte starts with 8, 9, a or b: 0xFF becomes
    // 0xBF.
    b[8] = (b[8] & 0x3F) | 0x80;
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                       b[15]);
}

}  // namespace orvo::vault
