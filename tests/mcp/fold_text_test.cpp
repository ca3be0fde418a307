#include <gtest/gtest.h>

#include "mcp/tools/fold_text.h"
#include "mcp/tools/key_combo.h"

namespace orvo::mcp::tools {
namespace {

TEST(FoldText, FoldsCaseAndAccentsOnly) {
    struct Case {
        char const* in;
        char const* out;
    } cases[] = {
        {"Můj Počítač", "muj pocitac"},
        {"ÉCOLE", "ecole"},
        {"\u0130stanbul", "istanbul"},     // dotted capital I: the dot is a mark
        {"Stra\u00DFe", "stra\u00DFe"},    // sharp s keeps its form
        {"\uFB01le", "\uFB01le"},          // no compatibility decomposition
        {"  Résumé.TXT  ", "  resume.txt  "},  // nothing trimmed
        {"e\u0301\u20DD", "e"},            // Me and Mn marks dropped
        {"", ""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(fold_text(c.in), c.out) << c.in;
}

TEST(FoldText, InvalidUtf8NeverFails) {
    auto out = fold_text(std::string("A\xff", 2));
    EXPECT_EQ(out.substr(0, 1), "a");
}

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
