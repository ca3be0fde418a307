#include <gtest/gtest.h>

#include "common/text.h"

namespace orvo {
namespace {

TEST(Utf8, LossyConversionReplacesEachBadSequence) {
    struct Case {
        char const* name;
        std::string in;
        std::string out;
    };
    Case const cases[] = {
        {"plain ascii", "settings.json", "settings.json"},
        {"valid two-byte", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
        {"truncated at end", "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate encoded", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::to_utf8_lossy(c.in), c.out);
        EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out);
    }
}

}  // namespace
}  // namespace orvo
