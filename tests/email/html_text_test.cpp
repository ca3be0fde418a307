/*
 * Checks the way from an HTML body to the preview shown for a message: html_to_text strips tags
 * and decodes entities, snippet_of cleans and cuts the text, and to_json writes the summary that
 * carries it. The first step leaves white space as it is, spaces put in for tags included;
 * collapsing it belongs to the second.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/unicode.h"
#include "email/text/html_text.h"
#include "email/text/summary.h"
#include "email/text/truncate.h"

namespace orvo::email {
namespace {

TEST(HtmlToText, TagsBecomeOneSpaceAndSevenEntitiesDecodeInOnePass) {
    // A style, script or head element with its closing tag becomes one space, content included;
    // without one, the opening is a plain tag. In "<style>a</style" the opening gives a space, "a"
    // stays, and the unclosed "</style" is dropped as the rest of the text, which leaves " a".
    struct Case {
        char const* name;
        char const* html;
        char const* text;
    } cases[] = {
        {"paragraphs", "<p>Hi</p><p>there</p>", " Hi  there "},
        {"style ignores ASCII case", "<STYLE type=x>p{}</Style>Body", " Body"},
        {"script and head whole", "<head><title>t</title></head>a<script>if (a<b) x();</script>b", " a b"},
        {"style without its end is a plain tag", "<style>p{}", " p{}"},
        {"a < that never closes drops the rest", "a < b", "a "},
        {"<header> is an ordinary tag", "<header>x</header>", " x "},
        {"<styles> is an ordinary tag", "<styles>x</styles>", " x "},
        {"closing text without its >", "<style>a</style", " a"},
        {"name ends at a tab, slash or line end", "<style\t>a</style><head/>b</head>c<script\n>d</script>e", "  c e"},
        {"entities", "&lt;b&gt; x&nbsp;y &quot;q&quot; &#39;s&apos;", "<b> x y \"q\" 's'"},
        {"a decoded & starts no entity", "&amp;lt; &amp;nbsp; &amp;amp;", "&lt; &nbsp; &amp;"},
        {"other references stay", "&#233; &copy; &#x27; & &amp", "&#233; &copy; &#x27; & &amp"},
        {"white space is kept", "a\r\n\t b", "a\r\n\t b"},
        {"multi-byte text is copied whole", "<b>P\u0159\u00EDli\u0161</b> \U0001F600", " P\u0159\u00EDli\u0161  \U0001F600"},
        {"empty", "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(html_to_text(c.html), c.text);
    }
}

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// A hostile sender's megabyte of openings whose closing text is missing, or far away behind no ">", costs one
// pass over the text, not one per opening.
TEST(HtmlToText, UnclosedElementsRepeatedAMegabyteLongStayLinear) {
    // Each input is a little over a million bytes, for example 150,000 times the 7 of "<style>".
    // In the last case style and script never close and give a space each, the first head runs to
    // the single "</head>" and gives a third, and "z" follows.
    struct Case {
        char const* name;
        std::string html;
        std::string text;
    } const cases[] = {
        {"style", repeat("<style>", 150'000), std::string(150'000, ' ')},
        {"script", repeat("<script>", 130'000), std::string(130'000, ' ')},
        {"head with text", repeat("<head>x", 150'000), repeat(" x", 150'000)},
        {"closing text at the end without its >", repeat("<style>", 150'000) + "</style", std::string(150'000, ' ')},
        {"every kind, closed once at the end", repeat("<style><script><head>", 50'000) + "</head>z", "   z"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(html_to_text(c.html), c.text);
    }
}

TEST(Snippet, DropsInvisibleCharactersCollapsesWhiteSpaceAndCutsAt300Characters) {
    // The limit counts characters and not bytes: 300 of these letters take 600 bytes and 300 emoji
    // take 1200, and both stay whole. One more character gives the first 300 and an ellipsis.
    // Cleaning comes before counting, so 303 characters that clean up to 300 aren't cut.
    auto czech = repeat("\u0159", 300);
    auto emoji = repeat("\U0001F600", 300);
    struct Case {
        char const* name;
        std::string body;
        std::string snippet;
    } cases[] = {
        {"white space runs", "  Hello\r\n\r\n\tthere\u00A0\u2003 you  ", "Hello there you"},
        {"invisible characters", "Zero\u200Bwidth\u200C\u200D\u200E\u200F soft\u00ADhyphen \u034Fcgj \uFEFFbom",
         "Zerowidth softhyphen cgj bom"},
        {"300 Czech characters whole", czech, czech},
        {"301 Czech characters cut", czech + "\u0159", czech + "\u2026"},
        {"301 emoji cut", emoji + "\U0001F600", emoji + "\u2026"},
        {"300 after clean-up", " " + czech + "\u200B\n", czech},
        {"ill-formed bytes read as U+FFFD", "ab\xC5", "ab\uFFFD"},
        {"empty", "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto snippet = snippet_of(c.body);
        EXPECT_EQ(snippet, c.snippet);
        EXPECT_TRUE(unicode::is_valid_utf8(snippet));
    }
}

TEST(EmailSummaryRecord, KeepsItsKeysInRecordOrder) {
    EmailSummary summary{"A <a@b.c>", "Hi", std::nullopt, "text", true};
    // A missing date is written as null and its key stays. Comparing the dumped text pins the
    // order of the keys, which isn't alphabetical.
    EXPECT_EQ(to_json(summary).dump(), R"({"from":"A <a@b.c>","subject":"Hi","date":null,"snippet":"text","unread":true})");
    summary.date = "2025-03-05T10:00:00Z";
    EXPECT_EQ(to_json(summary)["date"], "2025-03-05T10:00:00Z");
}

}  // namespace
}  // namespace orvo::email
