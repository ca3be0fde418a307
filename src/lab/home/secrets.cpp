/*
 * Finds the API keys of the market-data providers, looking in the Vault first and in the process
 * environment second. One fixed record per provider supplies the service name, the variable name
 * and the label that the lookups, form checks and messages share. Callers can check a pasted key's
 * form, ask only where a key would come from, or collect the keys as environment variables for a
 * worker.
 */
#include "lab/home/secrets.h"

#include <cstdlib>

#include <fmt/format.h>

#include "common/unicode.h"
#include "common/log.h"
#include "vault/services.h"

namespace orvo::lab::secrets {

namespace {

ProviderInfo const massive{"Massive", "massive", "MASSIVE_API_KEY", "Massive API key"};
ProviderInfo const fred{"FRED", "fred", "FRED_API_KEY", "FRED API key"};

// A trimmed copy held as a secret, or none when nothing is left.
std::optional<platform::SecretText> trimmed_copy(std::string_view text) {
    auto trimmed = unicode::trim_view(text);
    if (trimmed.empty()) return std::nullopt;
    return platform::SecretText(std::string(trimmed));
}

}  // namespace

ProviderInfo const& provider_info(DataProvider provider) { return provider == DataProvider::Massive ? massive : fred; }

// Case and surrounding blanks don't matter: " FRED " becomes "fred" and matches. The text is
// lowered but the table is not, so service names there must be lower case.
std::optional<DataProvider> parse_data_service(std::string_view text) {
    auto name = unicode::lower_ascii(unicode::trim_view(text));
    for (auto provider : providers)
        if (name == provider_info(provider).service) return provider;
    return std::nullopt;
}

// Returns the refusal, or none when the form is acceptable. The key is not trimmed here, so a
// trailing line break is refused.
std::optional<AppError> check_key_form(DataProvider provider, std::string_view key) {
    auto const& info = provider_info(provider);
    auto refused = [](std::string message) { return AppError::coded("invalid_key", std::move(message)); };
    if (key.empty()) return refused(fmt::format("Paste your {} API key first.", info.label));
    for (unsigned char c : key)
        if (c < 33 || c > 126)
            return refused(fmt::format("The {} key contains spaces, line breaks or unusual characters \u2014 copy it again.",
                                       info.label));
    if (provider == DataProvider::Fred) {
        bool letters_and_digits = true;
        for (unsigned char c : key)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) letters_and_digits = false;
        if (key.size() != 32 || !letters_and_digits)
            return refused("A FRED API key is 32 letters and digits \u2014 check that you copied the whole key.");
    } else if (key.size() < 16 || key.size() > 256) {
        return refused("That doesn't look like a Massive API key (expected 16\u2013256 characters).");
    }
    return std::nullopt;
}

// Yields the id of the Vault entry, not the key. A failed lookup is logged and then looks like a
// missing entry, so callers go on to the environment.
std::optional<std::string> vault_api_key(App& app, DataProvider provider) {
    auto const& info = provider_info(provider);
    auto found = vault::find_by_service(app, info.service);
    if (!found) {
        log::warn(log_target, "could not check the Vault for the {} key: {}", info.label, found.error().text());
        return std::nullopt;
    }
    if (*found && (*found)->has_secret) return (*found)->id;
    return std::nullopt;
}

// Unset, invalid UTF-8 and blank values all count as no key.
std::optional<platform::SecretText> env_api_key(DataProvider provider) {
    char const* value = std::getenv(provider_info(provider).env_var);
    if (!value) return std::nullopt;
    std::string_view raw(value);
    if (!unicode::is_valid_utf8(raw)) return std::nullopt;
    return trimmed_copy(raw);
}

// The pair is Massive first, FRED second. For the Vault, an entry marked as having a secret is
// enough; the secret itself is not read.
std::pair<KeySource, KeySource> key_sources(App& app) {
    auto source = [&](DataProvider provider) {
        if (vault_api_key(app, provider)) return KeySource::Vault;
        // The value is only tested for presence; SecretText wipes it as it goes.
        if (env_api_key(provider)) return KeySource::Environment;
        return KeySource::Missing;
    };
    auto first = source(DataProvider::Massive);
    return {first, source(DataProvider::Fred)};
}

// A Vault secret that is absent or blank falls through to the environment, but a failed read of it
// is returned as an error and the environment is not tried.
Result<std::optional<platform::SecretText>> worker_key_env(App& app, DataProvider provider) {
    if (auto id = vault_api_key(app, provider)) {
        auto secret = TRY(vault::read_secret(app, *id, "mivor", "Trading lab data sync"));
        if (secret.secret)
            if (auto copy = trimmed_copy(secret.secret->str())) return std::optional<platform::SecretText>(std::move(*copy));
    }
    return env_api_key(provider);
}

std::vector<std::pair<std::string, platform::SecretText>> worker_env(App& app) {
    std::vector<std::pair<std::string, platform::SecretText>> vars;
    for (auto provider : providers) {
        auto const& info = provider_info(provider);
        auto key = worker_key_env(app, provider);
        if (!key) {
            log::warn(log_target, "the {} key could not be read: {}", info.label, key.error().text());
            // One provider's failure leaves the other's key usable, so the worker gets whichever
            // keys could be read.
            continue;
        }
        if (*key) vars.emplace_back(info.env_var, std::move(**key));
    }
    return vars;
}

}  // namespace orvo::lab::secrets
