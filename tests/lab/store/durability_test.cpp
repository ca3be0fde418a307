#include <gtest/gtest.h>

#include "lab/store/store.h"
#include "support/killed_child.h"
#include "support/temp_dir.h"

namespace orvo::lab::test {
namespace {

// Starts the helper, lets it store `reviews` reviews and kills it in the middle of the next ones.
void run_and_kill(std::filesystem::path const& db, int reviews) {
    auto run = orvo::test::kill_after_lines(ORVO_REVIEW_BURST_HELPER, {db.string()}, reviews);
    ASSERT_EQ(run.lines, reviews) << "the helper stopped on its own";
    ASSERT_TRUE(run.signaled);
}

std::int64_t number(store::LabStore& lab, char const* sql) {
    auto stmt = lab.db().prepare(sql);
    EXPECT_TRUE(stmt && *stmt->step()) << sql;
    return *stmt->integer_at(0);
}

TEST(LabStoreDurability, KilledDuringABurstOfReviewsLeavesNoHalfReview) {
    orvo::test::TempDir dir;
    auto db = dir / "lab.db";
    std::int64_t reviews_before = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        run_and_kill(db, 3 + round * 7);
        auto opened = store::open(db);
        ASSERT_TRUE(opened) << opened.error().fmt();
        auto lab = std::move(opened).release_value();
        auto check = lab.db().prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check && *check->step());
        EXPECT_EQ(*check->text_at(0), "ok");
        auto reviews = number(lab, "SELECT COUNT(*) FROM reviews");
        EXPECT_GE(reviews, reviews_before + 3 + round * 7);
        reviews_before = reviews;
        EXPECT_EQ(number(lab, "SELECT COUNT(*) FROM objections"), reviews * 3);
        EXPECT_EQ(number(lab, "SELECT COUNT(*) FROM reviews r WHERE (SELECT COUNT(*) FROM objections o "
                              "WHERE o.review_id = r.id) != 3"),
                  0);
        // No number was handed out for a review that did not stay.
        EXPECT_EQ(number(lab, "SELECT value FROM counters WHERE name = 'id:REV'"), reviews);
        EXPECT_EQ(number(lab, "SELECT value FROM counters WHERE name = 'id:OBJ'"), reviews * 3);
    }
}

}  // namespace
}  // namespace orvo::lab::test
