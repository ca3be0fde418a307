/*
 * Checks that a TempFile deletes the file at its path when it goes out of scope, and that moving
 * it hands over that duty.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "storage/temp_file.h"
#include "support/temp_dir.h"

namespace orvo::storage {
namespace {

namespace fs = std::filesystem;

TEST(TempFile, DeletesItsFileOnceAndIgnoresAFileAlreadyGone) {
    test::TempDir dir;
    auto path = dir.path() / "ask.txt";
    std::ofstream(path) << "x";
    {
        TempFile guard(path);
        TempFile moved(std::move(guard));
        EXPECT_EQ(moved.path(), path);
        EXPECT_TRUE(guard.path().empty());
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));
    { TempFile gone(dir.path() / "never-written.txt"); }
    auto other = dir.path() / "other.txt";
    std::ofstream(other) << "y";
    std::ofstream(path) << "x";
    TempFile first(path);
    // Assignment deletes the file held before and takes on the new one, which outlives the emptied
    // temporary.
    first = TempFile(other);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace orvo::storage
