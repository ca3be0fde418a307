/*
 * Checks where the worker's two provider keys come from: the vault first, then the environment,
 * otherwise nowhere. key_sources reports the origins as a pair, Massive before FRED, and
 * worker_env gives the variables that are passed on. The fixture clears both variables, so keys
 * set on the machine that runs the tests don't change the results.
 */
#include <gtest/gtest.h>

#include "lab/orchestrator/orchestrator.h"
#include "lab/home/secrets.h"
#include "../lab_found_fixture.h"
#include "lib/setup.h"
#include "vault/access_log.h"
#include "vault/entries.h"
#include "vault/services.h"

namespace orvo::lab::test {
namespace {

using secrets::DataProvider;
using secrets::KeySource;

// Unwraps the secrets into ordinary strings, so that whole lists can be compared with ==.
std::vector<std::pair<std::string, std::string>> plain(std::vector<std::pair<std::string, platform::SecretText>> vars) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [name, value] : vars) out.emplace_back(name, value.str());
    return out;
}

class LabKeys : public ::testing::Test {
protected:
    void save(std::string_view service, std::string_view key) {
        auto saved = vault::save_service_key(t_.app(), service, "key", key);
        ASSERT_TRUE(saved) << saved.error().text();
    }
    // The variables are declared before the app, so they are already cleared when it starts and
    // are restored only after it is gone.
    ScopedEnv massive_{"MASSIVE_API_KEY", std::nullopt};
    ScopedEnv fred_{"FRED_API_KEY", std::nullopt};
    orvo::test::TestApp t_;
};

TEST_F(LabKeys, TheVaultWinsOverTheEnvironment) {
    // The spaces and the newline around a key must not reach the worker: " vault-massive\n"
    // arrives as "vault-massive".
    save("massive", " vault-massive\n");
    ScopedEnv env("MASSIVE_API_KEY", "env-massive");
    ScopedEnv fred("FRED_API_KEY", "  env-fred  ");
    EXPECT_EQ(secrets::key_sources(t_.app()), std::pair(KeySource::Vault, KeySource::Environment));
    EXPECT_EQ(plain(secrets::worker_env(t_.app())),
              (std::vector<std::pair<std::string, std::string>>{{"MASSIVE_API_KEY", "vault-massive"},
                                                                {"FRED_API_KEY", "env-fred"}}));
    // Every worker start that takes the key from the vault leaves a trace in its access log.
    auto log = vault::read_access_log(t_.app());
    ASSERT_TRUE(log);
    ASSERT_FALSE(log->empty());
    EXPECT_EQ(log->back().actor, "mivor");
}

TEST_F(LabKeys, EmptyEntriesAndBlankVariablesFallThrough) {
    vault::VaultEntryInput entry;  // an API-key entry of the service without a secret
    entry.kind = vault::VaultKind::ApiKey;
    entry.title = "Massive";
    entry.service = "massive";
    ASSERT_TRUE(vault::create_entry(t_.app(), std::move(entry)));
    ScopedEnv env("MASSIVE_API_KEY", "env-massive");
    // Three spaces count as no key, so FRED is reported missing and worker_env leaves the variable
    // out instead of passing it on blank.
    ScopedEnv fred("FRED_API_KEY", "   ");
    EXPECT_EQ(secrets::key_sources(t_.app()), std::pair(KeySource::Environment, KeySource::Missing));
    EXPECT_EQ(plain(secrets::worker_env(t_.app())),
              (std::vector<std::pair<std::string, std::string>>{{"MASSIVE_API_KEY", "env-massive"}}));
}

TEST_F(LabKeys, NoKeyAnywhereIsQuiet) {
    LogCapture logs;
    EXPECT_EQ(secrets::key_sources(t_.app()), std::pair(KeySource::Missing, KeySource::Missing));
    EXPECT_TRUE(secrets::worker_env(t_.app()).empty());
    EXPECT_TRUE(logs.records().empty());
}

TEST(LabKeysLockedVault, WarnsOncePerProviderAndUsesTheEnvironment) {
    ScopedEnv massive("MASSIVE_API_KEY", "env-massive");
    ScopedEnv fred("FRED_API_KEY", std::nullopt);
    // Setup is held back so that the key store is already unavailable when it runs.
    orvo::test::TestApp t({.run_setup = false});
    t.key_store().make_unavailable("the keyring is locked");
    ASSERT_TRUE(lib::setup(t.app()));
    // The orchestrator's cycles look the keys up too; only this call's warnings are counted.
    lab::orchestrator::join_loop(t.app());
    LogCapture logs;
    EXPECT_EQ(secrets::key_sources(t.app()), std::pair(KeySource::Environment, KeySource::Missing));
    int massive_lines = 0, fred_lines = 0;
    for (auto const& line : logs.records()) {
        EXPECT_EQ(line.target, "mivor_lib::lab::secrets");
        EXPECT_EQ(line.level, log::Level::Warn);
        // starts_with gives a bool, which adds 1 or 0 to the counter.
        massive_lines += line.message.starts_with("could not check the Vault for the Massive key: ");
        fred_lines += line.message.starts_with("could not check the Vault for the FRED key: ");
        // A warning may name the provider but must not contain the key.
        EXPECT_EQ(line.message.find("env-massive"), std::string::npos);
    }
    EXPECT_EQ(massive_lines, 1);
    EXPECT_EQ(fred_lines, 1);
}

}  // namespace
}  // namespace orvo::lab::test
