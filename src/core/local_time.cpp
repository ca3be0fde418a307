#include "core/local_time.h"

#include <array>
#include <ctime>

#include <fmt/format.h>

namespace orvo::core::local_time {
namespace {

std::tm read_local(std::chrono::sys_seconds when) {
    // localtime_r need not look at TZ or /etc/localtime again; tzset does.
    ::tzset();
    std::time_t t = when.time_since_epoch().count();
    std::tm local{};
    ::localtime_r(&t, &local);
    return local;
}

}  // namespace

std::chrono::seconds offset_at(std::chrono::sys_seconds when) { return std::chrono::seconds(read_local(when).tm_gmtoff); }

date::local_seconds to_local(std::chrono::sys_seconds when) {
    return date::local_seconds((when + offset_at(when)).time_since_epoch());
}

std::optional<std::chrono::sys_seconds> to_sys(date::local_seconds local) {
    // The offsets in force a day either side cover every transition a zone makes in a day; of the instants
    // they give, those whose local time is `local` are its readings.
    auto guess = std::chrono::sys_seconds(local.time_since_epoch());
    std::optional<std::chrono::sys_seconds> earliest;
    for (auto around : {guess - date::days(1), guess, guess + date::days(1)}) {
        auto instant = guess - offset_at(around);
        if (to_local(instant) != local) continue;
        if (!earliest || instant < *earliest) earliest = instant;
    }
    return earliest;
}

std::string format(date::local_seconds local) { return date::format("%Y-%m-%dT%H:%M:%S", local); }

std::optional<date::local_seconds> parse(std::string_view text) {
    // Fixed form: 19 characters, digits where digits belong.
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    if (text.size() != shape.size()) return std::nullopt;
    std::array<int, 6> parts{};
    int index = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] != 'd') {
            if (text[i] != shape[i]) return std::nullopt;
            ++index;
            continue;
        }
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        parts[index] = parts[index] * 10 + (text[i] - '0');
    }
    date::year_month_day day{date::year(parts[0]), date::month(unsigned(parts[1])), date::day(unsigned(parts[2]))};
    if (!day.ok() || parts[3] > 23 || parts[4] > 59 || parts[5] > 60) return std::nullopt;
    return date::local_days(day) + std::chrono::hours(parts[3]) + std::chrono::minutes(parts[4]) +
           std::chrono::seconds(parts[5]);
}

}  // namespace orvo::core::local_time
