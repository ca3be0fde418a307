// The owner's entry commands: the input record the UI sends, its tidying, and create, update, delete.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "platform/key_store.h"
#include "vault/types.h"

namespace orvo {
class App;
}

namespace orvo::vault {

inline constexpr std::size_t title_limit = 120;

struct VaultEntryInput {
    VaultKind kind = VaultKind::Note;
    std::string title;
    std::optional<std::string> username;
    std::optional<std::string> url;
    std::optional<std::string> service;
    std::optional<EmailAccountConfig> email;
    AiAccess ai_access = AiAccess::Ask;
    std::optional<platform::SecretText> secret;
    std::optional<platform::SecretText> notes;

    // Reads the argument record; the error text becomes the shell's invalid-argument refusal.
    static Result<VaultEntryInput> read(nlohmann::json const& value);
    // The tidied input, or invalid_input.
    static Result<VaultEntryInput> normalize(VaultEntryInput input);
};

// Title tidying shared with the service-key save: white space collapsed, cut to 120 scalars.
std::string tidy_title(std::string_view title);

Result<VaultEntry> create_entry(App& app, VaultEntryInput input);
Result<VaultEntry> update_entry(App& app, std::string_view id, VaultEntryInput input);
Result<void> delete_entry(App& app, std::string_view id);

}  // namespace orvo::vault
