#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json_record.h"

namespace orvo {
namespace {

using json_record::member;
using json_record::Need;
using json_record::Place;
using json_record::Table;
using json_record::Wording;

struct Item {
    std::string name;
    std::uint32_t count = 0;
    bool on = false;
    std::optional<std::string> note;
    std::vector<std::string> tags;
    std::optional<std::string> extra;
};

Table<Item> item_table(Wording wording) {
    return {"struct Item",
            wording,
            {member("name", &Item::name, json_record::text(), Need::Required),
             member("count", &Item::count, json_record::unsigned_as<std::uint32_t>("u32")),
             member("on", &Item::on, json_record::boolean()),
             member("note", &Item::note, json_record::optional(json_record::text())),
             member("tags", &Item::tags, json_record::list(json_record::text())),
             member("extra", &Item::extra, json_record::optional(json_record::text()), Need::WrittenWhenSet)}};
}

std::string read_error(std::string_view text, Wording wording) {
    auto doc = json_doc::parse(text);
    EXPECT_TRUE(doc) << text;
    auto item = json_record::read(*doc, item_table(wording));
    EXPECT_FALSE(item) << text;
    return item ? std::string() : std::string(item.error().text());
}

constexpr Wording at_start{};
constexpr Wording at_end{.type_at = Place::End,
                         .missing_at = Place::End,
                         .repeat_at = Place::End,
                         .text_order = true,
                         .array_form = true};
constexpr Wording quoted{.quote_scalars = true};

TEST(JsonRecord, RefusalsNameTheTypeFoundAndThePlaceTheWordingChose) {
    struct Case {
        char const* name;
        std::string_view text;
        Wording wording;
        std::string_view message;
    };
    Case const cases[] = {
        {"wrong type by JSON type", R"({"name": 7})", at_start,
         "invalid type: integer, expected a string at line 1 column 10"},
        {"wrong type at its end", R"({"name": true})", at_end,
         "invalid type: boolean, expected a string at line 1 column 13"},
        {"number quoted", R"({"name": 7})", quoted, "invalid type: integer `7`, expected a string at line 1 column 10"},
        {"boolean quoted", R"({"name": "a", "on": 1.5})", quoted,
         "invalid type: floating point `1.5`, expected a boolean at line 1 column 21"},
        {"map for a string", R"({"name": {}})", quoted, "invalid type: map, expected a string at line 1 column 10"},
        {"null for a required string", R"({"name": null})", at_start,
         "invalid type: null, expected a string at line 1 column 10"},
        {"item of a list", R"({"name": "a", "tags": ["x", 2]})", at_start,
         "invalid type: integer, expected a string at line 1 column 29"},
        {"not a sequence", R"({"name": "a", "tags": "x"})", at_start,
         "invalid type: string, expected a sequence at line 1 column 23"},
        {"not an object", "[1]", at_start, "invalid type: sequence, expected struct Item at line 1 column 1"},
        {"integer too large", R"({"name": "a", "count": 4294967296})", quoted,
         "invalid value: integer `4294967296`, expected u32 at line 1 column 24"},
        {"negative integer", R"({"name": "a", "count": -1})", at_end,
         "invalid value: integer, expected u32 at line 1 column 25"},
        {"missing at the object's start", R"({"count": 1})", at_start, "missing field `name` at line 1 column 1"},
        {"missing at the object's end", R"({"count": 1})", at_end, "missing field `name` at line 1 column 12"},
        {"repeated key where it starts", R"({"name": "a", "name": "b"})", at_start,
         "duplicate field `name` at line 1 column 15"},
        {"repeated key where it ends", R"({"name": "a", "name": "b"})", at_end,
         "duplicate field `name` at line 1 column 20"},
        {"array form too long", R"(["a", 1, true, null, [], null, 3])", at_end,
         "invalid length 7, expected struct Item with 6 elements at line 1 column 33"},
        {"array form too short", "[]", at_end,
         "invalid length 0, expected struct Item with 6 elements at line 1 column 2"},
    };
    for (auto const& c : cases) EXPECT_EQ(read_error(c.text, c.wording), c.message) << c.name;
}

TEST(JsonRecord, TableOrderOrTextOrderDecidesWhichFaultIsNamed) {
    std::string_view text = R"({"on": 1, "name": 2})";
    EXPECT_EQ(read_error(text, at_start), "invalid type: integer, expected a string at line 1 column 19");
    EXPECT_EQ(read_error(text, at_end), "invalid type: integer, expected a boolean at line 1 column 8");
}

TEST(JsonRecord, UnknownMembersAreSkippedAndAbsentOnesKeepTheirDefaults) {
    auto doc = json_doc::parse(R"({"other": [1, {"x": 2}], "other": 3, "name": "a", "note": null})");
    ASSERT_TRUE(doc);
    Item defaults;
    defaults.count = 9;
    auto item = json_record::read(*doc, item_table(at_start), defaults);
    ASSERT_TRUE(item) << item.error().text();
    EXPECT_EQ(item->name, "a");
    EXPECT_EQ(item->count, 9u);
    EXPECT_FALSE(item->note);
    EXPECT_TRUE(item->tags.empty());
}

TEST(JsonRecord, WrittenRecordsReadBackEqualWithMembersInTableOrder) {
    Item item{"lamp", 3, true, std::nullopt, {"a", "b"}, std::nullopt};
    auto table = item_table(at_start);
    auto written = json_record::write(item, table);
    EXPECT_EQ(written.dump(), R"({"name":"lamp","count":3,"on":true,"note":null,"tags":["a","b"]})");
    item.extra = "x";
    written = json_record::write(item, table);
    EXPECT_EQ(written.dump(), R"({"name":"lamp","count":3,"on":true,"note":null,"tags":["a","b"],"extra":"x"})");

    auto doc = json_doc::parse(written.dump());
    ASSERT_TRUE(doc);
    auto back = json_record::read(*doc, table);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->name, item.name);
    EXPECT_EQ(back->count, item.count);
    EXPECT_EQ(back->on, item.on);
    EXPECT_EQ(back->note, item.note);
    EXPECT_EQ(back->tags, item.tags);
    EXPECT_EQ(back->extra, item.extra);

    auto array = json_doc::parse(R"(["lamp", 3, true, null, ["a", "b"], "x"])");
    ASSERT_TRUE(array);
    auto from_array = json_record::read(*array, item_table(at_end));
    ASSERT_TRUE(from_array) << from_array.error().text();
    EXPECT_EQ(json_record::write(*from_array, table).dump(), written.dump());
}

TEST(JsonRecord, ParseUniqueRefusesARepeatedKeyAnywhere) {
    auto doc = json_record::parse_unique("[{\"a\": 1},\n {\"b\": {\"c\": 1, \"c\": 2}}]");
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().text(), "duplicate field `c` at line 2 column 17");
    EXPECT_TRUE(json_record::parse_unique(R"({"a": {"b": 1}, "b": 2})"));
}

}  // namespace
}  // namespace orvo
