/*
 * Checks the JSON reader that turns text into a tree of Nodes holding positions, numbers as
 * written and repeated keys, and the functions that work on such trees. Many tests are tables of
 * texts run in a loop, with the case name traced so that a failure can be told apart. Error texts
 * are compared word for word with line and column, which makes the way places are counted part of
 * the contract. One test drives a Scanner by hand and passes it to read_value and skip_value,
 * which must agree with each other.
 */
#include <gtest/gtest.h>


#include <nlohmann/json.hpp>

#include "common/json_doc.h"

namespace orvo {
namespace {

using json_doc::Node;
using Kind = Node::Kind;

TEST(JsonDoc, RefusesMalformedTextWithThePlaceItFailed) {
    struct Case {
        char const* name;
        std::string text;
        std::string_view message;
    };
    Case const cases[] = {
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
        {"white space only", "  \n", "EOF while parsing a value at line 2 column 0"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"second value", "{} {}", "trailing characters at line 1 column 4"},
        {"unclosed list", "[1,\n 2", "EOF while parsing a list at line 2 column 2"},
        {"unclosed object", R"({"a": 1)", "EOF while parsing an object at line 1 column 7"},
        {"unclosed string", R"(["ab)", "EOF while parsing a string at line 1 column 4"},
        {"trailing comma in a list", "[1,]", "trailing comma at line 1 column 4"},
        {"trailing comma in an object", R"({"a": 1,})", "trailing comma at line 1 column 9"},
        {"key not a string", "{a: 1}", "key must be a string at line 1 column 2"},
        {"missing colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"missing comma", "[1\n 2]", "expected `,` or `]` at line 2 column 2"},
        {"misspelt literal", "[tru]", "expected ident at line 1 column 5"},
        {"leading zero", "01", "invalid number at line 1 column 2"},
        {"bare minus", "-x", "invalid number at line 1 column 2"},
        {"number beyond a double", "[1e999]", "number out of range at line 1 column 6"},
        {"control character in a string", "[\"a\tb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
        {"unknown escape", R"(["\q"])", "invalid escape at line 1 column 4"},
        {"invalid UTF-8 byte", "[\"a\xFF\"]", "invalid unicode code point at line 1 column 4"},
        {"overlong UTF-8", "[\"\xE0\x80\xAF\"]", "invalid unicode code point at line 1 column 5"},
        {"surrogate written as UTF-8", "[\"\xED\xA0\x80\"]", "invalid unicode code point at line 1 column 5"},
        {"lone leading surrogate", R"(["\ud800"])", "lone leading surrogate in hex escape at line 1 column 8"},
        {"leading surrogate before a non-surrogate", R"(["\ud800\u0041"])", "lone leading surrogate in hex escape at line 1 column 14"},
        {"lone trailing surrogate", R"(["\udc00"])", "lone trailing surrogate in hex escape at line 1 column 8"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = json_doc::parse(c.text);
        // Reading the error below needs a failed parse, so a text that is accepted ends the test
        // here.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code(), "json");
        EXPECT_EQ(read.error().text(), c.message);
    }
}

TEST(JsonDoc, KeepsRepeatedKeysInTextOrderWithTheirPositions) {
    auto doc = json_doc::parse("{\n  \"a\": 1,\n  \"b\": [true, null],\n  \"a\": \"x\"\n}");
    ASSERT_TRUE(doc) << doc.error().text();
    ASSERT_EQ(doc->members.size(), 3u);
    EXPECT_EQ(doc->members[0].first, "a");
    EXPECT_EQ(doc->members[2].first, "a");
    EXPECT_EQ(doc->members[2].second.string, "x");
    // Addresses are compared, since equal contents would not show which of the two members was
    // found.
    EXPECT_EQ(doc->find("a"), &doc->members[0].second);  // the first one given
    EXPECT_EQ(doc->find("c"), nullptr);

    auto at = [](json_doc::Position p) { return std::pair{p.line, p.column}; };
    EXPECT_EQ(at(doc->start), std::pair(1ul, 1ul));
    EXPECT_EQ(at(doc->end), std::pair(5ul, 1ul));
    EXPECT_EQ(at(doc->key_starts[1]), std::pair(3ul, 3ul));
    EXPECT_EQ(at(doc->key_ends[1]), std::pair(3ul, 5ul));
    auto const& list = doc->members[1].second;
    EXPECT_EQ(at(list.start), std::pair(3ul, 8ul));
    EXPECT_EQ(at(list.end), std::pair(3ul, 19ul));
    EXPECT_EQ(at(list.items[1].start), std::pair(3ul, 15ul));
    EXPECT_EQ(at(list.items[1].end), std::pair(3ul, 18ul));

    auto repeat = json_doc::first_repeated_key(*doc);
    ASSERT_TRUE(repeat);
    // The result points into the parsed tree, so the document has to outlive it.
    EXPECT_EQ(repeat->object, &*doc);
    // The index of the repeating member, not of the first one with that key.
    EXPECT_EQ(repeat->member, 2u);
}

TEST(JsonDoc, FindsTheFirstRepeatedKeyInTextOrder) {
    struct Case {
        char const* name;
        std::string_view text;
        std::optional<std::pair<std::size_t, std::size_t>> key_start;  // of the repeating key
    };
    // Keys count as repeated within one object: the first text uses "a" at several levels and in
    // sibling objects without a repeat. Otherwise the repeating key that stands earliest in the
    // text wins, so the nested "x" at column 16 comes before the outer "a" at column 25.
    Case const cases[] = {
        {"none", R"({"a": {"a": 1}, "b": [{"a": 1}, {"a": 2}]})", std::nullopt},
        {"nested before an outer repeat", R"({"a": {"x": 1, "x": 2}, "a": 3})", std::pair(1ul, 16ul)},
        {"outer before a later nested one", R"({"a": 1, "a": {"x": 1, "x": 2}})", std::pair(1ul, 10ul)},
        {"inside a list item", R"([{}, {"k": 1, "k": 1}])", std::pair(1ul, 15ul)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = json_doc::parse(c.text);
        ASSERT_TRUE(doc) << doc.error().text();
        auto repeat = json_doc::first_repeated_key(*doc);
        ASSERT_EQ(repeat.has_value(), c.key_start.has_value());
        // The expectation is empty as well here, as the line above has checked, and there is
        // nothing to look up.
        if (!repeat) continue;
        auto at = repeat->object->key_starts[repeat->member];
        EXPECT_EQ(std::pair(at.line, at.column), *c.key_start);
    }
}

// A million distinct keys in one object (14 MB), then one repeat at the end: one pass over the keys. Comparing
// each key with every earlier one would take hours here, far past the suite's time limit.
TEST(JsonDoc, FindsARepeatAmongManyKeysInOnePass) {
    constexpr int keys = 1'000'000;
    std::string text = "{";
    for (int i = 0; i < keys; ++i) text += "\"k" + std::to_string(i) + "\":0,";
    text += "\"k17\":1}";
    auto doc = json_doc::parse(text);
    ASSERT_TRUE(doc) << doc.error().text();
    auto repeat = json_doc::first_repeated_key(*doc);
    ASSERT_TRUE(repeat);
    // Members 0 to 999999 are the distinct keys, so the second "k17" has index 1000000.
    EXPECT_EQ(repeat->member, std::size_t(keys));
}

TEST(JsonDoc, AValueBudgetCountsEveryValueAndRefusesTheNextOne) {
    struct Case {
        char const* name;
        std::string_view text;
        std::size_t budget;
        bool read;
    };
    // Containers count as well as what they hold: `{"a": 1, "b": [2]}` is the object, the 1, the
    // list and the 2. A budget of 4 is just enough and 3 is refused.
    Case const cases[] = {
        {"a lone value is one", "7", 1, true},
        {"an object and its two members", R"({"a": 1, "b": [2]})", 4, true},
        {"nested list items count", R"({"a": 1, "b": [2]})", 3, false},
        {"nothing allowed", "null", 0, false},
        {"keys are not values", R"({"a": {}, "b": {}})", 3, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = json_doc::parse(c.text, c.budget);
        EXPECT_EQ(bool(doc), c.read);
        if (!doc) {
            // The place follows the message and differs by case, so just the fixed words are
            // looked for.
            EXPECT_NE(doc.error().text().find(json_doc::too_many_values_text), std::string::npos);
        }
    }
    // A list of a million small values stops at the budget rather than building the whole tree.
    std::string many = "[";
    for (int i = 0; i < 1'000'000; ++i) many += "0,";
    many += "0]";
    auto refused = json_doc::parse(many, 1000);
    ASSERT_FALSE(refused);
    // The list itself uses one of the 1000 values, leaving room for 999 zeros. The nth zero stands
    // at column 2n, so the 1000th is refused at column 2000.
    EXPECT_EQ(refused.error().text(), "too many values at line 1 column 2000");
}

TEST(JsonDoc, ReadsNumbersByKindAndKeepsThemAsWritten) {
    struct Case {
        char const* text;
        Kind kind;
        double value;
    };
    // An integer takes the kind that holds it exactly, and "-0" counts as Unsigned.
    // 18446744073709551615 is the largest unsigned 64-bit value; one more becomes Float, as does
    // one below the smallest signed value.
    Case const cases[] = {
        {"0", Kind::Unsigned, 0},
        {"-0", Kind::Unsigned, 0},
        {"-12", Kind::Signed, -12},
        {"18446744073709551615", Kind::Unsigned, 18446744073709551615.0},
        {"18446744073709551616", Kind::Float, 18446744073709551616.0},
        {"-9223372036854775809", Kind::Float, -9223372036854775809.0},
        {"1.50", Kind::Float, 1.5},
        {"2E+2", Kind::Float, 200},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = json_doc::parse(c.text);
        ASSERT_TRUE(doc) << doc.error().text();
        EXPECT_EQ(doc->kind, c.kind);
        // The spelling survives, so "1.50" and "2E+2" are not normalised.
        EXPECT_EQ(doc->number, c.text);
        // The double is filled in for integer kinds too.
        EXPECT_DOUBLE_EQ(doc->float_value, c.value);
        // Signed and Unsigned share one name.
        EXPECT_EQ(json_doc::type_name(*doc), c.kind == Kind::Float ? "floating point" : "integer");
    }
    auto big = json_doc::parse("18446744073709551615");
    EXPECT_EQ(big->unsigned_value, 18446744073709551615u);
    auto negative = json_doc::parse("-9223372036854775808");
    EXPECT_EQ(negative->signed_value, INT64_MIN);
}

TEST(JsonDoc, DecodesEscapesAndKeepsValidUtf8) {
    auto doc = json_doc::parse(R"(["caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t", "snow ☃"])");
    ASSERT_TRUE(doc) << doc.error().text();
    EXPECT_EQ(doc->items[0].string, "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\" \\ / \b\f\n\r\t");
    EXPECT_EQ(doc->items[1].string, "snow \xE2\x98\x83");
}

TEST(JsonDoc, RefusesNestingBeyondTheLimit) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(json_doc::parse(nested(json_doc::max_depth)));
    auto deep = json_doc::parse(nested(json_doc::max_depth + 1));
    ASSERT_FALSE(deep);
    // The bracket that goes one level too deep is the place reported, which ties max_depth to 128.
    EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 129");
}

// A streaming reader hands over the value in front of its scanner with the levels it has open; reading it and
// passing over it stop at the same place and refuse the same text in the same words.
TEST(JsonDoc, ReadsOrPassesOverOneValueOfAStreamedText) {
    std::string const text = R"({"skip": {"a": [1, {"b": "x"}], "a": 2}, "next": true})";
    json_scan::Scanner reading(text), passing(text);
    reading.bump();
    std::string key;
    ASSERT_TRUE(reading.string(key));
    reading.skip_space();
    reading.bump();  // the colon
    reading.skip_space();
    // Both scanners now stand on the value of "skip", so reading and passing over it start from
    // the same place.
    passing = reading;
    // The 1 is the level already open, the outer object.
    auto value = json_doc::read_value(reading, 1);
    ASSERT_TRUE(value) << value.error().text();
    EXPECT_EQ(value->members.size(), 2u);  // the repeated key kept
    // Conversion keeps the last of the repeated keys, so the list under the first "a" is gone.
    EXPECT_EQ(json_doc::to_json(*value).dump(), R"({"a":2})");
    // Positions count from the start of the whole text, not from the value.
    EXPECT_EQ(value->start.column, 10u);
    ASSERT_TRUE(json_doc::skip_value(passing, 1));
    EXPECT_EQ(passing.offset(), reading.offset());
    // The scanner stops right behind the value; the comma is left for the caller.
    EXPECT_EQ(text[reading.offset()], ',');

    struct Case {
        char const* name;
        std::string text;
        std::size_t depth;
        std::string message;  // empty: read
    };
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // A container opens a level and a scalar does not, so at the limit "[]" is refused while "7"
    // is read. From max_depth - 2, two nested lists fit and the third bracket fails.
    Case const cases[] = {
        {"a container at the limit", "[]", json_doc::max_depth, "recursion limit exceeded at line 1 column 1"},
        {"a scalar at the limit", "7", json_doc::max_depth, ""},
        {"nesting up to the limit", nested(2), json_doc::max_depth - 2, ""},
        {"nesting past the limit", nested(3), json_doc::max_depth - 2, "recursion limit exceeded at line 1 column 3"},
        {"broken text", R"({"a": [1,]})", 0, "trailing comma at line 1 column 10"},
        {"nothing left", "", 0, "EOF while parsing a value at line 1 column 0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        json_scan::Scanner read_scan(c.text), skip_scan(c.text);
        auto read = json_doc::read_value(read_scan, c.depth);
        auto skipped = json_doc::skip_value(skip_scan, c.depth);
        if (c.message.empty()) {
            EXPECT_TRUE(read && skipped);
            // Success must also use up the whole text in both ways.
            EXPECT_TRUE(read_scan.at_end() && skip_scan.at_end());
            continue;
        }
        ASSERT_FALSE(read);
        ASSERT_FALSE(skipped);
        EXPECT_EQ(read.error().text(), c.message);
        EXPECT_EQ(skipped.error().text(), c.message);
    }
}

TEST(JsonDoc, ConvertsToAndFromAParsedValue) {
    auto value = nlohmann::json::parse(R"({"b": [1, -2, 2.5, "s", null, false], "a": {"c": 18446744073709551615}})");
    auto node = json_doc::from_json(value);
    EXPECT_EQ(node.start.line, 0u);
    // The key positions are still there, one for each member, so indexing them by member stays
    // valid.
    EXPECT_EQ(node.members.size(), node.key_ends.size());
    EXPECT_EQ(node.find("b")->items[1].kind, Kind::Signed);
    EXPECT_EQ(node.find("b")->items[2].number, "2.5");
    EXPECT_EQ(json_doc::to_json(node), value);

    auto parsed = json_doc::parse(R"({"k": 1, "k": [2]})");
    ASSERT_TRUE(parsed);
    // The last value wins in the conversion, whereas find returns the first.
    EXPECT_EQ(json_doc::to_json(*parsed).dump(), R"({"k":[2]})");
}

TEST(JsonDoc, PlacesErrorsWhereTheNodeStarts) {
    auto doc = json_doc::parse("{\n  \"a\": true}");
    ASSERT_TRUE(doc);
    EXPECT_EQ(json_doc::error_at(*doc->find("a"), "wrong").text(), "wrong at line 2 column 8");
    EXPECT_EQ(json_doc::error_at(json_doc::from_json(true), "wrong").text(), "wrong");
}

}  // namespace
}  // namespace orvo
