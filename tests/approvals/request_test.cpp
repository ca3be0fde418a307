/*
 * Fixes the JSON exchanged for an approval: the request going out and the decision coming back. A
 * request is compared as dumped text, risks become lower-case words, and a decision is read from
 * either a bare word or an object with that word as its single key and null as its value. Other
 * shapes come back as an error that lists the accepted words.
 */
#include "approvals/request.h"

#include <gtest/gtest.h>

namespace orvo::approvals {
namespace {

using nlohmann::json;

TEST(ApprovalRequestJson, KeysInOrderAndNullConversation) {
    // Designated initializers must follow the declaration order of the fields, so reordering
    // ApprovalRequest stops this from compiling.
    ApprovalRequest request{
        .id = "3f0c2a9e-1b7d-4c52-9e8f-0a1b2c3d4e5f",
        .tool_name = "Bash",
        .title = "Run a command",
        .detail = "ls",
        .input = json{{"z", 1}, {"command", "ls"}},
        .risk = ApprovalRisk::Medium,
        .conversation_id = std::nullopt,
        .created_at = "2026-01-02T03:04:05.678Z",
    };
    // Comparing text checks key order, which comparing json objects with sorted keys would miss.
    // The outer keys keep their written order, while the nested input is sorted: z goes in before
    // command but comes out after it.
    EXPECT_EQ(to_json(request).dump(),
              R"({"id":"3f0c2a9e-1b7d-4c52-9e8f-0a1b2c3d4e5f","toolName":"Bash","title":"Run a command",)"
              R"("detail":"ls","input":{"command":"ls","z":1},"risk":"medium","conversationId":null,)"
              R"("createdAt":"2026-01-02T03:04:05.678Z"})");

    request.conversation_id = "c1";
    request.risk = ApprovalRisk::High;
    request.input = nullptr;
    auto value = to_json(request);
    EXPECT_EQ(value["conversationId"], "c1");
    EXPECT_EQ(value["risk"], "high");
    EXPECT_TRUE(value["input"].is_null());
}

TEST(ApprovalRequestJson, RiskWords) {
    EXPECT_EQ(to_word(ApprovalRisk::Low), "low");
    EXPECT_EQ(to_word(ApprovalRisk::Medium), "medium");
    EXPECT_EQ(to_word(ApprovalRisk::High), "high");
}

TEST(ApprovalRequestJson, ReadDecision) {
    struct Accepted {
        json value;
        ApprovalDecision decision;
    };
    Accepted const accepted[] = {
        {"allow", ApprovalDecision::Allow},
        {"allowSession", ApprovalDecision::AllowSession},
        {"deny", ApprovalDecision::Deny},
        {json::parse(R"({"deny": null})"), ApprovalDecision::Deny},
        {json::parse(R"({"allowSession": null})"), ApprovalDecision::AllowSession},
    };
    for (auto const& c : accepted) {
        auto read = read_decision(c.value);
        ASSERT_TRUE(read) << c.value.dump() << ": " << read.error().text();
        EXPECT_EQ(*read, c.decision) << c.value.dump();
    }

    // Near misses: a key whose value isn't null, two decisions at once, an unknown word, wrong
    // case, snake case, and values that are neither string nor object. An approval must not come
    // out of a malformed reply such as ["allow"].
    json const refused[] = {
        json::parse(R"({"deny": 1})"),
        json::parse(R"({"deny": {}})"),
        json::parse(R"({"allow": null, "deny": null})"),
        json::parse(R"({"maybe": null})"),
        json::object(),
        "Allow",
        "allow_session",
        "",
        3,
        nullptr,
        true,
        json::array({"allow"}),
    };
    for (auto const& value : refused) {
        auto read = read_decision(value);
        ASSERT_FALSE(read) << value.dump();
        // The text says what is wanted, so the owner of the caller can fix it.
        EXPECT_NE(read.error().text().find("expected \"allow\", \"allowSession\" or \"deny\""), std::string::npos)
            << read.error().text();
    }
}

}  // namespace
}  // namespace orvo::approvals
