// The orchestrator's records as JSON: the table forms, the array forms and the refusals.
#include <string>

#include <gtest/gtest.h>

#include "lab/orchestrator/core/carry_over.h"
#include "lab/orchestrator/core/records.h"

namespace orvo::lab::orchestrator::core {
namespace {

// Checks the orchestrator's records in both directions: a reader turns a JSON node into a struct
// or refuses it, and a writer's dump is compared character by character. The tests that read nodes
// pass their text through doc, which must get valid JSON, so a refusal there comes from the reader
// and not from the parser. The carry-over text is parsed by its own function from raw text,
// because its rules on repeated keys and trailing text concern the text itself.
json_doc::Node doc(std::string const& text) {
    auto parsed = json_doc::parse(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed;
}

TEST(OrchestratorRecords, RefsKeepOnlyTheirPresentIds) {
    EXPECT_EQ(refs_value(Refs{}).dump(), "{}");
    // A null id counts as absent: the read succeeds and the result is empty, not a refusal.
    auto none = read_refs(doc(R"({"hypothesisId": null})"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // The unknown key "colour" is skipped, so one known id is enough for a match.
    auto kb = read_refs(doc(R"({"kbId": "KB-0001", "colour": "red"})"));
    ASSERT_TRUE(kb);
    EXPECT_EQ(*kb, Refs{.kb_id = "KB-0001"});
    Refs two{.hypothesis_id = "HYP-0001", .session_id = "SES-0001"};
    // Ids that are not set are left out of the object, whereas a task spec writes its unset fields
    // as null.
    EXPECT_EQ(refs_value(two).dump(), R"({"hypothesisId":"HYP-0001","sessionId":"SES-0001"})");
}

TEST(OrchestratorRecords, TaskSpecReadsAndRefusesByTable) {
    TaskSpec spec{.agent_id = "trend", .kind = TaskKind::Research, .title = "t", .instructions = "i", .priority = 5};
    auto written = task_spec_value(spec).dump();
    // Empty refs are written as {} and the unset parentId and createdBy as null, so the keys and
    // their order stay the same whatever is set.
    EXPECT_EQ(written, R"({"agentId":"trend","kind":"research","title":"t","instructions":"i","refs":{},)"
                       R"("priority":5,"parentId":null,"createdBy":null})");
    auto back = read_task_spec(doc(written));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, spec);

    // Refs may be missing but not null. Priority must be there as an integer: -3 passes, 2.0 and
    // "2" do not. A kind is its lower-case name, or an object with that name as the single key and
    // null as its value. The array form goes by position: six values are enough because the last
    // two are optional, and nine are one too many for eight fields.
    struct Case {
        char const* text;
        bool ok;
    } const cases[] = {
        {R"({"agentId":"a","kind":"plan","title":"t","instructions":"i","priority":-3})", true},
        {R"({"agentId":"a","kind":"plan","title":"t","instructions":"i","priority":1,"refs":null})", false},
        {R"({"agentId":"a","kind":"plan","title":"t","instructions":"i"})", false},
        {R"({"agentId":"a","kind":"plan","title":"t","instructions":"i","priority":2.0})", false},
        {R"({"agentId":"a","kind":"plan","title":"t","instructions":"i","priority":"2"})", false},
        {R"({"agentId":"a","kind":{"dept_review":null},"title":"t","instructions":"i","priority":1})", true},
        {R"({"agentId":"a","kind":"DeptReview","title":"t","instructions":"i","priority":1})", false},
        {R"({"agentId":"a","kind":"Plan","title":"t","instructions":"i","priority":1})", false},
        {R"({"agentId":"a","kind":{"plan":1},"title":"t","instructions":"i","priority":1})", false},
        {R"({"agentId":"a","kind":{"plan":null,"data":null},"title":"t","instructions":"i","priority":1})", false},
        {R"(["a","audit","t","i",{"backtestId":"BT-0001"},7])", true},
        {R"(["a","audit","t","i",{},7,null,null,"extra"])", false},
    };
    for (auto const& c : cases) {
        auto read = read_task_spec(doc(c.text));
        // The error is asked for only when the read failed, so a case accepted by mistake prints
        // just its JSON.
        EXPECT_EQ(static_cast<bool>(read), c.ok) << c.text << (read ? "" : ": " + read.error().text());
    }
    // The table shows only that -3 is accepted; this shows that the sign survives.
    EXPECT_EQ(read_task_spec(doc(R"({"agentId":"a","kind":"plan","title":"t","instructions":"i","priority":-3})"))->priority, -3);
    auto kind = read_task_kind(doc(R"({"dept_review":null})"));
    ASSERT_TRUE(kind);
    EXPECT_EQ(*kind, TaskKind::DeptReview);
    auto unknown = read_task_kind(doc(R"("Plan")"));
    ASSERT_FALSE(unknown);
    // The refusal has to quote the rejected name, so the message tells which value was wrong.
    EXPECT_NE(unknown.error().text().find("Plan"), std::string::npos);
}

TEST(OrchestratorRecords, WrapUpAndBlockedModel) {
    auto four = read_wrap_up(doc(R"(["deadline","The session reached its deadline.","2025-03-04T05:06:07.089Z",)"
                                 R"("2025-03-04T05:21:07.089Z"])"));
    ASSERT_TRUE(four) << four.error().text();
    // The result has two layers: the outer one says the read worked, the inner one whether there
    // is a wrap-up at all. JSON null further down passes the first and is empty in the second.
    ASSERT_TRUE(*four);
    EXPECT_EQ((*four)->kind, WrapUpReason::Deadline);
    EXPECT_FALSE((*four)->interrupted_at);
    EXPECT_FALSE((*four)->report_task_id);
    // Seven values for six fields are refused, and so is the object below without graceUntil,
    // while interruptedAt and reportTaskId may be missing.
    EXPECT_FALSE(read_wrap_up(doc(R"(["stop","r","a","b",null,null,"x"])")));
    EXPECT_FALSE(read_wrap_up(doc(R"({"kind":"stop","reason":"r","startedAt":"a"})")));
    auto none = read_wrap_up(doc("null"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    WrapUp w{.kind = WrapUpReason::NoProgress, .reason = "r", .started_at = "a", .grace_until = "b"};
    EXPECT_EQ(wrap_up_value(w).dump(), R"({"kind":"no_progress","reason":"r","startedAt":"a","graceUntil":"b",)"
                                       R"("interruptedAt":null,"reportTaskId":null})");

    auto blocked = read_blocked_model(doc(R"({"agentId":"a","model":"m","taskId":"TSK-000001","extra":1})"));
    ASSERT_TRUE(blocked && *blocked);
    EXPECT_EQ((*blocked)->task_id, "TSK-000001");
    // An extra key was ignored above, but a missing taskId is refused.
    EXPECT_FALSE(read_blocked_model(doc(R"({"agentId":"a","model":"m"})")));
}

TEST(OrchestratorRecords, CarryOverTextRefusesARepeatedKeyAndTrailingText) {
    TaskSpec spec{.agent_id = "trend", .kind = TaskKind::Critique, .title = "t", .instructions = "i",
                  .refs = {.hypothesis_id = "HYP-0001"}, .priority = 50, .created_by = "cqro"};
    auto text = carry_over_text({spec});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"([{"agentId":"trend","kind":"critique","title":"t","instructions":"i",)"
                     R"("refs":{"hypothesisId":"HYP-0001"},"priority":50,"parentId":null,"createdBy":"cqro"}])");
    // White space around the array is accepted, unlike the "x" appended further down.
    auto back = parse_carry_over("  " + *text + "\n");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, std::vector<TaskSpec>{spec});
    // A repeated key is refused by name, so neither "a" nor "b" silently wins.
    auto repeated = parse_carry_over(R"([{"agentId":"a","agentId":"b","kind":"plan","title":"t","instructions":"i","priority":1}])");
    ASSERT_FALSE(repeated);
    EXPECT_NE(repeated.error().text().find("agentId"), std::string::npos);
    EXPECT_FALSE(parse_carry_over(*text + "x"));
    // The top level must be an array and each element a readable task spec, so an object and a
    // bare number are both refused.
    EXPECT_FALSE(parse_carry_over("{}"));
    EXPECT_FALSE(parse_carry_over("[1]"));
}

}  // namespace
}  // namespace orvo::lab::orchestrator::core
