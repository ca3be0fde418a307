// Orvo's own switches: set where the owner has not set them, kept out of what the programs it starts inherit.
#include <cstdlib>
#include <string>
#include <string_view>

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
    for (auto const& own : own_switches())
        ::unsetenv(own.name);
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=4", 1);  // the owner's own
    ::setenv("ORVO_TEST_OTHER", "kept", 1);
    set_own_switches();
    set_own_switches();  // a second call changes nothing

    auto children = environment_for_children();
    for (auto const& own : own_switches()) {
        SCOPED_TRACE(own.name);
        if (std::string_view(own.name) == "GLIBC_TUNABLES") {
            EXPECT_STREQ(std::getenv(own.name), "glibc.malloc.arena_max=4");
            EXPECT_FALSE(is_own_switch(own.name));
            EXPECT_TRUE(has_entry(children, own.name));
            continue;
        }
        EXPECT_STREQ(std::getenv(own.name), own.value);
        EXPECT_TRUE(is_own_switch(own.name));
        EXPECT_FALSE(has_entry(children, own.name));
    }
    EXPECT_FALSE(is_own_switch("ORVO_TEST_OTHER"));
    EXPECT_TRUE(has_entry(children, "ORVO_TEST_OTHER"));
    EXPECT_STREQ(std::getenv("GDK_GL"), "disable");
    EXPECT_STREQ(std::getenv("JSC_useFTLJIT"), "0");
}

}  // namespace
}  // namespace orvo::platform
