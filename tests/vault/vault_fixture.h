// The core with fake keyring, system authentication, clipboard and clock, started on demand so a test
// can lay out vault.bin and the keyring first.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_clipboard.h"
#include "fakes/memory_key_store.h"
#include "fakes/scripted_verifier.h"
#include "common/log.h"
#include "lib/setup.h"
#include "support/manual_clock.h"
#include "support/processes.h"
#include "support/harness.h"
#include "support/log_capture.h"
#include "vault/detail/crypto.h"
#include "vault/file.h"
#include "vault/access_log.h"
#include "vault/services.h"
#include "vault/state.h"

namespace orvo::test {

using nlohmann::json;

inline std::string read_bytes(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_bytes(std::filesystem::path const& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}


// The core and its fakes; usable as a plain object when a test needs several.
class VaultHarness {
public:
    TestApp t{TestApp::Options{.run_setup = false, .fake_keyring = false}};
    std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
    std::shared_ptr<ScriptedVerifier> verifier = std::make_shared<ScriptedVerifier>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Set before start() to use a real verifier in place of the scripted one.
    std::shared_ptr<platform::Verifier> system_verifier;

    enum class WithClipboard { Yes, No };

    void start(WithClipboard with_clipboard = WithClipboard::Yes) {
        t.app().state().manage<platform::KeyStore>(keys);
        if (system_verifier)
            t.app().state().manage<platform::Verifier>(system_verifier);
        else
            t.app().state().manage<platform::Verifier>(verifier);
        t.app().state().manage<core::Clock>(clock);
        if (with_clipboard == WithClipboard::Yes)
            t.app().state().manage<platform::Clipboard>(clipboard);
        auto done = lib::setup(t.app());
        ASSERT_TRUE(done) << done.error().text();
        wait_for_check();
    }

    // The start-up availability check runs on its own thread; tests that count checks wait for it.
    void wait_for_check() {
        auto vault = t.app().state().try_get<vault::VaultState>();
        if (!vault)
            return;
        test::eventually([&] { return !vault->check_running().load(); }, std::chrono::seconds(5));
    }

    std::filesystem::path vault_file() const { return t.data_dir() / "vault.bin"; }
    std::filesystem::path log_file() const { return t.data_dir() / "vault-access.jsonl"; }

    // A key in the fake keyring, as its Base64 text.
    vault::MasterKey put_key() {
        auto key = vault::MasterKey::random();
        keys->set("vault-master-key", vault::detail::base64_encode(
                                          std::string_view(reinterpret_cast<char const*>(key.data()), 32)));
        return key;
    }

    json create(json input) {
        auto answer = t.call("vault_create", {{"input", std::move(input)}});
        EXPECT_TRUE(answer.ok()) << answer.value.dump();
        return answer.value;
    }

    // A vault.bin with one login ("e1", secret "s3cret") under `key`.
    void write_vault(vault::MasterKey const& key) {
        vault::VaultFile file;
        vault::VaultRecord r;
        r.id = "e1";
        r.kind = vault::VaultKind::Login;
        r.title = "Bank";
        r.created_at = r.updated_at = "2026-01-01T00:00:00.000Z";
        r.secret = platform::SecretText("s3cret");
        file.entries.push_back(std::move(r));
        std::filesystem::create_directories(vault_file().parent_path());
        ASSERT_TRUE(vault::save_records(vault_file(), key, file));
    }

    std::vector<json> log_lines() const {
        std::vector<json> out;
        std::istringstream in(read_bytes(log_file()));
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                out.push_back(json::parse(line));
        return out;
    }
};

class VaultFixture : public ::testing::Test, public VaultHarness {};

}  // namespace orvo::test
