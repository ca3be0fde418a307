#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "fakes/recording.h"
#include "storage/paths.h"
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
    EXPECT_EQ(paths->log_dir, dir / "local" / id / "logs");
    EXPECT_EQ(paths->workspace_dir, dir / "home" / "Orvo");
    ASSERT_TRUE(paths->create_folders());
    for (auto const& p : {paths->data_dir, paths->conversations_dir, paths->attachments_dir, paths->models_dir,
                          paths->bin_dir, paths->log_dir, paths->temp_dir}) {
        SCOPED_TRACE(p.string());
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_FALSE(std::filesystem::exists(paths->workspace_dir));
    EXPECT_TRUE(paths->create_folders());  // a second start changes nothing
}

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
    std::filesystem::create_directories(paths->data_dir);
    std::ofstream(paths->temp_dir) << "not a folder";
    auto created = paths->create_folders();
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code(), "io");
    EXPECT_NE(created.error().text().find(paths->temp_dir.string()), std::string::npos) << created.error().text();
    EXPECT_TRUE(std::filesystem::is_directory(paths->log_dir));
    EXPECT_TRUE(std::filesystem::is_directory(paths->bin_dir));
}

bool write_whole_file(char const* path, std::string const& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// What `check_writable` answers for `folder` made read-only in a mount namespace of a child's own, where root
// too is refused: 0 or its errno, or none when this system lets no process make such a namespace.
std::optional<int> check_in_read_only_mount(std::filesystem::path const& folder) {
    constexpr int cannot_isolate = 255;
    auto uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
    pid_t child = ::fork();
    if (child == 0) {
        // A user namespace of its own lets a process that is not root mount too.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_whole_file("/proc/self/setgroups", "deny") ||
            !write_whole_file("/proc/self/uid_map", "0 " + uid + " 1") ||
            !write_whole_file("/proc/self/gid_map", "0 " + gid + " 1") ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            ::_exit(cannot_isolate);
        auto checked = storage::check_writable(folder);
        ::_exit(checked ? 0 : checked.error().os_error());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == cannot_isolate)
        return std::nullopt;
    return WEXITSTATUS(status);
}

TEST(AppPaths, TheWriteCheckLeavesNothingBehindAndFailsWhereNoFileCanBeMade) {
    test::TempDir dir;
    ASSERT_TRUE(storage::check_writable(dir.path()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    std::ofstream(dir / "file") << "not a folder";
    auto under_a_file = storage::check_writable(dir / "file" / "data");
    ASSERT_FALSE(under_a_file);
    EXPECT_EQ(under_a_file.error().os_error(), ENOTDIR);

    auto read_only = check_in_read_only_mount(dir.path());
    if (!read_only)
        GTEST_SKIP() << "no mount namespace can be made here to hold a read-only folder";
    EXPECT_EQ(*read_only, EROFS) << std::strerror(*read_only);
}

}  // namespace
}  // namespace orvo
