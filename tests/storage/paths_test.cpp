/*
 * Checks which folders Orvo keeps its data in, how it makes them and what it says when it can't.
 * AppPaths::resolve works the paths out from a FakeFolders rooted in a temporary folder,
 * create_folders then makes or vets them, and check_writable tries one out. The cases that need
 * root or a mount namespace are skipped where they can't be had.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "fakes/recording.h"
#include "storage/paths.h"
#include "storage/write_atomic.h"
#include "support/mount_namespace.h"
#include "support/temp_dir.h"

namespace orvo {
namespace {

constexpr std::string_view id = "app.orvo.desktop";

TEST(AppPaths, FirstStartCreatesTheSevenFoldersPrivatelyButNotTheWorkspace) {
    test::TempDir dir;
    test::FakeFolders folders(dir.path());
    auto paths = storage::AppPaths::resolve(folders, id);
    ASSERT_TRUE(paths);
    auto data = dir / "roaming" / id;
    EXPECT_EQ(paths->data_dir, data);
    EXPECT_EQ(paths->conversations_dir, data / "conversations");
    EXPECT_EQ(paths->attachments_dir, data / "attachments");
    EXPECT_EQ(paths->models_dir, data / "models");
    EXPECT_EQ(paths->bin_dir, data / "bin");
    EXPECT_EQ(paths->temp_dir, data / "temp");
    // Logs go under the local folder, not the roaming one that holds the rest of the data.
    EXPECT_EQ(paths->log_dir, dir / "local" / id / "logs");
    EXPECT_EQ(paths->workspace_dir, dir / "home" / "Orvo");
    ASSERT_TRUE(paths->create_folders());
    for (auto const& p : {paths->data_dir, paths->conversations_dir, paths->attachments_dir, paths->models_dir,
                          paths->bin_dir, paths->log_dir, paths->temp_dir}) {
        SCOPED_TRACE(p.string());
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask drops the file type bits, leaving 0700: no access for the group or others.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_FALSE(std::filesystem::exists(paths->workspace_dir));
    EXPECT_TRUE(paths->create_folders());  // a second start changes nothing
}

// A missing local or profile folder has a fallback under the data folder, but the data folder
// itself comes from the roaming one, so without that resolve fails.
TEST(AppPaths, LookupFailuresFallBackInsideTheDataFolder) {
    test::TempDir dir;
    test::FakeFolders folders(dir.path());
    folders.fail_local = true;
    folders.fail_profile = true;
    auto paths = storage::AppPaths::resolve(folders, id);
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->log_dir, paths->data_dir / "logs");
    EXPECT_EQ(paths->workspace_dir, paths->data_dir / "Orvo");
    folders.fail_roaming = true;
    EXPECT_FALSE(storage::AppPaths::resolve(folders, id));
}

TEST(AppPaths, AFileInTheWayStopsCreationAndKeepsTheEarlierFolders) {
    test::TempDir dir;
    test::FakeFolders folders(dir.path());
    auto paths = storage::AppPaths::resolve(folders, id);
    ASSERT_TRUE(paths);
    // The parent must exist first, or the stream couldn't make the file.
    std::filesystem::create_directories(paths->data_dir);
    std::ofstream(paths->temp_dir) << "not a folder";
    auto created = paths->create_folders();
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code(), "io");
    EXPECT_NE(created.error().text().find(paths->temp_dir.string()), std::string::npos) << created.error().text();
    // Nothing is rolled back: folders made before the failing one stay.
    EXPECT_TRUE(std::filesystem::is_directory(paths->log_dir));
    EXPECT_TRUE(std::filesystem::is_directory(paths->bin_dir));
}

// A data folder another account made first, or one others may write to, is not taken over: what Orvo keeps
// there could be swapped under it. One the owner opened for reading stays usable.
TEST(AppPaths, AnExistingFolderIsUsedOnlyWhenItIsTheAccountsAndClosedToWriters) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another account needs root";
    struct Case {
        char const* name;
        uid_t owner;
        mode_t mode;
        char const* why;  // empty: used
    };
    // Owner 0 is the account running the test, since it got past the root check. 0770 is refused
    // for its group write bit; 0755 gives others no right to write and is accepted.
    Case const cases[] = {
        {"another account's", 65534, 0700, "belongs to another account (uid 65534)"},
        {"writable by the group", 0, 0770, "is open to other accounts (mode 0770)"},
        {"readable by all", 0, 0755, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::FakeFolders folders(dir.path());
        auto paths = storage::AppPaths::resolve(folders, id);
        ASSERT_TRUE(paths);
        std::filesystem::create_directories(paths->conversations_dir);
        // The mode is set outright because what create_directories gives depends on the umask.
        ASSERT_EQ(::chmod(paths->conversations_dir.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(paths->conversations_dir.c_str(), c.owner, c.owner), 0);
        auto created = paths->create_folders();
        if (!*c.why) {
            EXPECT_TRUE(created) << created.error().text();
            continue;
        }
        ASSERT_FALSE(created);
        EXPECT_NE(created.error().text().find(paths->conversations_dir.string() + " " + c.why), std::string::npos)
            << created.error().text();
    }
}

TEST(AppPaths, TheWriteCheckLeavesNothingBehindAndFailsWhereNoFileCanBeMade) {
    test::TempDir dir;
    ASSERT_TRUE(storage::check_writable(dir.path()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    std::ofstream(dir / "file") << "not a folder";
    auto under_a_file = storage::check_writable(dir / "file" / "data");
    ASSERT_FALSE(under_a_file);
    // A file stands where the path needs a folder, so the errno is ENOTDIR and not ENOENT.
    EXPECT_EQ(under_a_file.error().os_error(), ENOTDIR);

    // A read-only mount is used because permission bits don't stop root. The helper hands back one
    // number, so the check is reduced to 0 or its errno, and no value at all means that no such
    // mount could be made.
    auto read_only = test::in_read_only_mount(dir.path(), [&] {
        auto checked = storage::check_writable(dir.path());
        return checked ? 0 : checked.error().os_error();
    });
    if (!read_only)
        GTEST_SKIP() << "no mount namespace can be made here to hold a read-only folder";
    EXPECT_EQ(*read_only, EROFS) << std::strerror(*read_only);
}

// A save or a new folder that fails because the folder refuses it names that folder, so the owner can
// tell which one to fix from the message alone.
TEST(AppPaths, FailedWritesNameTheFolder) {
    test::TempDir dir;
    // The text names the folder itself, not index.json or c-1, as that is what refused the write.
    auto expected = dir.path().string() + " can't be written: Read-only file system";
    auto named = [&](Result<void> const& done) {
        return !done && done.error().text() == expected && done.error().os_error() == EROFS;
    };
    auto answer = test::in_read_only_mount(dir.path(), [&] {
        // The two failures are separate bits, so one number tells them apart: 3 would mean that
        // neither error was the expected one.
        int failed = 0;
        if (!named(storage::write_atomic(dir / "index.json", "{}")))
            failed |= 1;
        if (!named(storage::create_private_folders(dir / "c-1")))
            failed |= 2;
        return failed;
    });
    if (!answer)
        GTEST_SKIP() << "no mount namespace can be made here to hold a read-only folder";
    EXPECT_EQ(*answer, 0) << "1: the save, 2: the new folder did not name " << dir.path();
}

}  // namespace
}  // namespace orvo
