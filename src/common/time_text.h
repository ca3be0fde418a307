// Times as text: UTC RFC 3339 with milliseconds, a reader that accepts any RFC 3339 date-time, the
// local-time stamp of file names and the local time told to the assistant.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::time_text {

std::int64_t now_unix_ms();
// "2026-01-02T03:04:05.678Z".
std::string format_rfc3339_ms(std::int64_t unix_ms);
std::string format_rfc3339_ms(std::chrono::system_clock::time_point when);
std::string now_rfc3339();
// The instant in Unix milliseconds, or none when the text is not an RFC 3339 date-time.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);
// The local time as "%Y%m%d-%H%M%S".
std::string local_stamp(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());
// The same in UTC.
std::string utc_stamp(std::chrono::system_clock::time_point when);

// The local time as the assistant is told it, in the chat prompt and by its tools alike, with English
// day and month names whatever locale the process runs in.
struct LocalTimeText {
    std::string date_time;   // "Tuesday 3 March 2026, 14:05"
    std::string utc_offset;  // "UTC+01:00"
    std::string rfc3339;     // "2026-03-03T14:05:09+01:00"
};
LocalTimeText local_time_text(std::time_t now);

}  // namespace orvo::time_text
