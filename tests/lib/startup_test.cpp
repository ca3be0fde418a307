#include <gtest/gtest.h>

#include <sys/resource.h>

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

}  // namespace
}  // namespace orvo
