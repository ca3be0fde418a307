#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "common/json_parse.h"

namespace orvo {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += R"({"k":)";
    return text + "0" + std::string(depth, '}');
}

TEST(JsonParse, RefusesNestingPastTheLimitBeforeBuildingIt) {
    EXPECT_EQ(json_parse::parse(arrays(json_parse::max_depth)), json::parse(arrays(json_parse::max_depth)));
    EXPECT_FALSE(json_parse::parse_or_discard(objects(json_parse::max_depth)).is_discarded());
    // 100,000 levels would overflow the stack of anything that walks the built value.
    for (auto const& text : {arrays(json_parse::max_depth + 1), objects(json_parse::max_depth + 1), arrays(100000),
                             objects(100000), "[" + arrays(100000)}) {
        EXPECT_TRUE(json_parse::parse_or_discard(text).is_discarded());
        EXPECT_TRUE(json_parse::parse_or_discard<ordered_json>(text).is_discarded());
        try {
            json_parse::parse(text);
            ADD_FAILURE() << "accepted " << text.size() << " bytes of nesting";
        } catch (json::parse_error const& e) {
            EXPECT_EQ(e.byte, 0u);
            EXPECT_NE(std::string(e.what()).find(json_parse::too_deep_text), std::string::npos) << e.what();
        }
    }
}

TEST(JsonParse, ReadsLikeTheLibraryOtherwise) {
    for (std::string text : {R"({"b":[1,-2,2.5,"s\u00e9",null,true],"a":{}})", " 7 ", R"("x")", "[]"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(json_parse::parse(text), json::parse(text));
        EXPECT_EQ(json_parse::parse_or_discard(text), json::parse(text));
    }
    EXPECT_EQ(json_parse::parse<ordered_json>(R"({"z":1,"a":2})").dump(), R"({"z":1,"a":2})");
    for (std::string text : {"", "{", "[1,]", "{} x", "\"\xff\"", "[1] [2]"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(json_parse::parse_or_discard(text).is_discarded());
        EXPECT_THROW(json_parse::parse(text), json::parse_error);
    }
}

// A number past a double's range is broken input too: callers that catch only `parse_error` must see it so.
TEST(JsonParse, RefusesANumberPastADoublesRangeAsBrokenJson) {
    for (std::string text : {"1e999", "[-1e999]", R"({"a":{"b":2e400}})"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(json_parse::parse_or_discard(text).is_discarded());
        EXPECT_TRUE(json_parse::parse_or_discard<ordered_json>(text).is_discarded());
        EXPECT_THROW(json_parse::parse(text), json::parse_error);
        EXPECT_THROW(json_parse::parse<ordered_json>(text), ordered_json::parse_error);
    }
    EXPECT_EQ(json_parse::parse("1e308").get<double>(), 1e308);
}

}  // namespace
}  // namespace orvo
