// The API keys of the lab's data providers (Massive, FRED): where each comes from (the vault before the
// environment) and the variables a new research worker gets. Key values never reach a log line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/key_store.h"

namespace orvo {
class App;
}

namespace orvo::lab::secrets {

inline constexpr std::string_view log_target = "mivor_lib::lab::secrets";

enum class DataProvider { Massive, Fred };
enum class KeySource { Vault, Environment, Missing };

struct ProviderInfo {
    std::string_view label;
    std::string_view service;
    char const* env_var;
    std::string_view vault_title;
};
ProviderInfo const& provider_info(DataProvider provider);
inline constexpr DataProvider providers[] = {DataProvider::Massive, DataProvider::Fred};

// The provider an argument names: trimmed, ASCII case ignored, "massive" or "fred"; none otherwise.
std::optional<DataProvider> parse_data_service(std::string_view text);
// The `invalid_key` refusal of a pasted key (already trimmed), or none when its form is right for the provider.
std::optional<AppError> check_key_form(DataProvider provider, std::string_view key);

// The id of the vault entry that holds the provider's key; none (logged when the vault cannot be asked).
std::optional<std::string> vault_api_key(App& app, DataProvider provider);
// The variable's value trimmed; none when unset, not UTF-8 or blank.
std::optional<platform::SecretText> env_api_key(DataProvider provider);
std::pair<KeySource, KeySource> key_sources(App& app);
// The key for a new worker: the vault's when it holds one (an unreadable vault entry is an error, not a
// reason to use the environment), else the environment's.
Result<std::optional<platform::SecretText>> worker_key_env(App& app, DataProvider provider);
// MASSIVE_API_KEY first when present, then FRED_API_KEY.
std::vector<std::pair<std::string, platform::SecretText>> worker_env(App& app);

}  // namespace orvo::lab::secrets
