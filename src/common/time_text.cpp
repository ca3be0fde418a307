/*
 * Turns instants into text and RFC 3339 text back into Unix milliseconds. The UTC formatters all
 * end in format_rfc3339_ms on a millisecond count, while the stamps and the local time go through
 * the C library's broken-down time. The parser walks fixed columns up to the seconds, then a
 * moving position through the fraction and the zone.
 */
#include "common/time_text.h"

#include <chrono>
#include <ctime>
#include <locale.h>

#include <fmt/core.h>

namespace orvo::time_text {
namespace {

using namespace std::chrono;

// Reads exactly `count` decimal digits at `at`. It does its own bounds check and leaves `out`
// untouched on failure.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size())
        return false;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

}  // namespace

std::int64_t now_unix_ms() {
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_rfc3339_ms(std::int64_t unix_ms) {
    auto tp = sys_time<milliseconds>(milliseconds(unix_ms));
    // floor, unlike a cast, rounds down before 1970 too, so the time of day is never negative: -1
    // ms gives 1969-12-31T23:59:59.999Z.
    auto day = floor<days>(tp);
    year_month_day ymd{day};
    hh_mm_ss<milliseconds> clock{tp - day};
    int year = static_cast<int>(ymd.year());
    // Such years do not fit the four columns of the template below.
    if (year < 0 || year > 9999)
        return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, static_cast<unsigned>(ymd.month()),
                           static_cast<unsigned>(ymd.day()), clock.hours().count(), clock.minutes().count(),
                           clock.seconds().count(), clock.subseconds().count());
    // Written digit by digit: remote control stamps every request with it.
    std::string out = "0000-00-00T00:00:00.000Z";
    // Fills the columns from the right and leaves zeros in front: put(20, 3, 7) writes "007".
    auto put = [&](std::size_t at, std::size_t count, long long value) {
        for (std::size_t i = at + count; i-- > at; value /= 10) out[i] = static_cast<char>('0' + value % 10);
    };
    put(0, 4, year);
    put(5, 2, static_cast<unsigned>(ymd.month()));
    put(8, 2, static_cast<unsigned>(ymd.day()));
    put(11, 2, clock.hours().count());
    put(14, 2, clock.minutes().count());
    put(17, 2, clock.seconds().count());
    put(20, 3, clock.subseconds().count());
    return out;
}

std::string format_rfc3339_ms(system_clock::time_point when) {
    return format_rfc3339_ms(duration_cast<milliseconds>(when.time_since_epoch()).count());
}

std::string now_rfc3339() { return format_rfc3339_ms(now_unix_ms()); }

// "2026-03-03T14:05:09.25+01:00" gives the instant 13:05:09.250 UTC. A zone is required, and so is
// the end of the text after it.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
    int y, mo, d, h, mi, s;
    // The length check comes before the first fixed index; 20 characters are the shortest form,
    // seconds followed by "Z".
    if (!digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d))
        return std::nullopt;
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ')
        return std::nullopt;
    if (!digits(text, 11, 2, h) || text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' ||
        !digits(text, 17, 2, s))
        return std::nullopt;
    // ok() below rejects days the month does not have, such as 30 February.
    year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    // A leap second (60) is allowed by the grammar; it counts as the last second of its minute.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60)
        return std::nullopt;
    std::size_t at = 19;
    std::int64_t fraction_ms = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        std::size_t start = at;
        // Falls 100, 10, 1, 0, so digits after the third are read but add nothing: ".6789" is 678
        // ms.
        int scale = 100;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction_ms += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start)
            return std::nullopt;
    }
    if (at >= text.size())
        return std::nullopt;
    std::int64_t offset_minutes = 0;
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        int oh, om;
        // The two hour digits may end the text, hence the size test before the colon is read.
        if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // Signed minutes east of UTC: "-03:30" gives -210, and subtracting it below moves the
        // instant 210 minutes later.
        offset_minutes = (oh * 60 + om) * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;
    auto since_epoch = sys_days(ymd).time_since_epoch();
    // The fields are read as if they were UTC and the offset is then taken off. The LL factors
    // keep the sum in 64 bits.
    std::int64_t ms = duration_cast<milliseconds>(since_epoch).count() +
                      ((h * 60LL + mi) * 60LL + std::min(s, 59)) * 1000LL + fraction_ms -
                      offset_minutes * 60'000LL;
    return ms;
}

// Gives, for example, "20260303-140509", which sorts by time as plain text.
std::string local_stamp(system_clock::time_point when) {
    std::time_t t = system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&t, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

std::string utc_stamp(system_clock::time_point when) {
    std::time_t t = system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &utc);
    return buffer;
}

LocalTimeText local_time_text(std::time_t now) {
    // Made once and kept for the rest of the run. Passing it to strftime_l gives English names
    // without touching the process locale.
    static locale_t const c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    std::tm tm{};
    localtime_r(&now, &tm);
    auto format = [&](char const* pattern) {
        char buffer[128];
        auto n = strftime_l(buffer, sizeof buffer, pattern, &tm, c_locale);
        // Built from the returned length, because the buffer's contents are unspecified when
        // strftime_l returns 0 for a text that does not fit.
        return std::string(buffer, n);
    };
    long gmtoff = tm.tm_gmtoff;
    char sign = gmtoff < 0 ? '-' : '+';
    // The sign is taken off before the division, so that both parts print without one: -12600
    // seconds gives 210 minutes and "-03:30".
    long minutes = (gmtoff < 0 ? -gmtoff : gmtoff) / 60;
    auto offset = fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
    return {format("%A %-d %B %Y, %H:%M"), "UTC" + offset, format("%Y-%m-%dT%H:%M:%S") + offset};
}

}  // namespace orvo::time_text
