/*
 * Checks how events are written to the store and read back, including the JSON texts used for
 * their detail and refs. Tests that write through insert_event compare the returned event with the
 * raw columns, while the decoding test plants rows directly to reach texts that the writer would
 * not produce. The last two tests call the refs reader and writer on their own, without a store.
 */
#include <nlohmann/json.hpp>

#include "lab/store/events.h"
#include "../lab_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using events::EventLevel;
using events::NewEvent;

class Events : public StoreTest {};

TEST_F(Events, KindMustHoldMoreThanBlanks) {
    // The kind consists of a space, a tab and a no-break space, so the check has to know Unicode
    // blanks and not just ASCII ones.
    auto refused = store::insert_event(store_, NewEvent::of(" \t\u00a0", "title"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "invalid_input");
    EXPECT_EQ(refused.error().fmt(), "An event needs a kind.");
    EXPECT_EQ(read::count(store_, "events"), 0);

    auto stored = store::insert_event(store_, NewEvent::of(" task.start ", "Started"));
    ASSERT_TRUE(stored) << stored.error().fmt();
    // Blanks only matter for the refusal; an accepted kind is stored untrimmed.
    EXPECT_EQ(stored->kind, " task.start ");
}

TEST_F(Events, StoredFormsRoundTrip) {
    auto event = NewEvent::of("tool.refused", "Refused");
    event.level = EventLevel::Warning;
    event.session_id = "SES-0001";
    event.agent_id = "chief";
    event.detail = nlohmann::json::object();
    (*event.detail)["tool"] = "lab_backtest";
    (*event.detail)["args"] = {{"b", 1}, {"a", 2}};
    (*event.detail)["bytes"] = 3;
    event.refs = Refs{.task_id = "TSK-000012"};
    auto stored = store::insert_event(store_, event);
    ASSERT_TRUE(stored) << stored.error().fmt();
    EXPECT_EQ(stored->id, 1);
    // No time was set on the event, so it gets the one from the fixture's clock.
    EXPECT_EQ(stored->ts, "2025-03-04T05:06:07.089Z");
    EXPECT_EQ(stored->level, EventLevel::Warning);
    EXPECT_EQ(stored->detail, event.detail);
    EXPECT_EQ(stored->refs, event.refs);
    // Keys come out sorted at both levels, although "tool" and "b" were set first, because
    // nlohmann::json keeps objects in key order.
    EXPECT_EQ(read::text(store_, "events", "detail"), R"({"args":{"a":2,"b":1},"bytes":3,"tool":"lab_backtest"})");
    EXPECT_EQ(read::text(store_, "events", "refs"), R"({"taskId":"TSK-000012"})");
    EXPECT_EQ(read::text(store_, "events", "level"), "warning");
}

TEST_F(Events, OwnTimeKeptAndEmptyRefsStoredAsNull) {
    auto event = NewEvent::of("note", "n");
    event.ts = "2020-01-01T00:00:00Z";
    event.refs = Refs{};
    auto stored = store::insert_event(store_, event);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->ts, "2020-01-01T00:00:00Z");
    // Refs without any id are stored as NULL and not as "{}", and the returned event already shows
    // them as absent.
    EXPECT_EQ(stored->refs, std::nullopt);
    EXPECT_EQ(stored->detail, std::nullopt);
    EXPECT_EQ(read::count(store_, "events", {{"refs", nullptr}, {"detail", nullptr}}), 1);
}

TEST_F(Events, MaxEventId) {
    // An empty table gives 0 and not an error.
    EXPECT_EQ(*store::max_event_id(store_), 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store::insert_event(store_, NewEvent::of("k", "t")));
    EXPECT_EQ(*store::max_event_id(store_), 3);
}

// Each case plants one row and maps it. Unknown keys and null ids in refs are fine, but repeated
// keys, non-string ids and trailing text are not. A detail must be an object: the JSON text null
// is refused, whereas a column that is NULL reads as no detail.
TEST_F(Events, UndecodableRowsNameTheirColumn) {
    struct Case {
        char const* name;
        char const* level;
        std::optional<std::string> detail;  // none: NULL
        std::optional<std::string> refs;
        std::string column;  // empty: reads
    };
    Case const cases[] = {
        {"level in capitals", "Info", std::nullopt, std::nullopt, "level"},
        {"unknown level", "debug", std::nullopt, std::nullopt, "level"},
        {"detail array", "info", "[1]", std::nullopt, "detail"},
        {"detail JSON null", "info", "null", std::nullopt, "detail"},
        {"refs with extra key", "info", std::nullopt, "{\"taskId\":\"TSK-000001\",\"note\":5}", ""},
        {"refs with null id", "info", std::nullopt, "{\"kbId\":null}", ""},
        {"refs duplicate", "info", std::nullopt, "{\"taskId\":\"a\",\"taskId\":\"b\"}", "refs"},
        {"refs number id", "info", std::nullopt, "{\"kbId\":9}", "refs"},
        {"refs trailing letter", "info", std::nullopt, "{} x", "refs"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves the planted row as the only one, so the single step below is sure to land on it.
        remove("events");
        plant("events", {{"ts", "t"}, {"kind", "k"}, {"level", c.level}, {"title", "t"}, {"detail", c.detail},
                         {"refs", c.refs}});
        auto stmt = *store::select_rows(store_.db(), "events");
        // map_event_row reads the current row, so the statement has to be stepped onto one first.
        ASSERT_TRUE(*stmt.step());
        auto event = store::map_event_row(stmt);
        if (c.column.empty()) {
            ASSERT_TRUE(event) << event.error().fmt();
            continue;
        }
        ASSERT_FALSE(event);
        EXPECT_EQ(event.error().kind(), store::LabStoreError::Kind::Sqlite);
        EXPECT_NE(event.error().fmt().find("column " + c.column + ": "), std::string::npos) << event.error().fmt();
    }
}

TEST(RefsFromJson, Messages) {
    EXPECT_EQ(store::refs_from_json(R"({"taskId":"a","taskId":"b"})").message, "duplicate field `taskId`");
    auto refs = store::refs_from_json(" \n{\"taskId\":\"TSK-000001\",\"other\":{\"x\":[1]}} \t");
    ASSERT_TRUE(refs.refs) << refs.message;
    EXPECT_EQ(refs.refs->task_id, "TSK-000001");
    EXPECT_EQ(*store::refs_from_json("{}").refs, Refs{});
    // A key in the wrong case counts as an unknown one: parsing succeeds and the id just stays
    // unset.
    EXPECT_FALSE(store::refs_from_json("{\"TaskId\":\"x\"}").refs->task_id);  // keys match case included
    EXPECT_FALSE(store::refs_from_json("[]").refs);
}

// Ids are written in a fixed order and unset ones are left out, not written as null.
TEST(WriteRefs, OrderAndOmission) {
    Refs refs{.hypothesis_id = "HYP-0001", .kb_id = "KB-0002", .session_id = "SES-0003"};
    EXPECT_EQ(*events::write_refs(refs), R"({"hypothesisId":"HYP-0001","kbId":"KB-0002","sessionId":"SES-0003"})");
    EXPECT_EQ(*events::write_refs({}), "{}");
}

}  // namespace
}  // namespace orvo::lab::test
