// The approval commands: the pending list in creation order and the owner's answer with its argument errors.
#include "common/time_text.h"
#include "flow_fixture.h"
#include "support/processes.h"

namespace orvo::test {
namespace {

TEST(ApprovalCommands, PendingListsWaitingRequestsOldestFirst) {
    FlowHarness h;
    auto none = h.t().call("approvals_pending");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value, Json::array());

    std::vector<FlowHarness::Call> calls;
    for (auto name : {"a", "b", "c"}) {
        calls.push_back(h.start("Bash", {{"command", name}}, ""));
        // The next request starts only after this one is shown, so the loop order is also the
        // creation order the list is checked against.
        ASSERT_TRUE(h.wait_shown(calls.back()));
        // Creation times are kept to the millisecond or finer: the next request waits for the clock to pass this one.
        auto shown_at = time_text::now_rfc3339();
        ASSERT_TRUE(eventually([&] { return time_text::now_rfc3339() != shown_at; }, 1s, 1ms));
    }
    auto listed = h.t().call("approvals_pending");
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed.value.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(listed.value[i]["id"], calls[i].request.id);
        // The empty conversation id given to `start` comes back as null, not as an empty string.
        EXPECT_TRUE(listed.value[i]["conversationId"].is_null());
    }
    // Answers the three requests, so none is left waiting when the harness is torn down.
    for (auto const& call : calls)
        ASSERT_TRUE(h.respond(call, "deny").ok());
}

TEST(ApprovalCommands, RespondDeliversOneDecisionAndRefusesBadArguments) {
    FlowHarness h;
    auto call = h.start("Bash", {{"command", "ls"}});
    ASSERT_TRUE(h.wait_shown(call));

    struct Refusal {
        char const* name;
        Json args;
        char const* message;
    };
    // The first row has nearly the shape of a valid answer: a word as key is accepted with null
    // under it, as `allowSession` shows further down, but not with a number. The messages are
    // searched for as part of the answer's text, so text around them may differ.
    Refusal const refusals[] = {
        {"number under the word", {{"id", call.request.id}, {"decision", {{"deny", 1}}}},
         "invalid args `decision` for command `approval_respond`"},
        {"unknown word", {{"id", call.request.id}, {"decision", "maybe"}},
         "invalid args `decision` for command `approval_respond`"},
        {"no decision", {{"id", call.request.id}}, "invalid args `decision` for command `approval_respond`"},
        {"id not a string", {{"id", 7}, {"decision", "allow"}}, "invalid args `id` for command `approval_respond`"},
    };
    for (auto const& r : refusals) {
        SCOPED_TRACE(r.name);
        auto answer = h.t().call("approval_respond", r.args);
        EXPECT_FALSE(answer.ok());
        EXPECT_NE(answer.message().find(r.message), std::string::npos) << answer.message();
    }
    // None of them reached the task.
    EXPECT_TRUE(call.session->lines().empty());

    // These arguments are well formed, so the call gets past the argument checks and fails on the
    // lookup, with a code of its own.
    auto unknown = h.t().call("approval_respond", {{"id", "nope"}, {"decision", "allow"}});
    EXPECT_EQ(unknown.code(), "not_found");
    EXPECT_EQ(unknown.message(), "This approval request is no longer pending.");

    // The request survived the refused calls and takes this answer. The "deny" after it finds
    // nothing pending, and the task still receives "allow", so a late second answer can't overturn
    // the first.
    auto first = h.respond(call, {{"allowSession", nullptr}});
    ASSERT_TRUE(first.ok()) << first.message();
    EXPECT_TRUE(first.value.is_null());
    EXPECT_EQ(h.respond(call, "deny").code(), "not_found");
    EXPECT_EQ(FlowHarness::behavior(h.answer(call)), "allow");
}

TEST(ApprovalCommands, WithoutTheStateTheListIsEmptyAndAnswersAreRefused) {
    // With setup skipped, reading and answering differ: the list is simply empty, while an answer
    // gets the general code "error" instead of "not_found", which would suggest the request had
    // existed.
    TestApp t(TestApp::Options{.run_setup = false});
    auto listed = t.call("approvals_pending");
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed.value, Json::array());
    auto answer = t.call("approval_respond", {{"id", "x"}, {"decision", "allow"}});
    EXPECT_EQ(answer.code(), "error");
    EXPECT_EQ(answer.message(), "Approvals are not ready yet");
    EXPECT_FALSE(approvals::take_confirmation(t.app(), "vault:x"));
}

}  // namespace
}  // namespace orvo::test
