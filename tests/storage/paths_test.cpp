#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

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

}  // namespace
}  // namespace orvo
