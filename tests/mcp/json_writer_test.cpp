// The answer writer against the JSON library it stands in for: every byte it writes, and every refusal,
// must be the library's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "common/json_writer.h"
#include "mcp/jsonrpc.h"
#include "mcp/tools/arguments.h"

namespace orvo::mcp {
namespace {

using nlohmann::json;
using json_out::BadUtf8;

// What the library writes for the value, or its exception text.
std::string library_dump(json const& value, int indent, json::error_handler_t handler) {
    try {
        return value.dump(indent, ' ', false, handler);
    } catch (json::exception const& e) {
        return std::string("refused: ") + e.what();
    }
}

std::string writer_dump(json const& value, int indent, BadUtf8 bad) {
    std::string out, failure;
    if (!json_out::append_value(out, value, indent, bad, &failure))
        return "refused: " + failure;
    return out;
}

void expect_same_as_library(json const& value) {
    for (int indent : {-1, 2}) {
        SCOPED_TRACE(indent);
        EXPECT_EQ(writer_dump(value, indent, BadUtf8::Replace), library_dump(value, indent, json::error_handler_t::replace));
        EXPECT_EQ(writer_dump(value, indent, BadUtf8::Fail), library_dump(value, indent, json::error_handler_t::strict));
    }
}

// Texts whose escaping or UTF-8 handling has a rule of its own.
std::vector<std::string> const tricky_texts = {
    "",
    "plain words",
    std::string("nul \0 inside", 12),
    "\x01\x02\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x1B\x1F\x20\x7F",
    "quote \" backslash \\ slash / both \\\"",
    "\"",
    "\\",
    "line\nbreak\r\n\ttab at the end\t",
    "caf\u00E9 \u2014 \u201Cquoted\u201D \u20AC \U0001F600 \uFFFD \u0800 \U00010000 \U0010FFFF \uD7FF \uE000",
    "\xC3",                  // cut off at the end
    "ab\xE2\x82",            // cut off inside a three-byte character
    "\xF0\x9F\x98",          // cut off inside a four-byte character
    "\xC3\x28 bad second",   // a bad continuation, read again as itself
    "\xC0\xAF overlong",     // bytes that never start a character
    "\xC1\xBF",
    "\xE0\x80\xAF",          // overlong three-byte form
    "\xE0\x9F\xBF",
    "\xED\xA0\x80 surrogate",
    "\xED\x9F\xBF fine",
    "\xF0\x8F\xBF\xBF",      // overlong four-byte form
    "\xF4\x90\x80\x80 above",
    "\xF4\x8F\xBF\xBF fine",
    "\xF5\x80\x80\x80",
    "\xFE\xFF",
    "\x80\x80 lone continuations",
    "\xE2\x82\x41\xE2\x82\xAC",  // a broken euro sign then a whole one
    "\xF0\x9F\x22\"",            // broken by a quote, which is still escaped
    "tail \xE2",
    "\xE2\x82\x0A",              // broken by a control character
};

TEST(JsonWriter, StringsAreWrittenAsTheLibraryWritesThem) {
    for (auto const& text : tricky_texts) {
        SCOPED_TRACE(json(text).dump(-1, ' ', true, json::error_handler_t::replace));
        expect_same_as_library(json(text));
        // As a key too, where the library applies the same rules.
        expect_same_as_library(json{{text, text}});
    }
}

TEST(JsonWriter, RandomBytesAreWrittenAsTheLibraryWritesThem) {
    // Bytes drawn mostly from the ones with rules: controls, quotes, leads and continuations.
    std::string const alphabet =
        "a \"\\/\n\t\x01\x1F\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC2\xDF\xE0\xE1\xED\xEF\xF0\xF4\xF5\xFF";
    std::mt19937 random(46);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), length(0, 12);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (auto n = length(random); n > 0; --n)
            text.push_back(alphabet[pick(random)]);
        SCOPED_TRACE(json(text).dump(-1, ' ', true, json::error_handler_t::replace));
        expect_same_as_library(json(text));
    }
}

// Plain bytes are passed over a word at a time: a byte with a rule is found wherever it falls in a long run,
// including the bytes that sit just beside the ones with rules.
TEST(JsonWriter, ABytesRuleHoldsAtEveryPlaceInALongText) {
    std::string const specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1F", " ", "!", "#", "[", "]",
                                    "\x7F", "\xC3\xA9", "\xE2\x98\x83", "\xF0\x9F\x98\x80", "\xC3", "\x80"};
    for (auto const& special : specials) {
        for (std::size_t at = 0; at < 40; ++at) {
            auto text = std::string(at, 'a') + special + std::string(40 - at, 'b');
            SCOPED_TRACE(testing::Message() << at << " " << json(text).dump(-1, ' ', true, json::error_handler_t::replace));
            expect_same_as_library(json(text));
        }
    }
}

TEST(JsonWriter, TreesAreWrittenAsTheLibraryWritesThem) {
    json const trees[] = {
        nullptr,
        true,
        json::object(),
        json::array(),
        0,
        -1,
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::uint64_t>::max(),
        0.5,
        -1e300,
        1.0,
        json::parse(R"({"b":[],"a":{},"c":[1,[2,[]],{"d":null,"e":[{}]}],"é":"x","A":false})"),
        json::parse(R"([[[]],[{}],[1.25,-0.0,12345678901234567890]])"),
        json{{"text", "\xE2\x82 broken"}, {"\xFF key", 1}},
        json{{"deep", {{"deeper", {{"deepest", json::array({"\x01", "\xF4\x90"})}}}}}},
    };
    for (auto const& tree : trees) {
        SCOPED_TRACE(tree.dump(-1, ' ', true, json::error_handler_t::replace));
        expect_same_as_library(tree);
    }
}

TEST(JsonWriter, AnswersAreTheBytesOfTheOldTrees) {
    json const ids[] = {1, -7, "req \"1\"", json::array({1, "\xC3"}), json{{"z", 1}, {"a", 2}}, 1.5};
    std::vector<ToolResult> results;
    for (auto const& text : tricky_texts) {
        results.push_back(text_result(text));
        results.push_back(text_content(text));
    }
    results.push_back({{json{{"type", "image"}, {"data", "aGk="}, {"mimeType", "image/png"}},
                        json{{"type", "text"}, {"text", "two items"}}},
                       false});
    results.push_back({{}, true});
    for (auto const& id : ids) {
        SCOPED_TRACE(id.dump(-1, ' ', true, json::error_handler_t::replace));
        auto old = [](json const& tree) { return tree.dump(-1, ' ', false, json::error_handler_t::replace); };
        for (auto const& result : results)
            EXPECT_EQ(tool_answer(id, result), old(jsonrpc_result(id, tools::tool_result(result))));
        for (auto const& text : tricky_texts)
            EXPECT_EQ(error_answer(id, invalid_params_code, "Unknown tool: " + text),
                      old(jsonrpc_error(id, invalid_params_code, "Unknown tool: " + text)));
        json const result = json::parse(R"({"tools":[{"name":"a","inputSchema":{"type":"object"}}],"x":[]})");
        EXPECT_EQ(result_answer(id, result), old(jsonrpc_result(id, result)));
        EXPECT_EQ(result_answer(id, json::object()), old(jsonrpc_result(id, json::object())));
    }
}

TEST(JsonWriter, ToolTextsAreThePrettyTreeOrTheLibrarysRefusal) {
    for (auto const& text : tricky_texts) {
        json value{{"name", text}, {"list", json::array({text, 1})}};
        std::string expected;
        try {
            expected = value.dump(2);
        } catch (json::exception const& e) {
            expected = e.what();
        }
        SCOPED_TRACE(expected);
        auto result = tools::json_text_result(value);
        EXPECT_FALSE(result.is_error);
        EXPECT_EQ(result.content.at(0)["text"], expected);
    }
}

TEST(JsonWriter, WriterMembersMatchTheTree) {
    std::string compact, pretty;
    for (auto* out : {&compact, &pretty}) {
        json_out::Writer w(*out, out == &compact ? json_out::Writer::Style::Compact : json_out::Writer::Style::Pretty,
                           BadUtf8::Replace);
        w.begin_object().key("a").begin_array().end_array().key("b").begin_object().end_object();
        w.key("c").begin_array().number(-5).boolean(false).null().string("x\ny").begin_object().key("k").number(1);
        w.end_object().end_array().key("d").value(json::parse(R"({"e":[1,{"f":[]}]})")).end_object();
    }
    json const tree = json::parse(R"({"a":[],"b":{},"c":[-5,false,null,"x\ny",{"k":1}],"d":{"e":[1,{"f":[]}]}})");
    EXPECT_EQ(compact, tree.dump());
    EXPECT_EQ(pretty, tree.dump(2));
}

}  // namespace
}  // namespace orvo::mcp
