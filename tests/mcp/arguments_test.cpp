/*
 * Checks the helpers that tools use to read arguments and to shape answers, mostly as tables of an
 * input and the exact text or value expected. The helpers are called directly, with no app or
 * server running, so a failure here points at the helper itself. Refusal texts are compared word
 * for word, which means that rewording one of them has to be done here too.
 */
#include <gtest/gtest.h>

#include <limits>

#include "mcp/jsonrpc.h"
#include "mcp/tools/arguments.h"

namespace orvo::mcp::tools {
namespace {

using nlohmann::json;

TEST(ToolArguments, RequiredText) {
    // Missing: absent, null or blank. Any other kind of value is named as what it is.
    struct Case {
        // The whole arguments value, not just the id: an array in its place has no "id" to look up
        // and counts as missing, not as a wrong kind.
        json args;
        std::string refusal;
    } const cases[] = {
        {json::object(), "Missing required argument \u201Cid\u201D."},
        {{{"id", "   "}}, "Missing required argument \u201Cid\u201D."},
        {{{"id", nullptr}}, "Missing required argument \u201Cid\u201D."},
        {json::array(), "Missing required argument \u201Cid\u201D."},
        {{{"id", 3}}, "Argument \u201Cid\u201D must be a string, not a number."},
        {{{"id", 2.5}}, "Argument \u201Cid\u201D must be a string, not a number."},
        {{{"id", true}}, "Argument \u201Cid\u201D must be a string, not a boolean."},
        {{{"id", json::object()}}, "Argument \u201Cid\u201D must be a string, not an object."},
        {{{"id", json::array({"a"})}}, "Argument \u201Cid\u201D must be a string, not an array."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto read = required_text_arg(c.args, "id");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text, c.refusal);
    }
    // The trim takes Unicode white space too: the no-break space is two bytes in UTF-8 and goes
    // along with the plain space and the tab.
    EXPECT_EQ(*required_text_arg({{"id", " \u00A0abc\t"}}, "id"), "abc");
}

// Halves round away from zero (10.5 gives 11, -10.5 gives -11), and numbers beyond the 64-bit
// signed range are held to its nearest end instead of wrapping. Text is not converted, so "24"
// reads as no number.
TEST(ToolArguments, NumberRule) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        json value;
        std::optional<std::int64_t> read;
    } const cases[] = {
        {10.5, 11}, {-10.5, -11}, {2.4, 2}, {7, 7}, {-3, -3},
        {std::numeric_limits<std::uint64_t>::max(), max}, {1e300, max}, {-1e300, min},
        {"24", std::nullopt}, {true, std::nullopt}, {nullptr, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(number_arg({{"n", c.value}}, "n"), c.read);
    }
}

// The catalogue's numbers are all integers; a schema's "number" takes fractions, and its bounds may be ones too.
TEST(ToolArguments, NumberSchemaTakesFractionsWithinItsBounds) {
    // Both bounds are inclusive: 0.5 and 2 pass, 0.25 and 3 do not.
    auto schema = json::parse(R"({"type":"object","properties":{"r":{"type":"number","minimum":0.5,"maximum":2}}})");
    struct Case {
        json value;
        std::optional<std::string> refusal;
    } const cases[] = {
        {0.5, std::nullopt},
        {2, std::nullopt},
        {1.25, std::nullopt},
        {0.25, "Argument \u201Cr\u201D must be from 0.5 to 2, not 0.25."},
        {3, "Argument \u201Cr\u201D must be from 0.5 to 2, not 3."},
        {"1", "Argument \u201Cr\u201D must be a number, not a string."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value.dump());
        auto checked = check_number_args({{"r", c.value}}, schema);
        // A pass becomes an empty optional, so one comparison covers accepted and refused values.
        EXPECT_EQ(checked ? std::nullopt : std::optional<std::string>(checked.error().text), c.refusal);
    }
}

TEST(ToolArguments, JsonAnswersArePrettyAndSorted) {
    json value = json::object();
    // Added before "a" on purpose: the answer must come out sorted by key, while the array keeps
    // its own order of 2, 1.
    value["b"] = json::array({2, 1});
    value["a"] = "x";
    auto result = json_text_result(value);
    EXPECT_FALSE(result.is_error);
    EXPECT_EQ(result.content[0]["text"], "{\n  \"a\": \"x\",\n  \"b\": [\n    2,\n    1\n  ]\n}");
}

TEST(ToolArguments, Envelopes) {
    // The id comes back in the kind it was given: 7 stays a number here, and "7" stays a string in
    // the error below.
    EXPECT_EQ(jsonrpc_result(7, json::object()).dump(), R"({"id":7,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(jsonrpc_error("7", -32601, "Method not found").dump(),
              R"({"error":{"code":-32601,"message":"Method not found"},"id":"7","jsonrpc":"2.0"})");
    EXPECT_EQ(tools::tool_result(text_content("")).dump(), R"({"content":[{"text":"","type":"text"}],"isError":true})");
}

TEST(AddressTests, WebAndVideoUrls) {
    struct Case {
        char const* text;
        bool web;
        bool video;
    } const cases[] = {
        {"https://example.org/a?b", true, false},
        {"HTTP://Example.org", true, false},
        {"mailto:a@b.c", false, false},
        {"example.org", false, false},
        {"file:///etc/passwd", false, false},
        {"http://", false, false},
        {"http://exa mple.org", false, false},
        {"https://user:pw@host.example:8080/x", true, false},
        {"https://host:80x", false, false},
        {"https://www.youtube.com/watch?v=x", true, true},
        {"https://m.youtube.com/watch?v=x", true, true},
        {"https://www.www.m.m.YouTube.com/", true, true},
        {"https://music.youtube.com/", true, true},
        {"https://youtu.be/abc", true, true},
        {"https://m.www.youtube.com/", true, false},
        {"https://gaming.youtube.com/", true, false},
        {"https://youtube.com.evil.example/", true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_web_url(c.text), c.web);
        EXPECT_EQ(is_youtube_url(c.text), c.video);
    }
    EXPECT_EQ(web_url_host("https://WWW.Example.org/path"), "www.example.org");
}

}  // namespace
}  // namespace orvo::mcp::tools
