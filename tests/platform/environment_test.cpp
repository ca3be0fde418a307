// Orvo's own switches: set where the owner has not set them, kept out of what the programs it starts inherit.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/environment.h"

namespace orvo::platform {
namespace {

bool has_entry(std::vector<std::string> const& entries, std::string const& name) {
    for (auto const& entry : entries)
        if (entry.starts_with(name + "="))
            return true;
    return false;
}

// Before any test here has set them (ctest runs each test in a process of its own).
TEST(OwnSwitches, NoneIsOursBeforeTheyAreSet) {
    ::setenv("GDK_GL", "disable", 1);
    EXPECT_FALSE(is_own_switch("GDK_GL"));
    EXPECT_TRUE(has_entry(environment_for_children(), "GDK_GL"));
}

TEST(OwnSwitches, AreSetWhereTheOwnerHasNotAndStayOutOfChildren) {
    ::unsetenv("GDK_GL");
    ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=4", 1);  // the owner's own
    ::setenv("ORVO_TEST_OTHER", "kept", 1);
    set_own_switches();
    set_own_switches();  // a second call changes nothing

    EXPECT_STREQ(std::getenv("GDK_GL"), "disable");
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    EXPECT_STREQ(std::getenv("GLIBC_TUNABLES"), "glibc.malloc.arena_max=4");
    EXPECT_TRUE(is_own_switch("GDK_GL"));
    EXPECT_TRUE(is_own_switch("WEBKIT_DISABLE_DMABUF_RENDERER"));
    EXPECT_FALSE(is_own_switch("GLIBC_TUNABLES"));
    EXPECT_FALSE(is_own_switch("ORVO_TEST_OTHER"));

    auto children = environment_for_children();
    EXPECT_FALSE(has_entry(children, "GDK_GL"));
    EXPECT_FALSE(has_entry(children, "WEBKIT_DISABLE_DMABUF_RENDERER"));
    EXPECT_TRUE(has_entry(children, "GLIBC_TUNABLES"));
    EXPECT_TRUE(has_entry(children, "ORVO_TEST_OTHER"));
}

}  // namespace
}  // namespace orvo::platform
