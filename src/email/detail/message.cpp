/*
 * Turns the bytes of one fetched message into a sortable summary, and converts between IMAP dates,
 * instants and RFC 3339 text. summarise drives the flow: it reads the arrival time, drops a
 * message older than the cutoff, joins header and body and hands them to parse. parse runs GMime
 * over the bytes and copies out plain strings, so nothing of GMime's object tree leaves it. GMime
 * is reached through one function table that gmime() fills on first use; when loading fails, parse
 * returns none and summarise gives a placeholder summary.
 */
#include "email/detail/message.h"

#include <array>
#include <chrono>
#include <memory>

#include <gmime/gmime.h>

#include <fmt/core.h>

#include "common/log.h"
#include "common/shared_library.h"
#include "common/unicode.h"
#include "email/text/html_text.h"

namespace orvo::email::message {
namespace {

constexpr std::array<std::string_view, 12> month_names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// GMime and the libraries it pulls in are opened, and GMime started, by the first message read rather than
// by the program's start.
#define ORVO_GMIME_FUNCTIONS(X) \
    X(g_mime_init) \
    X(g_mime_stream_mem_new_with_buffer) \
    X(g_mime_parser_new_with_stream) \
    X(g_mime_parser_construct_message) \
    X(g_mime_message_get_from) \
    X(g_mime_message_get_subject) \
    X(g_mime_message_get_date) \
    X(g_mime_message_get_mime_part) \
    X(g_mime_multipart_get_type) \
    X(g_mime_multipart_get_count) \
    X(g_mime_multipart_get_part) \
    X(g_mime_part_get_type) \
    X(g_mime_part_is_attachment) \
    X(g_mime_text_part_get_type) \
    X(g_mime_text_part_get_text) \
    X(g_mime_object_get_content_type) \
    X(g_mime_content_type_is_type) \
    X(internet_address_get_name) \
    X(internet_address_list_length) \
    X(internet_address_list_get_address) \
    X(internet_address_group_get_type) \
    X(internet_address_group_get_members) \
    X(internet_address_mailbox_get_type) \
    X(internet_address_mailbox_get_addr)

struct Gmime {
    ORVO_GMIME_FUNCTIONS(ORVO_LIBRARY_FIELD)
    std::string error;  // why the library is unavailable; empty once every function is found
};

Gmime const& gmime() {
    static Gmime const loaded = [] {
        // Static as well, so the library object is not destroyed when the lambda returns while the
        // table goes on using functions from it.
        static SharedLibrary library("libgmime-3.0.so.0");
        Gmime table;
        // Each expansion carries on the condition begun by true, so g_mime_init is called only
        // when the whole chain of bindings holds.
        if (true ORVO_GMIME_FUNCTIONS(ORVO_LIBRARY_BIND))
            table.g_mime_init();
        else
            log::error("email", "messages cannot be read: {}", table.error);
        return table;
    }();
    return loaded;
}

// The type checks of GMime's own macros, through the functions opened above.
template <class T>
T* as(void* object, GType type) {
    // GLib's check is false for a null instance, so a null object gives null.
    return G_TYPE_CHECK_INSTANCE_TYPE(object, type) ? static_cast<T*>(object) : nullptr;
}

struct GObjectUnref {
    void operator()(void* object) const {
        if (object)
            g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(char* text) const { g_free(text); }
};

std::string text_or_empty(char const* text) { return text ? std::string(text) : std::string(); }

// The first mailbox of the From header: itself, or the first member of the first group that has one.
InternetAddress* first_sender(InternetAddressList* list) {
    if (!list)
        return nullptr;
    auto const& api = gmime();
    int count = api.internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        auto* address = api.internet_address_list_get_address(list, i);
        if (auto* group = as<InternetAddressGroup>(address, api.internet_address_group_get_type())) {
            auto* members = api.internet_address_group_get_members(group);
            // An empty group such as "undisclosed-recipients:;" names nobody, so the loop moves on
            // to the next address.
            if (members && api.internet_address_list_length(members) > 0)
                return first_sender(members);
            continue;
        }
        return address;
    }
    return nullptr;
}

// Gives the name with the address in angle brackets when both are present, otherwise whichever one
// there is, otherwise a fixed text, so the result is never empty.
std::string sender_text(GMimeMessage* message) {
    auto const& api = gmime();
    auto* sender = first_sender(api.g_mime_message_get_from(message));
    if (!sender)
        return "(unknown sender)";
    auto name = unicode::trim(unicode::to_utf8_lossy(text_or_empty(api.internet_address_get_name(sender))));
    std::string address;
    if (auto* mailbox = as<InternetAddressMailbox>(sender, api.internet_address_mailbox_get_type()))
        address = unicode::trim(unicode::to_utf8_lossy(text_or_empty(api.internet_address_mailbox_get_addr(mailbox))));
    if (!name.empty() && !address.empty())
        return fmt::format("{} <{}>", name, address);
    if (!address.empty())
        return address;
    if (!name.empty())
        return name;
    return "(unknown sender)";
}

struct Bodies {
    GMimeTextPart* plain = nullptr;
    GMimeTextPart* html = nullptr;
};

// The first text/plain part that is no attachment, and the first such text/html part.
void find_bodies(GMimeObject* object, Bodies& found) {
    // A plain part ends the whole walk, whereas an HTML part is only remembered, because a plain
    // one may still follow it.
    if (!object || found.plain)
        return;
    auto const& api = gmime();
    // Children are visited depth first, in message order. If a multipart/alternative with
    // text/plain and text/html is followed by a text/plain note, the first text/plain wins and the
    // note is not visited.
    if (auto* multipart = as<GMimeMultipart>(object, api.g_mime_multipart_get_type())) {
        int count = api.g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count && !found.plain; ++i)
            find_bodies(api.g_mime_multipart_get_part(multipart, i), found);
        return;
    }
    auto* text = as<GMimeTextPart>(object, api.g_mime_text_part_get_type());
    // An attached text file is a text part too, so it is excluded here. Images and embedded
    // messages are no GMimeTextPart and end here as well.
    if (!text || api.g_mime_part_is_attachment(as<GMimePart>(object, api.g_mime_part_get_type())))
        return;
    auto* type = api.g_mime_object_get_content_type(object);
    if (api.g_mime_content_type_is_type(type, "text", "plain"))
        found.plain = text;
    else if (!found.html && api.g_mime_content_type_is_type(type, "text", "html"))
        found.html = text;
}

// The part's text decoded from its transfer encoding and character set; a body cut short may end inside
// a character, whose bytes read as U+FFFD.
std::string part_text(GMimeTextPart* part) {
    std::unique_ptr<char, GFree> text(gmime().g_mime_text_part_get_text(part));
    return unicode::to_utf8_lossy(text_or_empty(text.get()));
}

// Reads exactly count decimal digits from position at. The range is checked first, so a position
// past the end gives false. value may hold a partial number after a failure and has meaning only
// on true.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::optional<Parsed> parse(std::string_view raw) {
    auto const& api = gmime();
    if (!api.error.empty())
        return std::nullopt;
    // The three owners are released in reverse order on return: message, parser, stream. The parts
    // in bodies and the header strings belong to message, so whatever is kept is copied into out
    // before that.
    GPtr<GMimeStream> stream(api.g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    GPtr<GMimeParser> parser(api.g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeMessage> message(api.g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message)
        return std::nullopt;
    Parsed out;
    out.from = sender_text(message.get());
    out.subject = unicode::trim(unicode::to_utf8_lossy(text_or_empty(api.g_mime_message_get_subject(message.get()))));
    if (out.subject.empty())
        out.subject = "(no subject)";
    // GLib gives the UTC offset in microseconds: +01:00 is 3,600,000,000, which becomes 3600
    // seconds.
    if (auto* date = api.g_mime_message_get_date(message.get()))
        out.date = Stamp{g_date_time_to_unix(date),
                         static_cast<std::int32_t>(g_date_time_get_utc_offset(date) / G_TIME_SPAN_SECOND)};
    Bodies bodies;
    find_bodies(api.g_mime_message_get_mime_part(message.get()), bodies);
    if (bodies.plain)
        out.body = part_text(bodies.plain);
    else if (bodies.html)
        out.body = html_to_text(part_text(bodies.html));
    return out;
}

// For "05-Mar-2025 00:30:00 +0100" the day ends at index 2, the year starts at 7 and the length
// must be 7 + 19 = 26. The result is unix_seconds 1741131000, which is 23:30 UTC on 4 March, with
// offset_seconds 3600.
std::optional<Stamp> parse_internal_date(std::string_view text) {
    // " 5-Mar-2025 00:30:00 +0100" or "05-Mar-2025 00:30:00 +0100"
    if (text.starts_with(' '))
        text.remove_prefix(1);
    int day = 0;
    std::size_t at = 0;
    // Two digits are tried first; for "5-Mar" that fails at the hyphen, and the second call starts
    // again from zero.
    if (digits(text, 0, 2, day))
        at = 2;
    else if (digits(text, 0, 1, day))
        at = 1;
    else
        return std::nullopt;
    if (at + 5 > text.size() || text[at] != '-' || text[at + 4] != '-')
        return std::nullopt;
    auto month_text = text.substr(at + 1, 3);
    unsigned month = 0;
    for (unsigned m = 0; m < month_names.size(); ++m)
        if (unicode::ascii_iequal(month_text, month_names[m]))
            month = m + 1;
    at += 5;
    int year = 0, hour = 0, minute = 0, second = 0, zone_hours = 0, zone_minutes = 0;
    // The order of the tests matters: the exact length is checked before the first direct index,
    // so the accesses from text[at + 4] on stay inside the text. month is still 0 when no name
    // matched.
    if (!month || !digits(text, at, 4, year) || text.size() != at + 19 || text[at + 4] != ' ' ||
        !digits(text, at + 5, 2, hour) || text[at + 7] != ':' || !digits(text, at + 8, 2, minute) ||
        text[at + 10] != ':' || !digits(text, at + 11, 2, second) || text[at + 13] != ' ' ||
        (text[at + 14] != '+' && text[at + 14] != '-') || !digits(text, at + 15, 2, zone_hours) ||
        !digits(text, at + 17, 2, zone_minutes))
        return std::nullopt;
    using namespace std::chrono;
    year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{static_cast<unsigned>(day)}};
    // date.ok() rejects days such as 30 February. Second 60 is let through, as in a leap second,
    // and rolls into the next minute below.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60 || zone_minutes > 59)
        return std::nullopt;
    // The offset says how far the local clock is ahead of UTC, so it is subtracted to reach the
    // instant: +0100 gives 3600, -0330 gives -12600.
    std::int32_t offset = (zone_hours * 3600 + zone_minutes * 60) * (text[at + 14] == '-' ? -1 : 1);
    auto local = sys_days(date).time_since_epoch() + hours(hour) + minutes(minute) + seconds(second);
    return Stamp{duration_cast<seconds>(local).count() - offset, offset};
}

std::string rfc3339(Stamp stamp, ZeroOffset zero) {
    using namespace std::chrono;
    auto local = sys_seconds(seconds(stamp.unix_seconds + stamp.offset_seconds));
    // floor rounds towards the past, so a time before 1970 still gets the right day and a
    // non-negative time of day.
    auto day = floor<days>(local);
    year_month_day date(day);
    hh_mm_ss time(local - day);
    std::string offset;
    if (stamp.offset_seconds == 0 && zero == ZeroOffset::Z) {
        offset = "Z";
    } else {
        // The sign is written separately, so the divisions work on a positive number: -12600 gives
        // "-03:30".
        auto magnitude = stamp.offset_seconds < 0 ? -stamp.offset_seconds : stamp.offset_seconds;
        offset = fmt::format("{}{:02}:{:02}", stamp.offset_seconds < 0 ? '-' : '+', magnitude / 3600,
                             (magnitude % 3600) / 60);
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), offset);
}

std::string search_date(std::int32_t year, unsigned month, unsigned day) {
    // at() throws for a month outside 1 to 12; month 0 is caught too, since month - 1 then wraps
    // to a huge index.
    return fmt::format("{:02}-{}-{:04}", day, month_names.at(month - 1), year);
}

std::optional<Ranked> summarise(Fetched const& fetched, std::int64_t since_unix_seconds) {
    std::optional<Stamp> arrival;
    if (fetched.internal_date)
        arrival = parse_internal_date(*fetched.internal_date);
    // Checked before the parse, so an old message costs no MIME work. Without a readable arrival
    // time the message is kept.
    if (arrival && arrival->unix_seconds < since_unix_seconds)
        return std::nullopt;

    std::string raw = fetched.header;
    // A blank line must separate headers from body, or the first lines of the body would be read
    // as headers. A header block that ends in a single line break gets its second one here.
    if (!raw.ends_with("\r\n\r\n") && !raw.ends_with("\n\n"))
        raw += "\r\n";
    raw += fetched.body;

    Ranked out;
    out.summary.unread = !fetched.seen;
    auto parsed = parse(raw);
    if (!parsed) {
        out.summary.from = "(unknown sender)";
        out.summary.subject = "(message could not be read)";
        if (arrival) {
            out.summary.date = rfc3339(*arrival, ZeroOffset::Numeric);
            out.sort_key = arrival->unix_seconds;
        }
        return out;
    }
    out.summary.from = std::move(parsed->from);
    out.summary.subject = std::move(parsed->subject);
    if (parsed->date)
        out.summary.date = rfc3339(*parsed->date, ZeroOffset::Z);
    else if (arrival)
        out.summary.date = rfc3339(*arrival, ZeroOffset::Numeric);
    // The sort prefers the arrival time although the date shown prefers the Date header, so a
    // sender's wrong clock does not move a message in the list while its arrival is known.
    out.sort_key = arrival ? arrival->unix_seconds : parsed->date ? parsed->date->unix_seconds : 0;
    out.summary.snippet = snippet_of(parsed->body);
    return out;
}

}  // namespace orvo::email::message
