// The small types every user of the vault shares: entry kinds, the assistant's access rule, the IMAP
// settings of an e-mail entry and the public view of an entry (never its secret or notes).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace orvo::vault {

enum class VaultKind { Login, ApiKey, Email, Note };
enum class AiAccess { Never, Ask, Always };

std::string_view to_word(VaultKind kind);
std::string_view to_word(AiAccess access);
// Exactly the words in their letter case, or an object whose only key is such a word with a null value.
Result<VaultKind> read_kind(nlohmann::json const& value);
Result<AiAccess> read_ai_access(nlohmann::json const& value);

struct EmailAccountConfig {
    std::string address;
    std::string imap_host;
    std::uint16_t imap_port = 0;
    std::string username;

    friend bool operator==(EmailAccountConfig const&, EmailAccountConfig const&) = default;
};

// All four keys required; others are ignored.
Result<EmailAccountConfig> read_email(nlohmann::json const& value);
nlohmann::ordered_json to_json(EmailAccountConfig const& email);

struct VaultEntry {
    std::string id;
    VaultKind kind = VaultKind::Note;
    std::string title;
    std::optional<std::string> username;
    std::optional<std::string> url;
    std::optional<std::string> service;
    std::optional<EmailAccountConfig> email;
    AiAccess ai_access = AiAccess::Ask;
    bool has_secret = false;
    bool has_notes = false;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> last_used_at;

    friend bool operator==(VaultEntry const&, VaultEntry const&) = default;
};

// The compact object with its thirteen keys in order, absent values as null.
nlohmann::ordered_json to_json(VaultEntry const& entry);
nlohmann::ordered_json entries_to_json(std::vector<VaultEntry> const& entries);

// "2026-01-31T12:34:56.789Z".
std::string format_time(std::chrono::system_clock::time_point when);
// A random UUID version 4, lower-case and hyphenated.
std::string new_uuid();

}  // namespace orvo::vault
