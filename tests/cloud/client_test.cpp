/*
 * Checks how answers from Orvo Cloud become values or coded errors, and how an install finds,
 * creates and stores its account token. The first two tests call plain functions with no server,
 * while the CloudAccount tests run the app against the fixture's loopback service. There
 * load_account looks for a stored token, and ensure_account registers with POST /v1/register when
 * no usable one turns up. A new token ends up in the keyring, or in the account file when the
 * keyring refuses it. The tests judge this from the service's request log, the keyring entry and
 * the file on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <thread>

#include "cloud/client.h"
#include "cloud_fixture.h"
#include "common/http.h"
#include "support/log_capture.h"

namespace orvo::test {
namespace {

TEST(CloudReadResponse, AnswersBecomeValuesOrCodedErrors) {
    struct Case {
        std::string_view name;
        long status;
        std::string body;
        std::string code;  // empty: a value
        // The dumped JSON when code is empty, otherwise the error text.
        std::string message_or_value;
    };
    // Code and text are settled separately. "NO_CREDITS" is not a known code and becomes
    // cloud_error, yet its message "Top up." is kept. With code 7 and message 8 neither is a
    // string, so both fall back and the text is built from the status: "Orvo Cloud answered 409
    // Conflict." Two known codes are renamed: unauthorized and not_configured gain the prefix
    // cloud_.
    Case const cases[] = {
        {"2xx JSON", 200, R"({"a": [1, 2]})", "", R"({"a":[1,2]})"},
        {"2xx empty", 204, "", "", "null"},
        {"2xx not JSON", 201, "<html>", "", "null"},
        {"503 not JSON", 503, "oops", "cloud_error", "Orvo Cloud answered 503 Service Unavailable."},
        {"502 no body", 502, "", "cloud_error", "Orvo Cloud answered 502 Bad Gateway."},
        {"401 without message", 401, R"({"error": {"code": "unauthorized"}})", "cloud_unauthorized",
         "Orvo Cloud answered 401 Unauthorized."},
        {"402 no_credits", 402, R"({"error": {"code": "no_credits", "message": "Top up first."}})", "no_credits",
         "Top up first."},
        {"codes are case-sensitive", 402, R"({"error": {"code": "NO_CREDITS", "message": "Top up."}})", "cloud_error",
         "Top up."},
        {"an empty message stays empty", 400, R"({"error": {"code": "bad_amount", "message": ""}})", "bad_amount", ""},
        {"unknown status", 599, "", "cloud_error", "Orvo Cloud answered 599 <unknown status code>."},
        {"code not a string", 409, R"({"error": {"code": 7, "message": 8}})", "cloud_error",
         "Orvo Cloud answered 409 Conflict."},
        {"preview_limit", 403, R"({"error": {"code": "preview_limit", "message": "m"}})", "preview_limit", "m"},
        {"preview_closed", 403, R"({"error": {"code": "preview_closed", "message": "m"}})", "preview_closed", "m"},
        {"payments_unavailable", 503, R"({"error": {"code": "payments_unavailable"}})", "payments_unavailable",
         "Orvo Cloud answered 503 Service Unavailable."},
        {"not_configured", 500, R"({"error": {"code": "not_configured", "message": "m"}})", "cloud_not_configured", "m"},
        {"a nested too deep body is no JSON", 500, std::string(200, '[') + std::string(200, ']'), "cloud_error",
         "Orvo Cloud answered 500 Internal Server Error."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = cloud::read_response(http::Response{c.status, c.body});
        if (c.code.empty()) {
            // Stops before the value of a failed result is read; the cases after it don't run
            // either.
            ASSERT_TRUE(got) << got.error().text();
            // dump() writes compact JSON, so the body {"a": [1, 2]} is expected back without
            // spaces. A 2xx body that is empty or unparsable counts as success with the value
            // null.
            EXPECT_EQ(got->dump(), c.message_or_value);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().code(), c.code);
            EXPECT_EQ(got.error().text(), c.message_or_value);
        }
    }
}

TEST(CloudTokens, OnlyTokensWithThePrefixAreUsable) {
    // The bare prefix passes, so nothing has to follow it.
    EXPECT_TRUE(cloud::usable_token("orvo_", "orvo_"));
    EXPECT_TRUE(cloud::usable_token("orvo_abc", "orvo_"));
    // The match is case-sensitive and anchored at the start: "orvo" is one character short, and
    // "xorvo_abc" has the prefix one place too late.
    for (auto bad : {"", "orvo", "ORVO_abc", "xorvo_abc", "mivr_abc"}) EXPECT_FALSE(cloud::usable_token(bad, "orvo_")) << bad;
}

using CloudAccount = CloudFixture;

TEST_F(CloudAccount, RegistersOnceAndKeepsTheTokenInTheKeyring) {
    // Has to exist before ensure_account runs, or the line about the new account would be missed.
    LogCapture log;
    // Loading looks for a token but doesn't register one.
    EXPECT_FALSE(cloud::load_account(app()));
    auto first = cloud::ensure_account(app());
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, "orvo_test_1");
    auto again = cloud::ensure_account(app());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, "orvo_test_1");
    EXPECT_EQ(count("POST", "/v1/register"), 1u);
    EXPECT_EQ(keyring_token(), "orvo_test_1");
    EXPECT_FALSE(std::filesystem::exists(account_file()));
    std::size_t lines = 0;
    for (auto const& r : log.records()) {
        // No log message may contain the token, not even the one reporting the new account.
        EXPECT_EQ(r.message.find("orvo_test_1"), std::string::npos) << r.message;
        if (r.message == "Orvo Cloud: account created for this install") ++lines;
    }
    EXPECT_EQ(lines, 1u);
    // Registration carries no body and no token.
    auto reg = requests().front();
    EXPECT_EQ(reg["body"], "");
    EXPECT_FALSE(reg["headers"].contains("authorization"));
}

TEST_F(CloudAccount, OverlappingFirstCallsShareOneRegistration) {
    // The delay holds the first registration open while the other threads arrive. With an instant
    // answer, late callers could simply load the stored token and the overlap would go untested.
    script({{"POST /v1/register", {{"status", 200}, {"json", {{"token", "orvo_shared"}}}, {"delay", 0.3}}}});
    std::vector<std::future<Result<std::string>>> calls;
    // The async policy forces a thread per call; the default policy may defer the work until
    // get(), which would run the calls one after another.
    for (int i = 0; i < 10; ++i)
        calls.push_back(std::async(std::launch::async, [this] { return cloud::ensure_account(app()); }));
    for (auto& call : calls) {
        // If a check below ends the test early, the remaining futures still wait for their threads
        // when they are destroyed, so no call outlives the fixture.
        auto token = call.get();
        ASSERT_TRUE(token) << token.error().text();
        EXPECT_EQ(*token, "orvo_shared");
    }
    EXPECT_EQ(count("POST", "/v1/register"), 1u);
    EXPECT_EQ(keyring_token(), "orvo_shared");
}

TEST_F(CloudAccount, WithoutAKeyringTheTokenGoesToAPrivateFile) {
    t().key_store().make_unavailable("no Secret Service");
    t().key_store().fail_stores("no Secret Service");
    auto token = cloud::ensure_account(app());
    ASSERT_TRUE(token) << token.error().text();
    auto text = storage_text(account_file());
    // Compared byte for byte: two-space indent and no newline at the end.
    EXPECT_EQ(text, "{\n  \"token\": \"orvo_test_1\"\n}");
    struct stat st{};
    ASSERT_EQ(::stat(account_file().c_str(), &st), 0);
    // The mask drops the file type bits; 0600 lets the owner read and write and gives nobody else
    // access.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(cloud::load_account(app()), "orvo_test_1");

    // Once a keyring is there the file's token moves into it, without a request.
    t().key_store().make_unavailable(std::nullopt);
    t().key_store().fail_stores(std::nullopt);
    // Loading has a side effect here: it stores the file's token in the keyring and then removes
    // the file.
    EXPECT_EQ(cloud::load_account(app()), "orvo_test_1");
    EXPECT_EQ(keyring_token(), "orvo_test_1");
    EXPECT_FALSE(std::filesystem::exists(account_file()));
    EXPECT_EQ(count("POST", "/v1/register"), 1u);
}

TEST_F(CloudAccount, AFileWithExtraKeysAndAUsableTokenIsUsedAsItIs) {
    write_text(account_file(), R"({"token": "orvo_kept", "other": 1})");
    auto token = cloud::ensure_account(app());
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, "orvo_kept");
    EXPECT_TRUE(requests().empty());
    // Using the file's token also copies it into the working keyring.
    EXPECT_EQ(keyring_token(), "orvo_kept");
}

TEST_F(CloudAccount, FilesWithoutAUsableTokenAreNoAccount) {
    // Covers an empty, missing, wrongly prefixed or non-string token, and text that isn't a JSON
    // object. In the last entry the token itself is fine, but the trailing word makes the whole
    // file unparsable.
    std::string_view const files[] = {R"({"token": ""})", R"({})", R"({"token": "orv"})", R"({"token": "abcd_x"})",
                                      "not json", "[1]", "7", R"({"token": 12})", R"({"token": "orvo_x"} trailing)"};
    int n = 0;
    for (auto file : files) {
        SCOPED_TRACE(file);
        // Drops the token registered in the previous round; otherwise load_account would find it
        // and the file under test wouldn't matter.
        t().key_store().erase("cloud-account");
        write_text(account_file(), file);
        EXPECT_FALSE(cloud::load_account(app()));
        auto token = cloud::ensure_account(app());
        ASSERT_TRUE(token) << token.error().text();
        // The service numbers its tokens, so the second round expects orvo_test_2, which proves
        // that each round registered anew.
        EXPECT_EQ(*token, "orvo_test_" + std::to_string(++n));
        // The new token replaces the file's unusable one.
        EXPECT_FALSE(std::filesystem::exists(account_file()));
    }
}

TEST_F(CloudAccount, RegistrationWithoutAUsableTokenFailsAndKeepsTheFile) {
    t().key_store().make_unavailable("no Secret Service");
    write_text(account_file(), R"({"token": "bad"})");
    // Every answer has status 200, so the failure comes from the missing or unusable token and not
    // from the status.
    json const answers[] = {{{"status", 200}, {"json", {{"other", 1}}}},
                            {{"status", 200}, {"json", {{"token", 5}}}},
                            {{"status", 200}, {"json", {{"token", "tok_12345"}}}},
                            {{"status", 200}, {"text", ""}}};
    for (auto const& answer : answers) {
        SCOPED_TRACE(answer.dump());
        script({{"POST /v1/register", answer}});
        auto token = cloud::ensure_account(app());
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().code(), "cloud_error");
        EXPECT_EQ(token.error().text(), "Orvo Cloud didn't create an account.");
        // A failed registration leaves the old file untouched, even though its token is unusable.
        EXPECT_EQ(storage_text(account_file()), R"({"token": "bad"})");
    }
    // An error status keeps its own text instead of the one for a successful answer without a
    // token.
    script({{"POST /v1/register", {{"status", 503}, {"text", "down"}}}});
    auto down = cloud::ensure_account(app());
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().code(), "cloud_error");
    EXPECT_EQ(down.error().text(), "Orvo Cloud answered 503 Service Unavailable.");
}

TEST_F(CloudAccount, AStalledOrClosedServiceIsANetworkFailure) {
    // The service accepts the request but doesn't answer, so the call ends through the fixture's
    // two-second limit.
    script({{"POST /v1/register", {{"stall", true}}}});
    auto stalled = cloud::ensure_account(app());
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().code(), "cloud_network");
    // Just the start and end are compared, since the reason between them comes from the transport.
    EXPECT_TRUE(stalled.error().text().starts_with("Couldn't reach Orvo Cloud: ")) << stalled.error().text();
    EXPECT_TRUE(stalled.error().text().ends_with(". Check your internet connection.")) << stalled.error().text();

    // Built without the fixture's cloud options, so it isn't pointed at the loopback server and
    // its registration can't connect.
    TestApp closed({.subsystems = {lib::Subsystem::Settings, lib::Subsystem::Vault, lib::Subsystem::Cloud}});
    auto refused = cloud::ensure_account(closed.app());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "cloud_network");
    EXPECT_TRUE(refused.error().text().ends_with(". Check your internet connection."));
    EXPECT_FALSE(closed.key_store().get("cloud-account"));
}

}  // namespace
}  // namespace orvo::test
