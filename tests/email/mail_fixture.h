// The mail reader against the scripted TLS IMAP server (tests/fakes/imap): the server with its own test
// authority, a vault laid out with e-mail entries, and reader options that trust that authority only,
// with short step limits, the Prague time zone and a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <date/tz.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "email/reader.h"
#include "lib/setup.h"
#include "support/await.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "vault/file.h"
#include "vault/vault_fixture.h"

namespace orvo::test {

class FakeImap {
public:
    FakeImap() {
        write_text(script_path(), "{}");
        server_ = std::make_unique<LoopbackServer>(
            ORVO_IMAP_SERVER, std::vector<std::string>{"--dir", dir_.path().string(), "--script", script_path().string()});
    }

    int port() const { return server_->port(); }
    void script(nlohmann::json const& script) { write_text(script_path(), script.dump()); }
    std::string ca_pem() const { return read_bytes(dir_.path() / "ca.pem"); }

    // The command lines of every connection so far without their tags, in order.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (auto const& record : read_json_lines(dir_.path() / "wire.jsonl"))
            if (record.contains("line")) {
                auto line = record["line"].get<std::string>();
                auto space = line.find(' ');
                out.push_back(space == std::string::npos ? line : line.substr(space + 1));
            }
        return out;
    }
    std::size_t connections() const {
        std::size_t closed = 0;
        for (auto const& record : read_json_lines(dir_.path() / "wire.jsonl"))
            closed += record.value("event", "") == "closed";
        return closed;
    }

private:
    std::filesystem::path script_path() const { return dir_.path() / "script.json"; }

    TempDir dir_;
    std::unique_ptr<LoopbackServer> server_;
};

// 00:30 on 5 March 2025 in Prague.
inline std::chrono::system_clock::time_point prague_half_past_midnight() {
    using namespace std::chrono;
    return sys_days(year{2025} / 3 / 4) + hours(23) + minutes(30);
}

class MailFixture : public ::testing::Test, public VaultHarness {
protected:
    FakeImap imap;
    std::shared_ptr<email::MailOptions> options = std::make_shared<email::MailOptions>();

    void SetUp() override {
        options->trust = email::TrustAnchors::certificates(imap.ca_pem());
        auto limit = std::chrono::milliseconds(3000);
        options->steps = {limit, limit, limit, limit, limit, limit, limit};
        // The PC is in Prague, an hour past the half past midnight.
        clock->set_zone("Europe/Prague");
        clock->set_wall(prague_half_past_midnight() + std::chrono::hours(1));
    }

    // An e-mail entry of the vault on the fake server.
    vault::VaultRecord account(std::string id, std::string address = "owner@example.com",
                               std::optional<std::string> password = "Sekr1t pw") {
        vault::VaultRecord r;
        r.id = std::move(id);
        r.kind = vault::VaultKind::Email;
        r.title = "Work mail";
        r.email = vault::EmailAccountConfig{std::move(address), "localhost", static_cast<std::uint16_t>(imap.port()), ""};
        r.created_at = r.updated_at = "2026-01-01T00:00:00.000Z";
        if (password)
            r.secret = platform::SecretText(*password);
        return r;
    }

    // The move-only records as one list.
    template <class... R>
    static std::vector<vault::VaultRecord> records(R&&... each) {
        std::vector<vault::VaultRecord> out;
        (out.push_back(std::forward<R>(each)), ...);
        return out;
    }

    // Lays out vault.bin with the records and starts what the reader needs.
    void start_with(std::vector<vault::VaultRecord> records,
                    lib::Subsystems subsystems = {lib::Subsystem::Settings, lib::Subsystem::Vault}) {
        auto key = put_key();
        vault::VaultFile file;
        file.entries = std::move(records);
        std::filesystem::create_directories(vault_file().parent_path());
        ASSERT_TRUE(vault::save_records(vault_file(), key, file));
        t.app().state().manage<platform::KeyStore>(keys);
        t.app().state().manage<platform::Verifier>(verifier);
        t.app().state().manage<core::Clock>(clock);
        t.app().state().manage(options);
        auto done = lib::setup(t.app(), subsystems);
        ASSERT_TRUE(done) << done.error().text();
        wait_for_check();
    }

    Result<std::vector<email::EmailSummary>> read(std::string id, std::uint32_t since_hours = 1,
                                                  std::uint32_t max_emails = 10, bool unseen_only = false) {
        return await(t.app(), email::fetch_new_mail(t.app(), {std::move(id), since_hours, max_emails, unseen_only}));
    }
};

}  // namespace orvo::test
