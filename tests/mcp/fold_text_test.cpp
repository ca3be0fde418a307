#include <gtest/gtest.h>

#include "mcp/tools/fold_text.h"
#include "mcp/tools/text.h"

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

TEST(ToolText, TrimEndAndClip) {
    EXPECT_EQ(trim_end("  a b \u3000\n"), "  a b");
    EXPECT_EQ(clip_chars("\u0160kola", 5), "\u0160kola");
    EXPECT_EQ(clip_chars("\u0160kola", 4), "\u0160kol\u2026");
    EXPECT_EQ(clip_chars("  ", 1), " \u2026");  // clipping does not trim
}

}  // namespace
}  // namespace orvo::mcp::tools
