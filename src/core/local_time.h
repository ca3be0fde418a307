// Local time as the C library has it: the zone TZ names (a database name, a path, or a rule with daylight
// saving and minutes such as "CET-1CEST,M3.5.0,M10.5.0/3" or "IST-5:30"), else /etc/localtime, link or copy.
// Each call reads the zone anew (tzset), so a zone the owner changes while the program runs is seen at once.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>

namespace orvo::core::local_time {

// The local date and time of an instant.
date::local_seconds to_local(std::chrono::sys_seconds when);
std::chrono::seconds offset_at(std::chrono::sys_seconds when);
// The instant of a local date and time: the earlier one when the clocks show it twice, none when they skip it.
std::optional<std::chrono::sys_seconds> to_sys(date::local_seconds local);

// "2026-03-16T13:00:00", the form of a stored local date and time, and its reader (none when malformed).
std::string format(date::local_seconds local);
std::optional<date::local_seconds> parse(std::string_view text);

}  // namespace orvo::core::local_time
