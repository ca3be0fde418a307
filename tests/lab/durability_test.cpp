/*
 * Spawns a helper process that writes reviews into a database file, kills it while it is still
 * working, then reopens the file here and checks that reviews, their objections and the id
 * counters agree. All six rounds use the same file, so each later helper starts from what the
 * previous kill left behind.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lab/store/store.h"
#include "support/temp_dir.h"

extern char** environ;

namespace orvo::lab::test {
namespace {

// Starts the helper, lets it store `reviews` reviews and kills it in the middle of the next ones.
void run_and_kill(std::filesystem::path const& db, int reviews) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = ORVO_REVIEW_BURST_HELPER;
    std::string path = db.string();
    char* argv[] = {program.data(), path.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // With the parent's copy of the write end closed, fgets returns null once the helper exits, so
    // an early exit ends the loop instead of hanging it.
    FILE* lines = ::fdopen(out[0], "r");
    char line[64];
    int seen = 0;
    while (seen < reviews && std::fgets(line, sizeof line, lines)) ++seen;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Closed only after the helper is reaped: closing the read end earlier could end it by
    // SIGPIPE, which WIFSIGNALED would accept too.
    std::fclose(lines);
    ASSERT_EQ(seen, reviews) << "the helper stopped on its own";
    ASSERT_TRUE(WIFSIGNALED(status));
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
        // Waits for 3, 10, 17, 24, 31 and then 38 reported reviews.
        run_and_kill(db, 3 + round * 7);
        auto opened = store::open(db);
        ASSERT_TRUE(opened) << opened.error().fmt();
        auto lab = std::move(opened).release_value();
        auto check = lab.db().prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check && *check->step());
        EXPECT_EQ(*check->text_at(0), "ok");
        auto reviews = number(lab, "SELECT COUNT(*) FROM reviews");
        // A lower bound, since the helper may store more reviews between the last line read here
        // and the kill.
        EXPECT_GE(reviews, reviews_before + 3 + round * 7);
        reviews_before = reviews;
        EXPECT_EQ(number(lab, "SELECT COUNT(*) FROM objections"), reviews * 3);
        // The total alone would miss one review with two objections beside another with four.
        EXPECT_EQ(number(lab, "SELECT COUNT(*) FROM reviews r WHERE (SELECT COUNT(*) FROM objections o "
                              "WHERE o.review_id = r.id) != 3"),
                  0);
        // No number was handed out for a review that did not stay.
        EXPECT_EQ(number(lab, "SELECT value FROM counters WHERE name = 'id:REV'"), reviews);
        // With 10 reviews kept, the counters must read 10 and 30.
        EXPECT_EQ(number(lab, "SELECT value FROM counters WHERE name = 'id:OBJ'"), reviews * 3);
    }
}

}  // namespace
}  // namespace orvo::lab::test
