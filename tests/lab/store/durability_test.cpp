#include <gtest/gtest.h>

#include <map>

#include "lab/store/store.h"
#include "lab/store/testing/connection.h"
#include "../fixtures/reads.h"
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

// The reviews that do not have exactly three objections.
std::int64_t reviews_without_three_objections(store::LabStore& lab) {
    std::map<std::string, int> objections;
    for (auto const& row : read::rows(lab, "reviews", {"id"})) objections[row[0].value_or("")] = 0;
    for (auto const& row : read::rows(lab, "objections", {"review_id"}))
        if (auto review = objections.find(row[0].value_or("")); review != objections.end()) ++review->second;
    std::int64_t off = 0;
    for (auto const& [review, n] : objections) off += n != 3;
    return off;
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
        EXPECT_EQ(store::read_pragma(lab.db(), "integrity_check").value_or(""), "ok");
        auto reviews = read::count(lab, "reviews");
        EXPECT_GE(reviews, reviews_before + 3 + round * 7);
        reviews_before = reviews;
        EXPECT_EQ(read::count(lab, "objections"), reviews * 3);
        EXPECT_EQ(reviews_without_three_objections(lab), 0);
        // No number was handed out for a review that did not stay.
        EXPECT_EQ(read::integer(lab, "counters", "value", {{"name", "id:REV"}}), reviews);
        EXPECT_EQ(read::integer(lab, "counters", "value", {{"name", "id:OBJ"}}), reviews * 3);
    }
}

}  // namespace
}  // namespace orvo::lab::test
