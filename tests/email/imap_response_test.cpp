/*
 * Checks the two steps that turn bytes from an IMAP server into values, and the quoting of strings
 * sent to it. ResponseFramer looks at a growing buffer and finds where the first response ends;
 * parse_response then reads one complete response into a tag, status, code and text, or into a
 * tree of data values. Both refuse input beyond fixed limits, and the parser also takes a memory
 * budget and reports what it has used.
 */
#include <gtest/gtest.h>

#include <string>

#include "email/detail/imap_response.h"
#include "email/limits.h"

namespace orvo::email::imap {
namespace {

// Feeds the bytes in pieces of `step` and answers the length of the first response, or 0 when none ends.
std::size_t first_response_length(std::string_view bytes, std::size_t step) {
    // One framer serves the whole loop, and each scan gets the buffer from its start, not just the
    // new bytes. The step must be above zero, or the buffer would never grow.
    ResponseFramer framer;
    for (std::size_t have = std::min(step, bytes.size());; have = std::min(have + step, bytes.size())) {
        auto status = framer.scan(bytes.substr(0, have));
        if (status == ResponseFramer::Status::Complete)
            return framer.end();
        if (status == ResponseFramer::Status::TooLong || have == bytes.size())
            return 0;
    }
}

TEST(ResponseFramer, EndsAResponseAtTheLineAfterItsLiteralsHoweverTheBytesArrive) {
    // The 13 bytes of the first literal run through the space after "y" and contain three line
    // ends, and the second literal is itself a line end. None of these may end the response; the
    // one after the closing parenthesis does.
    std::string fetch = "* 1 FETCH (UID 7 RFC822.HEADER {13}\r\nA: b\r\n\r\nx\r\ny BODY[TEXT]<0> {2}\r\n\r\n)\r\n";
    std::string all = fetch + "a1 OK done\r\n";
    for (std::size_t step : {1u, 3u, 7u, 1000u}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(first_response_length(all, step), fetch.size());
    }
    // A line feed without a carriage return ends a line too: the first line is 20 bytes long with
    // it. In the next check two of five literal bytes have arrived, so no response is complete.
    EXPECT_EQ(first_response_length("* OK bare line feed\n* next\r\n", 5), 20u);
    EXPECT_EQ(first_response_length("* 1 FETCH (X {5}\r\nab", 2), 0u);
}

TEST(ResponseFramer, RefusesALiteralOrALineBeyondTheLimits) {
    ResponseFramer framer;
    // The announced size alone is enough for the refusal, before a byte of the literal arrives.
    auto big = "* 1 FETCH (X {" + std::to_string(limits::max_literal_bytes + 1) + "}\r\n";
    EXPECT_EQ(framer.scan(big), ResponseFramer::Status::TooLong);
    ResponseFramer lines;
    // Without a line end the framer could wait forever, so a line is refused as soon as it is one
    // byte too long.
    std::string endless(limits::max_line_bytes + 1, 'x');
    EXPECT_EQ(lines.scan(endless), ResponseFramer::Status::TooLong);
}

TEST(ParseResponse, ReadsStatusesWithTheirCodeAndText) {
    // A status is reported in capitals however it was sent, and a continuation line has "+" as its
    // tag and no status. The text after a status is taken as it stands, so a lone quotation mark
    // in it is no error.
    struct Case {
        char const* bytes;
        char const* tag;
        char const* status;
        char const* code;
        char const* text;
    } cases[] = {
        {"* OK [CAPABILITY IMAP4rev1] Ready\r\n", "*", "OK", "CAPABILITY IMAP4rev1", "Ready"},
        {"a1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n", "a1", "NO", "AUTHENTICATIONFAILED",
         "Invalid credentials (Failure)"},
        {"a2 bad Syntax \"error\r\n", "a2", "BAD", "", "Syntax \"error"},
        {"* BYE\r\n", "*", "BYE", "", ""},
        {"* PREAUTH hello\r\n", "*", "PREAUTH", "", "hello"},
        {"+ go on\r\n", "+", "", "", "go on"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto r = parse_response(c.bytes);
        ASSERT_TRUE(r) << r.error().what;
        EXPECT_EQ(r->tag, c.tag);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->code, c.code);
        EXPECT_EQ(r->text, c.text);
    }
}

TEST(ParseResponse, ReadsDataWithQuotedStringsLiteralsListsAndNil) {
    auto r = parse_response(
        "* 12 FETCH (UID 30 FLAGS (\\Seen \\Answered) INTERNALDATE \" 5-Mar-2025 00:30:00 +0100\" "
        "RFC822.HEADER {10}\r\nSubject: x BODY[TEXT]<0> NIL X-Q \"a\\\"b\\\\c\" X-EMPTY ())\r\n");
    ASSERT_TRUE(r) << r.error().what;
    ASSERT_EQ(r->data.size(), 3u);
    EXPECT_TRUE(r->data[0].is_number());
    EXPECT_TRUE(r->data[1].is_atom("fetch"));
    auto const& items = r->data[2].items;
    // Names and values alternate, so seven pairs make 14 items, with each value at an odd index.
    // The "*" went into the tag, which leaves the number, FETCH and this list as the three data
    // values.
    ASSERT_EQ(items.size(), 14u);
    EXPECT_EQ(items[1].text, "30");
    ASSERT_EQ(items[3].kind, Value::Kind::List);
    EXPECT_TRUE(items[3].items[0].is_atom("\\Seen"));
    EXPECT_EQ(items[5].text, " 5-Mar-2025 00:30:00 +0100");
    EXPECT_EQ(items[7].kind, Value::Kind::String);
    EXPECT_EQ(items[7].text, "Subject: x");
    EXPECT_EQ(items[8].text, "BODY[TEXT]<0>");
    EXPECT_EQ(items[9].kind, Value::Kind::Nil);
    EXPECT_EQ(items[11].text, "a\"b\\c");
    EXPECT_EQ(items[13].kind, Value::Kind::List);
    EXPECT_TRUE(items[13].items.empty());

    auto section = parse_response("* 1 FETCH (BODY[HEADER.FIELDS (FROM DATE)] {0}\r\n)\r\n");
    ASSERT_TRUE(section) << section.error().what;
    // Inside square brackets, spaces and parentheses belong to the atom; split there, the section
    // name would break into several values.
    EXPECT_EQ(section->data[2].items[0].text, "BODY[HEADER.FIELDS (FROM DATE)]");
}

TEST(ParseResponse, RefusesWhatIsNoImap) {
    // The parentheses balance, so the depth, one level over the limit, is the reason for the
    // refusal.
    std::string deep = "* 1 FETCH " + std::string(limits::max_list_depth + 1, '(') + std::string(limits::max_list_depth + 1, ')') + "\r\n";
    for (std::string bytes : {std::string("garbage\r\n"), std::string("a1 HELLO there\r\n"), std::string("\r\n"),
                              std::string("* 1 FETCH (UID 1\r\n"), std::string("* 1 FETCH (X \"open)\r\n"),
                              std::string("* 1 FETCH (X {9}\r\nshort)\r\n"), std::string("* 1 FETCH (X))\r\n"),
                              std::string("\x16\x03\x01\x02\x00\r\n"), deep}) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(parse_response(bytes));
    }
}

// One-letter atoms take two bytes on the wire and far more as values: the budget counts the values built.
TEST(ParseResponse, StopsBuildingValuesOnceTheirMemoryPassesTheBudget) {
    std::string atoms = "* 1 FETCH (";
    for (int i = 0; i < 1000; ++i)
        atoms += "a ";
    atoms += "\"q\" {3}\r\nlit)\r\n";
    std::size_t held = 0;
    auto whole = parse_response(atoms, std::size_t(1) << 20, held);
    ASSERT_TRUE(whole) << whole.error().what;
    // The 1000 atoms, the quoted string and the literal make 1002 items. With the number, FETCH
    // and the list itself that is 1005 values, the count used in the bounds below.
    EXPECT_EQ(whole->data[2].items.size(), 1002u);
    EXPECT_GE(held, 1005 * value_memory);
    EXPECT_LT(held, 1005 * value_memory + 2048);

    // The budgets run out at the start, about halfway and at the very end. The upper bound on the
    // overrun shows that parsing stops soon after passing the budget instead of finishing the line
    // first.
    for (std::size_t budget : {std::size_t(0), 500 * value_memory, held - 1}) {
        SCOPED_TRACE(budget);
        std::size_t over = 0;
        auto refused = parse_response(atoms, budget, over);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().over_budget);
        EXPECT_GT(over, budget);
        EXPECT_LE(over, budget + sizeof(Response) + value_memory + 8);
    }
    std::size_t unused = 0;
    // A malformed line within its budget is refused as well, but the error must not blame the
    // budget.
    EXPECT_FALSE(parse_response("* 1 FETCH (x\r\n", held, unused).error().over_budget);
}

// Status texts, codes, tags and continuation lines are kept too, as the UTF-8 they become: a line of 0xFF bytes
// keeps three times its length. Seven such lines of 8 MiB would hold 168 MiB against the 128 MiB of one command.
TEST(ParseResponse, CountsTheTextsOfStatusesAndContinuationsAsKept) {
    constexpr std::size_t n = 100'000;
    std::string const ill_formed(n, '\xFF');
    std::string const plain(n, 'x');
    struct Case {
        char const* name;
        std::string bytes;
        // Each 0xFF byte becomes U+FFFD, three bytes in UTF-8, so the first case keeps 1 + 3 *
        // 100,000 = 300,001 bytes: the "*" and the text. In the tagged NO, "a1" and "no" add two
        // bytes each to the code.
        std::size_t kept;  // tag, code and text together
    } const cases[] = {
        {"untagged OK of ill-formed bytes", "* OK " + ill_formed + "\r\n", 1 + 3 * n},
        {"BYE", "* BYE " + plain + "\r\n", 1 + n},
        {"tagged NO with a long code", "a1 NO [" + plain + "] no\r\n", 2 + n + 2},
        {"continuation", "+ " + plain + "\r\n", 1 + n},
        {"long tag", plain + " OK done\r\n", n + 4},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t held = 0;
        auto whole = parse_response(c.bytes, std::size_t(1) << 30, held);
        ASSERT_TRUE(whole) << whole.error().what;
        EXPECT_EQ(whole->tag.size() + whole->code.size() + whole->text.size(), c.kept);
        EXPECT_GE(held, c.kept);
        std::size_t over = 0;
        // One byte less than the texts alone need, so the refusal is due whatever else the parser
        // counts.
        auto refused = parse_response(c.bytes, c.kept - 1, over);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().over_budget);
    }
}

// A line of eight megabytes full of sections is read once, not once per section.
TEST(ParseResponse, ReadsALongLineOfSectionsInOnePass) {
    std::string sections;
    // The 16 bytes held back make room for what surrounds the sections on the line: 11 bytes
    // before them and 3 after.
    while (sections.size() < limits::max_line_bytes - 16)
        sections += "a[b]";
    auto r = parse_response("* 1 FETCH (" + sections + ")\r\n");
    ASSERT_TRUE(r) << r.error().what;
    EXPECT_EQ(r->data[2].items[0].text, sections);
    // The bracket closes only after the line end, and a section may not run past its line.
    EXPECT_FALSE(parse_response("* 1 FETCH (a[b c)\r\n]\r\n"));
}

TEST(Quoted, EscapesQuotesAndBackslashesOnly) {
    EXPECT_EQ(quoted("INBOX"), "\"INBOX\"");
    // The quotation mark and the backslash each get a backslash in front, while the space and the
    // non-ASCII letter pass through unchanged.
    EXPECT_EQ(quoted("p\"a\\ss w\u00F6rd"), "\"p\\\"a\\\\ss w\u00F6rd\"");
    EXPECT_EQ(quoted(""), "\"\"");
}

}  // namespace
}  // namespace orvo::email::imap
