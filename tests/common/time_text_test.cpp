#include <gtest/gtest.h>

#include <regex>

#include "common/time_text.h"

namespace orvo {
namespace {

TEST(TimeText, FormatsUtcWithMilliseconds) {
    EXPECT_EQ(time_text::format_rfc3339_ms(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(time_text::format_rfc3339_ms(1767323045678), "2026-01-02T03:04:05.678Z");
    EXPECT_EQ(time_text::format_rfc3339_ms(-1), "1969-12-31T23:59:59.999Z");
    auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767323045678));
    EXPECT_EQ(time_text::format_rfc3339_ms(when), "2026-01-02T03:04:05.678Z");
}

TEST(TimeText, ReadsAnyRfc3339DateTime) {
    struct Case {
        char const* text;
        std::optional<std::int64_t> ms;
    } const cases[] = {
        {"2026-01-02T03:04:05.678Z", 1767323045678},
        {"2026-01-02t03:04:05z", 1767323045000},
        {"2026-01-02 05:04:05.6+02:00", 1767323045600},
        {"2026-01-02T03:04:05", std::nullopt},
        {"2026-13-02T03:04:05Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(time_text::parse_rfc3339_ms(c.text), c.ms) << c.text;
    auto now = time_text::now_rfc3339();
    EXPECT_TRUE(time_text::parse_rfc3339_ms(now).has_value()) << now;
}

TEST(TimeText, LocalStampHasTheFileNameForm) {
    EXPECT_TRUE(std::regex_match(time_text::local_stamp(), std::regex(R"(\d{8}-\d{6})")));
}

}  // namespace
}  // namespace orvo
