/*
 * Runs mark_primary over a table of monitor layouts and compares the resulting primary flags, in
 * list order, with the expected ones. A layout with monitors must end with one flag set, and an
 * empty one must stay empty. SCOPED_TRACE names the layout in a failure message.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/x11_desktop.h"

namespace orvo::platform {
namespace {

// Which monitors end up primary, given X's layout and its own primary marks.
TEST(MonitorList, ADesktopAlwaysHasOnePrimaryMonitor) {
    struct Case {
        char const* name;
        std::vector<Monitor> reported;
        std::vector<bool> primary;
    } const cases[] = {
        {"a lone monitor without a primary output", {{"Screen", 0, 0, 1366, 768}}, {true}},
        {"none marked: the one at the origin", {{"Left", -1920, 0, 1920, 1080}, {"Main", 0, 0, 2560, 1440}}, {false, true}},
        {"none marked and none at the origin: the first", {{"A", 100, 0, 800, 600}, {"B", 900, 0, 800, 600}},
         {true, false}},
        {"X's own mark stays", {{"Main", 0, 0, 1920, 1080}, {"Side", 1920, 0, 1280, 1024, 1.0f, true}}, {false, true}},
        {"no monitors at all", {}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto monitors = c.reported;
        // mark_primary changes the list it is given, so it gets a copy and the const table stays
        // as written.
        mark_primary(monitors);
        std::vector<bool> primary;
        for (auto const& m : monitors)
            primary.push_back(m.primary);
        EXPECT_EQ(primary, c.primary);
    }
}

}  // namespace
}  // namespace orvo::platform
