/*
 * Checks which combinations parse_key_combo reports as window switching: case and blanks around
 * keys make no difference, empty parts are skipped, and alt+tab counts with shift but not with
 * ctrl or another key.
 */
#include <gtest/gtest.h>

#include "mcp/tools/key_combo.h"

namespace orvo::mcp::tools {
namespace {

TEST(KeyCombo, WindowSwitchingCombinations) {
    struct Case {
        char const* combo;
        bool switches;
    } cases[] = {
        {"Win+D", true},       {"ctrl+SUPER+x", true}, {"alt+tab", true},  {"shift + alt + tab", true},
        {"ctrl+alt+tab", false}, {"alt+tab+a", false}, {"alt", false},      {"", false},
        {"cmd+d", false},      {"++alt+tab", true},    {"rwin", true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_key_combo(c.combo), c.switches) << c.combo;
}

}  // namespace
}  // namespace orvo::mcp::tools
