#include "lab/agents/tools/work/analysis_tools.h"

#include <gtest/gtest.h>

namespace orvo::lab::test {
namespace {

using nlohmann::json;

TEST(FeaturesList, AnswersTheWholeListOrOneSection) {
    json worker = {{"features", {{{"name", "sma_N"}}}}, {"studies", {{{"kind", "forward_returns"}}}}};
    auto all = tools::work::features_answer(worker, std::nullopt);
    EXPECT_EQ(all.value, worker);
    EXPECT_EQ(all.summary, "all");
    auto studies = tools::work::features_answer(worker, "studies");
    EXPECT_EQ(studies.value, json({{"studies", worker["studies"]}}));
    EXPECT_EQ(studies.summary, "studies");
    EXPECT_EQ(tools::work::features_answer(worker, "detectors").value, json({{"detectors", nullptr}}));

    for (auto [args, section] : {std::pair{json::object(), std::optional<std::string>{}},
                                 {json{{"section", "  "}}, std::nullopt},
                                 {json{{"section", 3}}, std::nullopt},
                                 {json{{"section", " studies "}}, "studies"},
                                 // Trimmed of Unicode white space, as every argument is.
                                 {json{{"section", "\u2003"}}, std::nullopt},
                                 {json{{"section", "\u00a0detectors\u3000"}}, "detectors"}}) {
        auto read = tools::work::section_arg(args);
        ASSERT_TRUE(read) << args.dump() << ": " << read.error().text;
        EXPECT_EQ(*read, section) << args.dump();
    }
    auto wrong = tools::work::section_arg(json{{"section", "Studies"}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text, "“section” must be features, studies or detectors.");
}

}  // namespace
}  // namespace orvo::lab::test
