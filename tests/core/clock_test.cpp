#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "core/local_time.h"
#include "support/temp_dir.h"

namespace orvo::core {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// Sets TZ for the test's span and puts back what was there.
class ZoneVariable {
public:
    explicit ZoneVariable(std::string const& value) {
        if (char const* was = std::getenv("TZ")) saved_ = was;
        set(value);
    }
    ~ZoneVariable() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    void set(std::string const& value) { ::setenv("TZ", value.c_str(), 1); }

private:
    std::optional<std::string> saved_;
};

std::chrono::sys_seconds utc(int y, unsigned mo, unsigned d, int h, int mi) {
    return std::chrono::sys_days{std::chrono::year{y} / mo / d} + hours(h) + minutes(mi);
}
date::local_seconds local(int y, unsigned mo, unsigned d, int h, int mi) {
    return date::local_days{date::year{y} / mo / d} + hours(h) + minutes(mi);
}

// Local time is the C library's: whatever TZ holds (a name, a path, a copied zone file, a rule with daylight
// saving or minutes), read anew at each call, and 13:00 of a date is the instant the owner's clock shows it.
TEST(LocalTime, FollowsTheZoneAsTheCLibraryReadsIt) {
    test::TempDir scratch;
    auto copied = scratch.path() / "localtime";
    std::filesystem::copy_file("/usr/share/zoneinfo/Asia/Tokyo", copied);
    struct Case {
        std::string tz;
        std::chrono::sys_seconds winter_13h;  // 13:00 local on 2026-01-15
        std::chrono::sys_seconds summer_13h;  // 13:00 local on 2026-07-15
    };
    Case const cases[] = {
        {"Asia/Tokyo", utc(2026, 1, 15, 4, 0), utc(2026, 7, 15, 4, 0)},
        {":America/New_York", utc(2026, 1, 15, 18, 0), utc(2026, 7, 15, 17, 0)},
        {"/usr/share/zoneinfo/Europe/Berlin", utc(2026, 1, 15, 12, 0), utc(2026, 7, 15, 11, 0)},
        {":" + copied.string(), utc(2026, 1, 15, 4, 0), utc(2026, 7, 15, 4, 0)},
        {"EST5EDT,M3.2.0,M11.1.0", utc(2026, 1, 15, 18, 0), utc(2026, 7, 15, 17, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2026, 1, 15, 12, 0), utc(2026, 7, 15, 11, 0)},
        {"IST-5:30", utc(2026, 1, 15, 7, 30), utc(2026, 7, 15, 7, 30)},
        {"<+0545>-5:45", utc(2026, 1, 15, 7, 15), utc(2026, 7, 15, 7, 15)},
        {"", utc(2026, 1, 15, 13, 0), utc(2026, 7, 15, 13, 0)},
    };
    ZoneVariable tz("UTC");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.tz);
        tz.set(c.tz);
        EXPECT_EQ(local_time::to_sys(local(2026, 1, 15, 13, 0)), c.winter_13h);
        EXPECT_EQ(local_time::to_sys(local(2026, 7, 15, 13, 0)), c.summer_13h);
        EXPECT_EQ(local_time::to_local(c.summer_13h), local(2026, 7, 15, 13, 0));
        EXPECT_EQ(local_time::offset_at(c.summer_13h), local(2026, 7, 15, 13, 0).time_since_epoch() -
                                                           c.summer_13h.time_since_epoch());
    }
}

// On the night the clocks go forward a skipped time has no instant; on the night they go back a repeated time
// is its earlier instant.
TEST(LocalTime, SkippedAndRepeatedTimes) {
    ZoneVariable tz("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(local_time::to_sys(local(2026, 3, 29, 2, 30)), std::nullopt);
    EXPECT_EQ(local_time::to_sys(local(2026, 3, 29, 3, 30)), utc(2026, 3, 29, 1, 30));
    EXPECT_EQ(local_time::to_sys(local(2026, 10, 25, 2, 30)), utc(2026, 10, 25, 0, 30));
    EXPECT_EQ(local_time::to_local(utc(2026, 10, 25, 1, 30)), local(2026, 10, 25, 2, 30));
}

TEST(LocalTime, TheStoredFormReadsBack) {
    auto at = local(2026, 3, 16, 13, 0) + std::chrono::seconds(7);
    EXPECT_EQ(local_time::format(at), "2026-03-16T13:00:07");
    EXPECT_EQ(local_time::parse("2026-03-16T13:00:07"), at);
    for (auto const* bad : {"", "2026-03-16 13:00:07", "2026-02-30T13:00:00", "2026-03-16T24:00:00",
                            "2026-03-16T13:00:07Z", "2026-03-1xT13:00:00"})
        EXPECT_EQ(local_time::parse(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace orvo::core
