// The account token against a real gnome-keyring in a private D-Bus session started by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cloud_fixture.h"
#include "common/log.h"
#include "platform/key_store.h"
#include "support/keyring_session.h"

namespace orvo::test {
namespace {

// Its presence marks the process inside the private session; the value is not looked at.
constexpr char const* child_flag = "ORVO_CLOUD_KEYRING_CHILD";

TEST(CloudKeyring, TheTokenLivesInTheKeyringAndNeverInTheLog) {
    // The outer run hands over its own test name, which must match the TEST line, and returns; the
    // checks below need the variable set.
    if (!std::getenv(child_flag)) {
        EXPECT_EQ(run_in_keyring_session("CloudKeyring.TheTokenLivesInTheKeyringAndNeverInTheLog", child_flag), 0);
        return;
    }
    // An inherited proxy could divert requests meant for the loopback service, so both spellings
    // go before anything connects.
    for (auto name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) ::unsetenv(name);
    TempDir dir;
    LoopbackServer service(ORVO_CLOUD_SERVICE, {"--log", (dir / "requests.jsonl").string()});
    log::init({.dir = dir / "logs", .to_stdout = false});
    auto options = closed_cloud();
    options.base_url = service.base();
    {
        TestApp t({.fake_keyring = false,
                   .subsystems = {lib::Subsystem::Settings, lib::Subsystem::Vault, lib::Subsystem::Cloud},
                   .cloud = options});
        auto account = t.call("cloud_account");
        ASSERT_TRUE(account.ok()) << account.message();
        // The second call must be answered from the account already kept: the count at the end
        // allows one registration for both.
        auto again = t.call("cloud_account");
        ASSERT_TRUE(again.ok()) << again.message();
        EXPECT_FALSE(std::filesystem::exists(t.data_dir() / "cloud-account.json"));
    }
    // The log is closed before its file is read below.
    log::shutdown();
    auto store = platform::make_libsecret_key_store();
    auto kept = store->load("MIVOR", "cloud-account");
    ASSERT_EQ(kept.status, platform::KeyLookup::Status::Found) << kept.error;
    EXPECT_EQ(kept.text.str(), "orvo_test_1");
    auto log_text = storage_text(dir / "logs" / "Orvo.log");
    // Finding this line proves the log was written; without it, the token's absence from an empty
    // log would prove nothing.
    EXPECT_NE(log_text.find("Orvo Cloud: account created for this install"), std::string::npos) << log_text;
    EXPECT_EQ(log_text.find("orvo_test_1"), std::string::npos);
    std::size_t registrations = 0;
    for (auto const& r : read_json_lines(dir / "requests.jsonl"))
        if (r["path"] == "/v1/register") ++registrations;
    EXPECT_EQ(registrations, 1u);
}

}  // namespace
}  // namespace orvo::test
