// vault.bin: AES-256-GCM over the compact JSON list of records (nonce ‖ ciphertext ‖ tag), the master key
// in the system keyring, and the two operations through which everything reads and rewrites the file.
// Nothing here locks; callers hold the vault state's contents lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "platform/key_store.h"
#include "vault/detail/crypto.h"
#include "vault/types.h"

namespace orvo::vault {

using detail::MasterKey;

inline constexpr std::string_view key_service = "MIVOR";
inline constexpr std::string_view master_key_user = "vault-master-key";
inline constexpr std::string_view master_key_label = "Orvo vault master key";
inline constexpr std::string_view associated_data = "Orvo vault v1";
inline constexpr std::string_view older_associated_data = "MIVOR vault v1";

// One stored entry; its secret and notes are wiped when it is released.
struct VaultRecord {
    std::string id;
    VaultKind kind = VaultKind::Note;
    std::string title;
    std::optional<std::string> username;
    std::optional<std::string> url;
    std::optional<std::string> service;
    std::optional<EmailAccountConfig> email;
    AiAccess ai_access = AiAccess::Ask;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> last_used_at;
    std::optional<platform::SecretText> secret;
    std::optional<platform::SecretText> notes;

    VaultEntry to_entry() const;
    // The reader of the document's entries array.
    static Result<std::vector<VaultRecord>> read_list_text(nlohmann::json const& entries);
};

struct VaultFile {
    std::uint32_t version = 1;
    std::vector<VaultRecord> entries;
};

std::vector<VaultEntry> public_entries(std::vector<VaultRecord> const& records);

// The plaintext document, compact, keys in order.
platform::SecretText serialize_file(VaultFile const& file);

Result<void> save_records(std::filesystem::path const& path, MasterKey const& key, VaultFile const& file);
Result<std::vector<VaultRecord>> load_records(std::filesystem::path const& path, MasterKey const& key);

enum class DecryptFailure { CannotDecrypt, Unreadable };
std::variant<VaultFile, DecryptFailure> decrypt_file(MasterKey const& key, std::string_view bytes);

struct MasterKeyStatus {
    // Locked: the keyring holding the key is locked, and nothing asked the owner to unlock it.
    enum class Kind { Ok, Missing, Invalid, Unavailable, Locked };
    Kind kind = Kind::Missing;
    MasterKey key;      // Ok
    std::string error;  // Unavailable
};

MasterKeyStatus read_master_key(platform::KeyStore& store);
// Creates or overwrites the item (service MIVOR, `user`); the error text is the store's.
Result<void> store_key(platform::KeyStore& store, std::string_view user, MasterKey const& key);
Result<MasterKey> create_master_key(platform::KeyStore& store);

}  // namespace orvo::vault
