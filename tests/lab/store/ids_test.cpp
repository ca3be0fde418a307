/*
 * Exercises how lab ids are handed out, recognised in text and checked against stored records. The
 * fixture tests share one store per test, where a number drawn by next_id stays drawn, so the
 * order of calls decides the ids they expect. The plain tests work on text or JSON alone and need
 * no store. Shape comes first and existence second: lab_id_kind and check_id_kind judge the form,
 * while check_cited_ids and check_refs_exist look the records up.
 */
#include <nlohmann/json.hpp>

#include "lab/store/ids.h"
#include "../lab_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

class Ids : public StoreTest {};

TEST_F(Ids, NextIdPaddingAndWidth) {
    // Width goes with the prefix: six digits for TSK and RUN, four for HYP, KB and SES. Each
    // prefix counts by itself, so RUN starts at 1 after two TSK ids.
    EXPECT_EQ(*store::next_id(store_, "TSK"), "TSK-000001");
    EXPECT_EQ(*store::next_id(store_, "TSK"), "TSK-000002");
    EXPECT_EQ(*store::next_id(store_, "RUN"), "RUN-000001");
    EXPECT_EQ(*store::next_id(store_, "HYP"), "HYP-0001");
    EXPECT_EQ(*store::next_id(store_, "KB"), "KB-0001");
    EXPECT_EQ(*store::next_id(store_, "SES"), "SES-0001");
    // A counter row is named "id:" plus the prefix and holds the last number given out. Padding is
    // only a minimum: from 9999 the next id is HYP-10000, five digits, not a wrap or an error.
    update_all("counters", {{"value", 9999}}, store::Match{"name", "id:HYP"});
    EXPECT_EQ(*store::next_id(store_, "HYP"), "HYP-10000");
    update_all("counters", {{"value", 1234567}}, store::Match{"name", "id:TSK"});
    EXPECT_EQ(*store::next_id(store_, "TSK"), "TSK-1234568");
    EXPECT_EQ(read::integer(store_, "counters", "value", {{"name", "id:KB"}}), 1);
}

TEST_F(Ids, BadPrefixMovesNoCounter) {
    // HYPO is refused here although lab_id_kind below accepts a four-letter kind such as ABCD, so
    // the two rules must not be merged.
    for (auto prefix : {"Hyp", "hy", "H", "HYPO", "H-P", ""}) {
        SCOPED_TRACE(prefix);
        auto refused = store::next_id(store_, prefix);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), "invalid_input");
        EXPECT_EQ(refused.error().detail(), fmt::format("\"{}\" is not a lab id prefix", prefix));
    }
    // A refused prefix leaves no row behind, not even one with value 0.
    EXPECT_EQ(read::count(store_, "counters"), 0);
}

TEST_F(Ids, IdTakenOutsideASavepointLeavesAGap) {
    // The number is spent as soon as the call returns. With no enclosing savepoint to roll back,
    // HYP-0001 is never offered again.
    ASSERT_TRUE(store::next_id(store_, "HYP"));  // a writer that then failed its insert
    EXPECT_EQ(*store::next_id(store_, "HYP"), "HYP-0002");
}

TEST(LabIdKind, Shapes) {
    struct Case {
        char const* text;
        std::optional<std::string_view> kind;
    };
    // The whole text must fit: two to four capitals, a hyphen, then one to twelve digits. Twelve
    // digits pass and thirteen fail, and a single trailing space is enough to refuse an otherwise
    // good id.
    Case const cases[] = {
        {"HYP-0007", "HYP"}, {"KB-1", "KB"},      {"ABCD-123456789012", "ABCD"}, {"hyp-0007", std::nullopt},
        {"HYP0007", std::nullopt}, {"HYP-", std::nullopt}, {"HYP-12a", std::nullopt}, {"ABCDE-1", std::nullopt},
        {"HYP-1234567890123", std::nullopt}, {"-1", std::nullopt}, {"HYP-0007 ", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(store::lab_id_kind(c.text), c.kind);
    }
}

TEST(CheckIdKind, RefusalText) {
    // An empty result means the id is accepted; otherwise the result is the refusal text itself.
    // "EXP-" has the right prefix but no digits, so it is refused like a foreign kind.
    EXPECT_EQ(store::check_id_kind("EXP-0003", "EXP", "an experiment"), std::nullopt);
    EXPECT_EQ(store::check_id_kind("HYP-0003", "EXP", "an experiment"),
              "\"HYP-0003\" is not an experiment id (EXP-…).");
    EXPECT_EQ(store::check_id_kind("EXP-", "EXP", "an experiment"), "\"EXP-\" is not an experiment id (EXP-…).");
}

TEST(CitedIds, FoundInFreeText) {
    struct Case {
        char const* text;
        std::vector<std::string> ids;
    };
    // Ids count only as whole words with enough digits, and a repeated id is listed once. HYP-007
    // is too short and HYP-0007b runs on into a letter, while HYP-00071 with five digits is taken.
    Case const cases[] = {
        {"see HYP-0007, and (KB-0012).", {"HYP-0007", "KB-0012"}},
        {"HYP-0007 twice HYP-0007", {"HYP-0007"}},
        {"xHYP-0007 HYP-0007b HYP-007 TSK-0000001 ABCDE-0001", {}},
        {"TSK-000042.", {"TSK-000042"}},
        {"HYP-00071", {"HYP-00071"}},
        {"(DEC-2024)", {"DEC-2024"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(store::cited_ids(c.text), c.ids);
    }
}

TEST_F(Ids, CheckCitedIds) {
    add_task_row("TSK-000001");
    // DEC-2024 is an id to cited_ids, yet it passes here with no such decision planted. QQ-0001
    // passes too.
    EXPECT_EQ(store::check_cited_ids(store_, {"done in TSK-000001", "as of DEC-2024", "QQ-0001 is no kind"}),
              std::nullopt);
    // Both cited records are missing, but the refusal names just the first.
    EXPECT_EQ(store::check_cited_ids(store_, {"fine", "per DEC-0001 and HYP-0002"}),
              "DEC-0001 does not exist in the lab; cite only real records.");
}

TEST(ParseRefsArgument, Table) {
    using nlohmann::json;
    struct Case {
        char const* name;
        json args;
        Refs refs;
        std::optional<std::string> refusal;
    };
    // Absent and null refs both mean no references. Inside the object a number or a blank is
    // dropped silently, whereas a string of the wrong kind refuses the whole argument.
    Case const cases[] = {
        {"no refs", json::object(), {}, std::nullopt},
        {"null refs", json{{"refs", nullptr}}, {}, std::nullopt},
        {"trimmed id", json{{"refs", {{"hypothesisId", "  HYP-0007 "}}}}, {.hypothesis_id = "HYP-0007"}, std::nullopt},
        {"number ignored", json{{"refs", {{"hypothesisId", 7}}}}, {}, std::nullopt},
        {"blank ignored, task and session never read",
         json{{"refs", {{"kbId", "  "}, {"taskId", "TSK-000001"}, {"sessionId", "SES-0001"}}}}, {}, std::nullopt},
        {"array", json{{"refs", json::array()}}, {}, "“refs” must be an object such as {\"hypothesisId\": \"HYP-0007\"}."},
        {"wrong kind", json{{"refs", {{"strategyId", "HYP-0001"}}}}, {}, "refs.strategyId \"HYP-0001\" is not a STR-… id."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = store::parse_refs_argument(c.args);
        EXPECT_EQ(parsed.refusal, c.refusal);
        if (!c.refusal) {
            EXPECT_EQ(parsed.refs, c.refs);
        }
    }
}

TEST_F(Ids, CheckRefsExistStopsAtTheFirstMissing) {
    plant("kb_entries", {{"id", "KB-0009"}, {"kind", "note"}, {"title", "t"}, {"body", "b"}, {"created_at", "t"}});
    EXPECT_EQ(store::check_refs_exist(store_, {.strategy_id = "STR-0001", .kb_id = "KB-0009"}),
              "refs.strategyId STR-0001 does not exist.");
    EXPECT_EQ(store::check_refs_exist(store_, {.kb_id = "KB-0009"}), std::nullopt);
    // A malformed id gets the same answer as a missing one, because shape is not this function's
    // concern.
    EXPECT_EQ(store::check_refs_exist(store_, {.kb_id = "KB-x"}), "refs.kbId KB-x does not exist.");
    EXPECT_EQ(store::check_refs_exist(store_, {}), std::nullopt);
}

}  // namespace
}  // namespace orvo::lab::test
