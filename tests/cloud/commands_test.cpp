/*
 * Runs the cloud commands by name, as the UI would, and compares both their answers and the
 * requests that reach the loopback service. Commands that need an account register one on first
 * use and then send its token as a bearer header, while prices are fetched without either. Service
 * errors come back as the command's code and message. The last test covers the price request made
 * at start-up, whose failures go to the log alone.
 */
#include <gtest/gtest.h>

#include "cloud/commands.h"
#include "cloud_fixture.h"
#include "support/log_capture.h"
#include "support/processes.h"

namespace orvo::test {
namespace {

using CloudCommands = CloudFixture;

TEST_F(CloudCommands, AccountRegistersAFreshInstallFirst) {
    auto answer = t().call("cloud_account");
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(answer.value, json::parse(R"({"account": {"balanceUsd": 3.5}, "recent": []})"));
    auto sent = requests();
    // Exactly two requests in this order: the account call needs the token that the registration
    // returns.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["path"], "/v1/register");
    EXPECT_EQ(sent[1]["method"], "GET");
    EXPECT_EQ(sent[1]["path"], "/v1/account");
    EXPECT_EQ(sent[1]["headers"]["authorization"], "Bearer orvo_test_1");
}

TEST_F(CloudCommands, PricesNeedNoAccount) {
    auto answer = t().call("cloud_prices");
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(answer.value["currency"]["rates"]["USD"], 1);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_FALSE(requests()[0]["headers"].contains("authorization"));
    // Fetching prices must not create an account as a side effect, in the keyring or on disk.
    EXPECT_FALSE(keyring_token());
    EXPECT_FALSE(std::filesystem::exists(account_file()));
}

TEST_F(CloudCommands, CheckoutTakesOneToFiveHundredDollars) {
    // 0.99 and 500.01 sit just outside the range; 1 and 500 below are accepted, so both ends are
    // inclusive.
    for (double amount : {0.5, 0.0, -3.0, 0.99, 500.01, 500.5}) {
        SCOPED_TRACE(amount);
        auto refused = t().call("cloud_checkout", {{"amountUsd", amount}});
        EXPECT_EQ(refused.code(), "bad_amount");
        EXPECT_EQ(refused.message(), "Choose an amount between $1 and $500.");
    }
    EXPECT_TRUE(requests().empty());  // not even a registration
    // Integers and fractions are both valid input, but the amount is sent as a floating-point
    // number: 1 arrives as 1.0.
    for (json amount : {json(1), json(500), json(5), json(12.5)}) {
        SCOPED_TRACE(amount.dump());
        auto sent = t().call("cloud_checkout", {{"amountUsd", amount}});
        ASSERT_TRUE(sent.ok()) << sent.message();
    }
    std::vector<std::string> bodies;
    for (auto const& r : requests())
        if (r["path"] == "/v1/checkout") {
            bodies.push_back(r["body"]);
            EXPECT_EQ(r["headers"]["content-type"], "application/json");
            EXPECT_EQ(r["headers"]["authorization"], "Bearer orvo_test_1");
        }
    EXPECT_EQ(bodies, (std::vector<std::string>{R"({"amountUsd":1.0})", R"({"amountUsd":500.0})",
                                                R"({"amountUsd":5.0})", R"({"amountUsd":12.5})"}));
    EXPECT_EQ(count("POST", "/v1/register"), 1u);
    // A string fails while the arguments are read, so the answer is a rejection and not the
    // bad_amount error.
    auto wrong_type = t().call("cloud_checkout", {{"amountUsd", "5"}});
    EXPECT_EQ(wrong_type.kind, Answer::Kind::Rejected);
    EXPECT_TRUE(wrong_type.message().starts_with("invalid args `amountUsd` for command `cloud_checkout`")) << wrong_type.message();
}

TEST_F(CloudCommands, AutoTopupSendsAllThreeKeysUnchecked) {
    // Values that checkout would refuse, such as 0, are passed on as they are; judging them is
    // left to the service.
    auto answer = t().call("cloud_set_auto_topup", {{"enabled", false}, {"thresholdUsd", -2}, {"amountUsd", 0}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    auto sent = requests().back();
    EXPECT_EQ(sent["method"], "PUT");
    EXPECT_EQ(sent["path"], "/v1/account/auto-topup");
    // The keys are in alphabetical order because nlohmann::json sorts object keys, whatever order
    // the caller used.
    EXPECT_EQ(sent["body"], R"({"amountUsd":0.0,"enabled":false,"thresholdUsd":-2.0})");
    EXPECT_EQ(answer.value, json::parse(R"({"received": {"amountUsd": 0.0, "enabled": false, "thresholdUsd": -2.0}})"));
    // Types are still checked: the number 1 isn't taken as true.
    auto wrong = t().call("cloud_set_auto_topup", {{"enabled", 1}, {"thresholdUsd", 1}, {"amountUsd", 5}});
    EXPECT_TRUE(wrong.message().starts_with("invalid args `enabled`")) << wrong.message();
}

TEST_F(CloudCommands, ServiceFailuresReachTheUiAndKeepTheToken) {
    // Registration isn't scripted, so it gets the service's default answer and the first command
    // still obtains orvo_test_1.
    script({{"POST /v1/checkout", {{"status", 402}, {"json", {{"error", {{"code", "no_credits"}, {"message", "Buy credits."}}}}}}},
            {"GET /v1/account", {{"status", 401}, {"json", {{"error", {{"code", "unauthorized"}}}}}}},
            {"PUT /v1/account/auto-topup", {{"status", 200}, {"text", ""}}}});
    auto checkout = t().call("cloud_checkout", {{"amountUsd", 10}});
    EXPECT_EQ(checkout.code(), "no_credits");
    EXPECT_EQ(checkout.message(), "Buy credits.");
    auto account = t().call("cloud_account");
    EXPECT_EQ(account.code(), "cloud_unauthorized");
    EXPECT_EQ(account.message(), "Orvo Cloud answered 401 Unauthorized.");
    // A 401 doesn't discard the token. Dropping it would make the next command register again,
    // which the count at the end rules out.
    EXPECT_EQ(keyring_token(), "orvo_test_1");
    auto empty = t().call("cloud_set_auto_topup", {{"enabled", true}, {"thresholdUsd", 1}, {"amountUsd", 5}});
    ASSERT_TRUE(empty.ok()) << empty.message();
    // A 200 with an empty body is a success whose value is null.
    EXPECT_TRUE(empty.value.is_null());
    EXPECT_EQ(count("POST", "/v1/register"), 1u);
}

class CloudPrefetch : public CloudFixture {
protected:
    // Called from SetUp before the app is built, so the 503 is scripted before the request goes
    // out 50 ms after start-up.
    void adjust(cloud::CloudOptions& options) override {
        options.prefetch_delay = 50ms;
        script({{"GET /v1/prices", {{"status", 503}, {"text", ""}}}});
    }
    // As a member it is constructed before SetUp starts the app, so the start-up request can't log
    // anything before the capture exists.
    LogCapture log_;
    // Polls for up to five seconds and returns false if no message with the prefix turns up.
    bool wait_for(LogCapture const& log, std::string_view prefix) {
        return eventually([&] { return log.has_prefix(prefix); }, 5s);
    }
};

TEST_F(CloudPrefetch, FailuresAreOnlyLogged) {
    // The start-up routine started the request; the capture lives in the fixture, so it sees it.
    auto& log = log_;
    // The request runs in the background, so the test has to wait for its log line before checking
    // the count.
    ASSERT_TRUE(wait_for(log, "Orvo Cloud answered"));
    EXPECT_TRUE(log.has("Orvo Cloud answered 503 Service Unavailable"));
    EXPECT_EQ(count("GET", "/v1/prices"), 1u);

    TestApp closed({.subsystems = {lib::Subsystem::Settings, lib::Subsystem::Vault, lib::Subsystem::Cloud},
                    .cloud = [] {
                        // Starts from options whose service can't be reached and shortens the
                        // delay so the request is made soon after start-up.
                        auto options = closed_cloud();
                        options.prefetch_delay = 20ms;
                        return options;
                    }()});
    // Both apps log into the same capture; this prefix differs from the first app's line, so that
    // earlier message can't satisfy the wait.
    ASSERT_TRUE(wait_for(log, "Orvo Cloud unreachable: "));  // started by the start-up routine
    // The failure emits no event, so the UI isn't told of it.
    EXPECT_TRUE(closed.events().events().empty());
}

}  // namespace
}  // namespace orvo::test
