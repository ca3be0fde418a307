#include "claude/program.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvo::claude {
namespace {

void make_file(std::filesystem::path const& path, bool executable) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), executable ? 0755 : 0644);
}

TEST(LocateCli, PrefersPathThenTheProfile) {
    test::TempDir dir;
    auto first = dir / "first";
    auto second = dir / "second";
    auto home = dir / "home";
    std::filesystem::create_directories(first);
    make_file(second / "claude", true);
    make_file(home / ".local/bin/claude", true);
    make_file(dir / "plain/claude", false);
    std::filesystem::create_directories(dir / "folder/claude");

    struct Case {
        char const* name;
        std::string path_var;
        std::optional<std::filesystem::path> home;
        std::optional<std::filesystem::path> expected;
    };
    Case const cases[] = {
        {"first PATH hit wins over the profile", first.string() + ":" + second.string(), home, second / "claude"},
        {"not executable and folders are skipped", (dir / "plain").string() + ":" + (dir / "folder").string(), home,
         home / ".local/bin/claude"},
        {"empty PATH falls back to the profile", "", home, home / ".local/bin/claude"},
        {"nothing anywhere", first.string(), dir / "nohome", std::nullopt},
        {"no profile known", first.string(), std::nullopt, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(locate_cli_in(c.path_var, c.home), c.expected);
    }
}

TEST(LocateCli, SearchesTheCurrentFolderOnlyWhenPathNamesIt) {
    test::TempDir dir;
    make_file(dir / "claude", true);
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto empty_entry = locate_cli_in(":", std::nullopt);
    auto dot_entry = locate_cli_in(".", std::nullopt);
    std::filesystem::current_path(previous);
    EXPECT_EQ(empty_entry, std::nullopt);
    ASSERT_TRUE(dot_entry);
    EXPECT_TRUE(dot_entry->is_absolute());
    EXPECT_TRUE(std::filesystem::equivalent(*dot_entry, dir / "claude"));
}

}  // namespace
}  // namespace orvo::claude
