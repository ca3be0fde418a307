#include <gtest/gtest.h>

#include "email/text/truncate.h"

namespace orvo::email {
namespace {

TEST(TruncateWithEllipsis, TrimsThenCutsByCharacters) {
    struct Case {
        char const* text;
        std::size_t limit;
        char const* cut;
    } cases[] = {
        {"  abc  ", 5, "abc"},
        {"abcdef", 3, "abc\u2026"},
        {"abc", 3, "abc"},
        {"\u00A0\u2003abc\n", 3, "abc"},          // Unicode white space
        {"ab cdef", 3, "ab \u2026"},               // the kept part is not trimmed again
        {"\u00E9\u00E9\u00E9\u00E9", 2, "\u00E9\u00E9\u2026"},  // characters, not bytes
        {"\U0001F600\U0001F600", 1, "\U0001F600\u2026"},
        {"abc", 0, "\u2026"},
        {"   ", 0, ""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(truncate_with_ellipsis(c.text, c.limit), c.cut) << c.text << " " << c.limit;
}

}  // namespace
}  // namespace orvo::email
