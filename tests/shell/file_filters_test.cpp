// The file filters an open-file dialog accepts from the page.
#include <gtest/gtest.h>

#include "lib/shell/file_filters.h"

namespace orvo::lib::shell {
namespace {

using nlohmann::json;

TEST(FileFilters, ReadsNamedExtensionsAndMatchesThemInAnyCase) {
    // Leaving the filters out is allowed and gives an empty list, not an error.
    auto none = read_file_filters(json{{"directory", false}});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto filters = read_file_filters(json{{"filters", json::array({{{"name", "Pine Script"}, {"extensions", {"pine", ".txt"}}}})}});
    ASSERT_TRUE(filters) << filters.error().text();
    ASSERT_EQ(filters->size(), 1u);
    EXPECT_EQ((*filters)[0].name, "Pine Script");
    // The leading dot is dropped, so ".txt" and "txt" mean the same and no pattern starts with
    // "*..".
    EXPECT_EQ((*filters)[0].extensions, (std::vector<std::string>{"pine", "txt"}));
    // Glob patterns heed case, so each letter becomes a bracket with both its forms. A digit has
    // one form and stays bare: mp3 gives [mM][pP]3.
    EXPECT_EQ(extension_pattern("pine"), "*.[pP][iI][nN][eE]");
    EXPECT_EQ(extension_pattern("mp3"), "*.[mM][pP]3");
}

TEST(FileFilters, RefusesWhatIsNoPlainFilter) {
    // Glob characters, paths and empty parts would change what the dialog lists; they are refused.
    for (auto const& bad : {json("pine"), json::array({"pine"}), json::array({{{"name", "x"}}}),
                            json::array({{{"name", ""}, {"extensions", {"pine"}}}}),
                            json::array({{{"name", "x"}, {"extensions", json::array()}}}),
                            json::array({{{"name", "x"}, {"extensions", {"*"}}}}),
                            json::array({{{"name", "x"}, {"extensions", {"p[ie]ne"}}}}),
                            json::array({{{"name", "x"}, {"extensions", {"../etc"}}}}),
                            json::array({{{"name", "x"}, {"extensions", {7}}}})}) {
        // One bad entry refuses the whole argument; it is not skipped, which would show other
        // files than the page asked for.
        auto read = read_file_filters(json{{"filters", bad}});
        ASSERT_FALSE(read) << bad.dump();
        EXPECT_NE(read.error().text().find("invalid args `filters` for command `plugin:dialog|open`"), std::string::npos);
    }
    json many = json::array();
    // Each of the seventeen is valid by itself, so only their number can be the reason for the
    // refusal.
    for (int i = 0; i < 17; ++i)
        many.push_back({{"name", "x"}, {"extensions", {"txt"}}});
    EXPECT_FALSE(read_file_filters(json{{"filters", many}}));
}

}  // namespace
}  // namespace orvo::lib::shell
