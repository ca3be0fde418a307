/*
 * Checks reading missions and fixing their holdout start. Rows are planted through the fixture and
 * read back through the store, and the fixture's clock is moved by hand so that updated_at shows
 * whether a call wrote anything. A holdout start can be set once; later calls report false and
 * change nothing. The last test walks the missions still lacking one, with a position and an error
 * that the caller holds between calls.
 */
#include "lab/store/missions.h"
#include "../lab_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

class Missions : public StoreTest {};

TEST_F(Missions, ListedByCreationThenId) {
    // M-b goes in before M-a with the same time, so insertion order alone would fail the test. M-0
    // has the lowest id but a later date and still comes last.
    add_mission("M-b", "B", "2025-01-01T00:00:00.000Z");
    add_mission("M-a", "A", "2025-01-01T00:00:00.000Z");
    add_mission("M-0", "Z", "2025-02-01T00:00:00.000Z", "[]");
    auto list = store::list_missions(store_);
    ASSERT_TRUE(list) << list.error().fmt();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].id, "M-a");
    EXPECT_EQ((*list)[1].id, "M-b");
    EXPECT_EQ((*list)[2].id, "M-0");
    EXPECT_TRUE((*list)[2].markets.empty());
}

TEST_F(Missions, FindAndGet) {
    // An unknown id is an empty result for find_mission but an error for get_mission.
    EXPECT_EQ(*store::find_mission(store_.db(), "M-404"), std::nullopt);
    auto missing = store::get_mission(store_, "M-404");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().fmt(), "Mission M-404 was not found");
    add_mission("M-001", "One", "2025-01-01T00:00:00.000Z", "[\"SPY\",\"QQQ\"]", "{\"goal\":[1,2]}");
    auto detail = store::get_mission(store_, "M-001");
    ASSERT_TRUE(detail) << detail.error().fmt();
    EXPECT_EQ(detail->mission.name, "One");
    EXPECT_EQ(detail->mission.markets, (std::vector<std::string>{"SPY", "QQQ"}));
    EXPECT_EQ(detail->definition["goal"][1], 2);
}

TEST_F(Missions, HoldoutStartIsFixedOnce) {
    add_mission("M-001", "One");
    advance(std::chrono::seconds(5));
    EXPECT_TRUE(*store::set_mission_holdout_start(store_, "M-001", "2024-01-02"));
    // The clock starts at 05:06:07.089, so five seconds later the write is stamped 12.089. The
    // same stamp after the second call proves that nothing was written then.
    EXPECT_EQ(read::joined(store_, "missions", {"holdout_start", "updated_at"}, {}, " "), "2024-01-02 2025-03-04T05:06:12.089Z");
    advance(std::chrono::seconds(5));
    // False is not a failure: the mission exists and the date is valid, but the first date stands.
    EXPECT_FALSE(*store::set_mission_holdout_start(store_, "M-001", "2025-06-30"));
    EXPECT_EQ(read::joined(store_, "missions", {"holdout_start", "updated_at"}, {}, " "), "2024-01-02 2025-03-04T05:06:12.089Z");
}

TEST_F(Missions, HoldoutStartRefusals) {
    add_mission("M-001", "One");
    // Dates must exist in the calendar as well as fit the pattern: 2023 has no 29 February, and
    // 2024-1-02 lacks a digit.
    for (auto date : {"2024-02-30", "2024-13-01", "01/02/2024", "", "2023-02-29", "2024-1-02"}) {
        SCOPED_TRACE(date);
        auto refused = store::set_mission_holdout_start(store_, "M-001", date);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), "invalid_input");
        EXPECT_EQ(refused.error().fmt(), fmt::format("\"{}\" is not a YYYY-MM-DD date.", date));
    }
    // True also shows that none of the refused dates was stored, since a set date would give
    // false.
    EXPECT_TRUE(*store::set_mission_holdout_start(store_, "M-001", "2024-02-29"));
    auto unknown = store::set_mission_holdout_start(store_, "M-404", "2024-01-02");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().fmt(), "Mission M-404 was not found");
    // The date is judged before the mission is looked up, so a bad date wins over an unknown id.
    EXPECT_EQ(store::set_mission_holdout_start(store_, "M-404", "bad").error().code(), "invalid_input");
}

TEST_F(Missions, WalkOverMissionsWithoutHoldout) {
    add_mission("M-1", "One");
    add_mission("M-2", "Two", "2025-01-02T00:00:00.000Z");
    ASSERT_TRUE(store::set_mission_holdout_start(store_, "M-1", "2024-01-01"));
    auto list = *store::list_missions(store_);
    // next carries the position from call to call. An empty result means either the end of the
    // list or a failure, so error must be looked at to tell them apart.
    std::size_t next = 0;
    std::optional<store::LabStoreError> error;
    auto first = store::next_mission_without_holdout(store_, list, next, error);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->mission.id, "M-2");
    EXPECT_FALSE(store::next_mission_without_holdout(store_, list, next, error));
    EXPECT_FALSE(error);

    // The list was read before this change, yet the walk meets the bad text, so it reads the
    // definition from the database as it goes.
    update("missions", "M-2", {{"definition", "not json"}});
    // Rewound by hand; otherwise the walk would still be at the end.
    next = 0;
    EXPECT_FALSE(store::next_mission_without_holdout(store_, list, next, error));
    ASSERT_TRUE(error);
    EXPECT_NE(error->fmt().find("column definition: "), std::string::npos) << error->fmt();
}

}  // namespace
}  // namespace orvo::lab::test
