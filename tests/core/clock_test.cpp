#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <date/tz.h>

#include "core/clock.h"

namespace orvo::core {
namespace {

// Sets TZ for the test's span and puts back what was there.
class ZoneVariable {
public:
    explicit ZoneVariable(char const* value) {
        if (char const* was = std::getenv("TZ")) saved_ = was;
        ::setenv("TZ", value, 1);
    }
    ~ZoneVariable() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
    }

private:
    std::optional<std::string> saved_;
};

// The system clock's zone is the one TZ names, read as the C library reads it, before /etc/localtime.
TEST(SystemClock, TheZoneFollowsTheTzVariable) {
    struct Case {
        char const* tz;
        char const* zone;  // none: the system's own, from /etc/localtime
    };
    Case const cases[] = {
        {"Asia/Tokyo", "Asia/Tokyo"},
        {":America/New_York", "America/New_York"},
        {"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
        {"", "Etc/UTC"},
        {"JST-9", "Etc/GMT-9"},
        {"<-03>3", "Etc/GMT+3"},
        {"UTC0", "Etc/UTC"},
        {"Nowhere/Atall", "Etc/UTC"},
        {"../../etc/passwd", "Etc/UTC"},
        {":/etc/localtime", nullptr},
    };
    auto clock = make_system_clock();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.tz);
        ZoneVariable tz(c.tz);
        auto const* zone = clock->zone();
        ASSERT_NE(zone, nullptr);
        // Etc/UTC may be a link to UTC in the database: compare the offsets of the rule's zone as well.
        auto const* expected = c.zone ? date::locate_zone(c.zone) : date::current_zone();
        auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        EXPECT_EQ(zone->get_info(now).offset, expected->get_info(now).offset);
        EXPECT_TRUE(std::string(c.zone ? c.zone : "Etc/UTC") == "Etc/UTC" || zone->name() == c.zone) << zone->name();
    }
    // A daily 21:00 in Tokyo is 12:00 UTC.
    ZoneVariable tokyo("Asia/Tokyo");
    auto local = date::local_days(date::year(2026) / 12 / 29) + std::chrono::hours(21);
    EXPECT_EQ(date::format("%FT%H:%M", clock->zone()->to_sys(local)), "2026-12-29T12:00");
}

}  // namespace
}  // namespace orvo::core
