// One fetched message made into a summary: its arrival time, the MIME parser's reading of its headers and
// body, and the texts and sort key of the summary. Pure functions of the fetched bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "email/text/summary.h"

namespace orvo::email::message {

// An instant with the UTC offset it was written with.
struct Stamp {
    std::int64_t unix_seconds = 0;
    std::int32_t offset_seconds = 0;
};

// What the MIME parser read; `from` and `subject` already in their display form.
struct Parsed {
    std::string from;
    std::string subject;
    std::optional<Stamp> date;
    std::string body;  // plain text, UTF-8
};

// None when the parser cannot read the message at all.
std::optional<Parsed> parse(std::string_view raw);

// "%d-%b-%Y %H:%M:%S %z" as IMAP writes INTERNALDATE (a one-digit day may be padded with a space).
std::optional<Stamp> parse_internal_date(std::string_view text);

enum class ZeroOffset { Z, Numeric };
// "2025-03-05T10:00:00+01:00"; a zero offset as "Z" or as "+00:00".
std::string rfc3339(Stamp stamp, ZeroOffset zero);

// "04-Mar-2025": a calendar date as an IMAP SEARCH date.
std::string search_date(std::int32_t year, unsigned month, unsigned day);

struct Fetched {
    std::optional<std::string> internal_date;
    bool seen = false;
    std::string header;
    std::string body;
};

struct Ranked {
    EmailSummary summary;
    std::int64_t sort_key = 0;  // arrival, else the Date header, else 0
};

// None when the message arrived before `since`.
std::optional<Ranked> summarise(Fetched const& fetched, std::int64_t since_unix_seconds);

}  // namespace orvo::email::message
