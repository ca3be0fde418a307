#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "lib/setup.h"
#include "support/harness.h"

namespace orvo {
namespace {

// Start-up lifts the soft limit on open files to the hard one, so a flood of connections cannot exhaust
// the descriptors at the usual soft limit of 1,024.
TEST(StartUp, RaisesTheOpenFileLimitToTheHardLimit) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max <= 256)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    rlimit lowered = before;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    rlimit after{};
    {
        test::TestApp started;
        ::getrlimit(RLIMIT_NOFILE, &after);
    }
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
}

// A kill between writing a temporary file and renaming it leaves the temporary behind; the next start
// removes it, and the automations read the file the temporary was meant to replace.
TEST(StartUp, RemovesTheTemporariesAKillLeftBehind) {
    test::TestApp t{{.run_setup = false}};
    auto data = t.data_dir();
    std::filesystem::create_directories(data / "conversations");
    std::ofstream(data / "automations.json") << "[]";
    std::ofstream(data / "automations.json.31337-4.tmp") << "[{\"half";
    std::ofstream(data / "conversations" / "index.json.31337-9.tmp") << "[";
    std::ofstream(data / "notes.tmp") << "not ours";
    auto done = lib::setup(t.app(), {lib::Subsystem::Settings, lib::Subsystem::Vault, lib::Subsystem::Automations});
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_FALSE(std::filesystem::exists(data / "automations.json.31337-4.tmp"));
    EXPECT_FALSE(std::filesystem::exists(data / "conversations" / "index.json.31337-9.tmp"));
    EXPECT_TRUE(std::filesystem::exists(data / "notes.tmp"));
}

}  // namespace
}  // namespace orvo
