/*
 * Checks how the strategy worker's JSON reply becomes either an accepted spec with its hash or a
 * refusal worded for the user. The text helpers come first, since reasons in a refusal follow the
 * same rules as text_list; read_validation is then run over replies that must be refused and two
 * that must be kept.
 */
#include "lab/agents/tools/work/strategy_validation.h"

#include <gtest/gtest.h>

namespace orvo::lab::test {
namespace {

using tools::work::read_validation;
using nlohmann::json;

TEST(SpecCheck, TextListsAndMapsTakeStringsAsTheyAreAndTheRestAsJson) {
    auto list = json::parse(R"([null, "t", 3, {"a": [1]}, true])");
    // The null is dropped and strings lose their quotes, while other values become compact JSON,
    // so five elements give four texts.
    EXPECT_EQ(tools::work::text_list(&list), (std::vector<std::string>{"t", "3", R"({"a":[1]})", "true"}));
    auto not_a_list = json::parse(R"({"a": 1})");
    EXPECT_TRUE(tools::work::text_list(&not_a_list).empty());
    EXPECT_TRUE(tools::work::text_list(nullptr).empty());
    auto map = json::parse(R"({"b": "v", "a": 2, "c": null})");
    // Unlike in a list, a null in a map is kept, as the text "null", so its key is not lost.
    EXPECT_EQ(tools::work::text_map(&map), (std::map<std::string, std::string>{{"a", "2"}, {"b", "v"}, {"c", "null"}}));
    EXPECT_TRUE(tools::work::text_map(&list).empty());
}

TEST(SpecCheck, ReadsTheWorkersVerdict) {
    json submitted = {{"schema", "mivor.strategy/1"}, {"name", "as sent"}};
    struct Case {
        char const* what;
        Result<json> reply;
        std::string refusal;  // empty: accepted
    };
    // Only a real boolean true accepts: "true" as a string is refused even with a hash beside it.
    // In the second case the null reason is skipped and the rest are joined as "t; 3; {}". A hash
    // made up of white space counts as none, Unicode spaces included.
    std::vector<Case> cases = {
        {"ok as a string", json::parse(R"({"ok":"true","specHash":"abc"})"),
         "The spec is not valid, nothing was stored: the engine gave no reason"},
        {"three reasons", json::parse(R"({"ok":false,"errors":[null,"t",3,{}]})"),
         "The spec is not valid, nothing was stored: t; 3; {}"},
        {"not an object", json::parse(R"([1])"),
         "The spec is not valid, nothing was stored: the engine gave no reason"},
        {"blank hash", json::parse(R"({"ok":true,"specHash":"  "})"),
         "The engine returned no spec hash; nothing was stored."},
        {"hash of other white space", json::parse(R"({"ok":true,"specHash":"\u2003\u000b\u00a0"})"),
         "The engine returned no spec hash; nothing was stored."},
        {"hash not a text", json::parse(R"({"ok":true,"specHash":7})"),
         "The engine returned no spec hash; nothing was stored."},
        {"worker failure", AppError::coded("timeout", "strategy.validate took longer than 120 s"),
         "The spec can't be validated right now (strategy.validate took longer than 120 s); nothing was stored."},
    };
    for (auto const& c : cases) {
        auto r = read_validation(c.reply, submitted);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text, c.refusal) << c.what;
    }
    // White space around the hash is trimmed, here two spaces, a form feed and an ideographic
    // space. Without "normalized" the spec is kept as it was submitted.
    auto kept = read_validation(json::parse(R"({"ok":true,"specHash":"  h1\f\u3000"})"), submitted);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->spec, submitted);
    EXPECT_EQ(kept->spec_hash, "h1");
    auto normalized = read_validation(json::parse(R"({"ok":true,"specHash":"h2","normalized":{"name":"n"}})"), submitted);
    ASSERT_TRUE(normalized);
    // The normalized spec replaces the submitted one whole; the submitted "schema" is not merged
    // in.
    EXPECT_EQ(normalized->spec, json({{"name", "n"}}));
}

}  // namespace
}  // namespace orvo::lab::test
