/*
 * Checks how a fetched message becomes a summary with a sort key, and how IMAP dates are read and
 * written. The tests build a Fetched from header bytes, body bytes and an arrival date, and pass
 * it to summarise together with the earliest arrival wanted, in Unix seconds. Parts that are
 * missing or unreadable turn into placeholder texts or an absent date, so that the message still
 * gets its place in the list.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/unicode.h"
#include "email/detail/message.h"

namespace orvo::email::message {
namespace {

// The text that three of the decoding cases must arrive at, each from another encoding.
constexpr char const* czech = "P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148";

// 2025-03-05 10:00:00 UTC
constexpr std::int64_t march_5_10h = 1741168800;

// The default arrival, 11:00 at +0100, is the same instant as march_5_10h. The message counts as
// not seen unless a test sets the flag.
Fetched fetched(std::string header, std::string body, std::optional<std::string> internal_date = "05-Mar-2025 11:00:00 +0100") {
    return Fetched{std::move(internal_date), false, std::move(header), std::move(body)};
}

// A since of 0 keeps these 2025 messages in. If summarise gives nothing, the expectation fails and
// an empty summary is returned, so the caller's comparisons still run without reading an empty
// optional.
EmailSummary summary_of(Fetched const& f) {
    auto ranked = summarise(f, 0);
    EXPECT_TRUE(ranked);
    return ranked ? ranked->summary : EmailSummary{};
}

TEST(MessageSummary, DecodesHeadersTransferEncodingsAndCharacterSets) {
    // In the multipart case the first text/plain part is an attachment and is skipped, and the
    // nested plain part wins although the HTML one comes before it. In the ISO-8859-2 case the "="
    // at the line end joins two lines. Entities in HTML decode once, so "&amp;lt;" ends as "&lt;".
    struct Case {
        char const* name;
        std::string header;
        std::string body;
        char const* from;
        char const* subject;
        std::string snippet;
    } cases[] = {
        {"encoded-word subject and sender",
         "From: =?UTF-8?Q?Ji=C5=99=C3=AD?= <jiri@example.cz>\r\nSubject: =?UTF-8?B?UMWZw61sacWhIMW+bHXFpW91xI1rw70ga8WvxYg=?=\r\n"
         "\r\n",
         "Hello", "Ji\u0159\u00ED <jiri@example.cz>", czech, "Hello"},
        {"quoted-printable ISO-8859-2",
         "From: a@example.cz\r\nSubject: x\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=ISO-8859-2\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n",
         "P=F8=EDli=B9 =BElu=BBou=E8k=FD k=F9=F2=\r\n, soft break\r\n", "a@example.cz", "x",
         std::string(czech) + ", soft break"},
        {"HTML only",
         "From: News <news@example.org>\r\nSubject:  Weekly  \r\nContent-Type: text/html; charset=utf-8\r\n\r\n",
         "<html><head><title>T</title></head><body><p>Top&nbsp;story</p><p>&amp;lt;more&amp;gt;</p></body></html>",
         "News <news@example.org>", "Weekly", "Top story &lt;more&gt;"},
        {"the plain part before the HTML one, attachments skipped",
         "From: a@b.c\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n",
         "--m\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=notes.txt\r\n\r\nattached\r\n"
         "--m\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
         "--a\r\nContent-Type: text/html\r\n\r\n<b>html</b>\r\n--a\r\nContent-Type: text/plain\r\n\r\nplain text\r\n--a--\r\n"
         "--m--\r\n",
         "a@b.c", "(no subject)", "plain text"},
        {"base64 body", "From: a@b.c\r\nContent-Transfer-Encoding: base64\r\n\r\n", "UMWZw61sacWhIMW+bHXFpW91xI1rw70ga8WvxYg=\r\n",
         "a@b.c", "(no subject)", czech},
        {"no text part", "From: a@b.c\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n", "iVBORw0K",
         "a@b.c", "(no subject)", ""},
        {"header bytes without their blank line", "From: a@b.c\r\nSubject: s\r\n", "body", "a@b.c", "s", "body"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = summary_of(fetched(c.header, c.body));
        EXPECT_EQ(s.from, c.from);
        EXPECT_EQ(s.subject, c.subject);
        EXPECT_EQ(s.snippet, c.snippet);
    }
}

TEST(MessageSummary, ABodyCutInsideACharacterDecodesWithReplacement) {
    std::string body;
    for (int i = 0; i < 3000; ++i)
        body += "\u0159";
    // 3000 letters of two bytes make 6000, so the cut leaves the first byte of the last letter on
    // its own.
    body.resize(5999);  // ends inside a two-byte character
    ASSERT_FALSE(unicode::is_valid_utf8(body));
    auto s = summary_of(fetched("From: a@b.c\r\nSubject: cut\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n", body));
    EXPECT_EQ(s.subject, "cut");
    EXPECT_TRUE(unicode::is_valid_utf8(s.snippet));
    EXPECT_TRUE(s.snippet.starts_with("\u0159\u0159\u0159"));
    // 300 characters and the ellipsis. The broken character lies far behind the cut, so the checks
    // show that it doesn't spoil the text before it.
    EXPECT_EQ(unicode::length(s.snippet), 301u);
}

TEST(MessageSummary, SenderTakesTheFirstMailboxAndItsNameWhenNotBlank) {
    // A name of nothing but spaces counts as no name. An empty group such as "Team: ;" is passed
    // over, so Carol in the next group is the first mailbox. Text without an address gives no
    // sender at all.
    struct Case {
        char const* from_header;
        char const* from;
    } cases[] = {
        {"From: \"  \" <a@b.c>\r\n", "a@b.c"},
        {"From: Alice Smith <alice@b.c>, Bob <bob@b.c>\r\n", "Alice Smith <alice@b.c>"},
        {"From: Team: ;, Other: Carol <carol@b.c>, x@y.z;\r\n", "Carol <carol@b.c>"},
        {"From: Just a name\r\n", "(unknown sender)"},
        {"Subject: no sender\r\n", "(unknown sender)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.from_header);
        EXPECT_EQ(summary_of(fetched(std::string(c.from_header) + "\r\n", "x")).from, c.from);
    }
}

TEST(MessageSummary, AnUnreadableMessageKeepsItsArrivalAndFlags) {
    // The line has no colon, so the header can't be read. The arrival is an hour later than the
    // default, and the seen flag must come out as unread false.
    auto f = fetched("This is not a header line\r\n\r\n", "body", "05-Mar-2025 11:00:00 +0000");
    f.seen = true;
    auto ranked = summarise(f, 0);
    ASSERT_TRUE(ranked);
    EXPECT_EQ(ranked->summary, (EmailSummary{"(unknown sender)", "(message could not be read)", "2025-03-05T11:00:00+00:00", "", false}));
    EXPECT_EQ(ranked->sort_key, march_5_10h + 3600);

    // With neither a readable header nor an arrival, the date is absent and the sort key is 0.
    auto without = summarise(fetched("no header\r\n", "", std::nullopt), 0);
    ASSERT_TRUE(without);
    EXPECT_EQ(without->summary.date, std::nullopt);
    EXPECT_EQ(without->sort_key, 0);
}

TEST(MessageSummary, DateComesFromTheHeaderElseTheArrivalAndArrivalSorts) {
    // The date shown and the sort key can differ: in the first case the header says 11:00 and the
    // arrival 12:00, both at +0100, so the header is shown and the key is an hour past
    // march_5_10h. Without an arrival the key comes from the header: 05:30 at -0430 is 10:00 UTC.
    // A zero offset reads "Z" from the header but "+00:00" from the arrival.
    struct Case {
        char const* name;
        char const* date_header;
        std::optional<std::string> internal_date;
        std::optional<std::string> date;
        std::int64_t sort_key;
    } cases[] = {
        {"the header's own offset", "Date: Wed, 05 Mar 2025 11:00:00 +0100\r\n", "05-Mar-2025 12:00:00 +0100",
         "2025-03-05T11:00:00+01:00", march_5_10h + 3600},
        {"a zero offset as Z", "Date: Wed, 05 Mar 2025 10:00:00 +0000\r\n", std::nullopt, "2025-03-05T10:00:00Z",
         march_5_10h},
        {"a negative offset", "Date: Wed, 05 Mar 2025 05:30:00 -0430\r\n", std::nullopt, "2025-03-05T05:30:00-04:30",
         march_5_10h},
        {"no Date: the arrival with its numeric offset", "", "05-Mar-2025 10:00:00 +0000", "2025-03-05T10:00:00+00:00",
         march_5_10h},
        {"an unreadable Date header", "Date: someday\r\n", " 5-Mar-2025 11:00:00 +0100", "2025-03-05T11:00:00+01:00",
         march_5_10h},
        {"neither", "", std::nullopt, std::nullopt, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto ranked = summarise(fetched(std::string("From: a@b.c\r\n") + c.date_header + "\r\n", "x", c.internal_date), 0);
        ASSERT_TRUE(ranked);
        EXPECT_EQ(ranked->summary.date, c.date);
        EXPECT_EQ(ranked->sort_key, c.sort_key);
    }
}

TEST(MessageSummary, AMessageThatArrivedBeforeSinceIsLeftOutAnUnreadableArrivalStays) {
    auto at = fetched("From: a@b.c\r\n\r\n", "x", "05-Mar-2025 11:00:00 +0100");
    // The bound is inclusive: a message that arrived exactly at since stays, and one second later
    // it is left out.
    EXPECT_TRUE(summarise(at, march_5_10h));
    EXPECT_FALSE(summarise(at, march_5_10h + 1));
    // An arrival that can't be read can't be compared with since, so the message is kept rather
    // than lost.
    auto odd = fetched("From: a@b.c\r\n\r\n", "x", "yesterday at noon");
    EXPECT_TRUE(summarise(odd, march_5_10h));
}

TEST(InternalDate, ReadsImapsPatternWithASpacePaddedDay) {
    // The offset is signed seconds: -0430 is -(4 * 3600 + 30 * 60) = -16200. The whole text must
    // match, so a missing offset or trailing words give nothing, as do a day the month lacks and
    // hour 24. The month's case doesn't matter.
    struct Case {
        char const* text;
        std::optional<std::int64_t> unix_seconds;
        std::int32_t offset = 0;
    } cases[] = {
        {"05-Mar-2025 11:00:00 +0100", march_5_10h, 3600},
        {" 5-Mar-2025 11:00:00 +0100", march_5_10h, 3600},
        {"5-mar-2025 05:30:00 -0430", march_5_10h, -16200},
        {"29-Feb-2024 00:00:00 +0000", 1709164800, 0},
        {"29-Feb-2025 00:00:00 +0000", std::nullopt},
        {"05-Foo-2025 11:00:00 +0100", std::nullopt},
        {"05-Mar-2025 24:00:00 +0100", std::nullopt},
        {"05-Mar-2025 11:00:00", std::nullopt},
        {"05-Mar-2025 11:00:00 +0100 extra", std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto stamp = parse_internal_date(c.text);
        // Ends the test on a mismatch, since the lines below read the expected seconds whenever a
        // stamp was parsed.
        ASSERT_EQ(stamp.has_value(), c.unix_seconds.has_value());
        if (stamp) {
            EXPECT_EQ(stamp->unix_seconds, *c.unix_seconds);
            EXPECT_EQ(stamp->offset_seconds, c.offset);
        }
    }
}

TEST(SearchDate, WritesTwoDigitDaysAndEnglishMonths) {
    // The arguments are year, month and day, with months counted from 1. The day is padded with a
    // zero here, whereas the arrival dates read above may use a space.
    EXPECT_EQ(search_date(2025, 3, 4), "04-Mar-2025");
    EXPECT_EQ(search_date(2024, 12, 31), "31-Dec-2024");
}

}  // namespace
}  // namespace orvo::email::message
