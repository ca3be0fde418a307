#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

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

// The chat prompt and get_context both say it this way: English names in any process locale, the offset
// with its sign and minutes.
TEST(TimeText, LocalTimeForTheAssistant) {
    char const* saved_tz = std::getenv("TZ");
    std::string saved = saved_tz ? saved_tz : "";
    std::string saved_locale = std::setlocale(LC_ALL, nullptr);
    for (char const* name : {"cs_CZ.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name))
            break;
    struct Case {
        char const* zone;
        std::time_t at;
        time_text::LocalTimeText want;
    } const cases[] = {
        {"Europe/Prague", 1772543109, {"Tuesday 3 March 2026, 14:05", "UTC+01:00", "2026-03-03T14:05:09+01:00"}},
        {"America/St_Johns", 1772543109, {"Tuesday 3 March 2026, 09:35", "UTC-03:30", "2026-03-03T09:35:09-03:30"}},
        {"UTC", 1767323045, {"Friday 2 January 2026, 03:04", "UTC+00:00", "2026-01-02T03:04:05+00:00"}},
    };
    for (auto const& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        auto got = time_text::local_time_text(c.at);
        EXPECT_EQ(got.date_time, c.want.date_time) << c.zone;
        EXPECT_EQ(got.utc_offset, c.want.utc_offset) << c.zone;
        EXPECT_EQ(got.rfc3339, c.want.rfc3339) << c.zone;
    }
    if (saved_tz) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    std::setlocale(LC_ALL, saved_locale.c_str());
}

}  // namespace
}  // namespace orvo
