#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "mcp/tools/catalogue.h"

#ifndef ORVO_MCP_GOLDEN_DIR
#error "the golden folder is given by the build"
#endif

namespace orvo::mcp::tools {
namespace {

using nlohmann::json;

std::string golden_tools() {
    std::ifstream in(std::string(ORVO_MCP_GOLDEN_DIR) + "/tools_list.json");
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str()).dump();
}

TEST(ToolCatalogue, MatchesTheGoldenListByteForByte) {
    auto golden = golden_tools();
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(list_tools().dump(), golden);
    // Static: a second call answers the same bytes.
    EXPECT_EQ(list_tools().dump(), golden);
}

TEST(ToolCatalogue, NamesTheLinuxFacilitiesTheModelWorksWith) {
    auto text = list_tools().dump();
    for (auto windows_only : {"Windows", "Explorer", "Start menu", "PowerShell", ".exe", ".ps1", "win+"})
        EXPECT_EQ(text.find(windows_only), std::string::npos) << windows_only;
    for (auto linux_name : {"installed Linux app", "(application menu)", "default Linux handler", "a folder in Files",
                            "desktop notification", "AT-SPI", "super+d"})
        EXPECT_NE(text.find(linux_name), std::string::npos) << linux_name;
}

TEST(ToolCatalogue, ReadOnlyHintsAndRecordShape) {
    std::set<std::string> const read_only{"get_context", "projects_list", "project_get", "automations_list",
                                          "vault_list",  "email_recent",  "list_apps",   "list_devices",
                                          "list_monitors", "screenshot",  "ui_tree",     "list_windows", "wait"};
    auto tools = list_tools();
    ASSERT_EQ(tools.size(), 43u);
    for (std::size_t i = 0; i < tools.size(); ++i) {
        auto const& tool = tools[i];
        SCOPED_TRACE(tool["name"].get<std::string>());
        EXPECT_EQ(tool["name"], TOOL_NAMES[i]);
        EXPECT_EQ(tool.size(), 5u);
        EXPECT_EQ(tool["annotations"]["title"], tool["title"]);
        EXPECT_EQ(tool["annotations"]["openWorldHint"], false);
        EXPECT_EQ(tool["annotations"]["readOnlyHint"], read_only.count(tool["name"]) == 1);
        EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false);
    }
}

TEST(ToolCatalogue, WrittenKeyOrderAndSharedNote) {
    auto tools = list_tools();
    auto const& drag = tools[36];
    ASSERT_EQ(drag["name"], "drag");
    EXPECT_EQ(drag["inputSchema"]["required"], json::parse(R"(["fromX","fromY","toX","toY"])"));
    auto text = drag["inputSchema"]["properties"].dump();
    std::vector<std::size_t> at;
    for (auto key : {"device", "fromX", "fromY", "monitor", "physical", "screenshotAfter", "toX", "toY"})
        at.push_back(text.find(std::string("\"") + key + "\":"));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    EXPECT_EQ(drag.dump().rfind("{\"annotations\":", 0), 0u);
    for (std::size_t i : {34u, 35u, 36u}) {
        auto description = tools[i]["description"].get<std::string>();
        ASSERT_TRUE(description.ends_with(std::string(" ") + std::string(COORDINATE_NOTE))) << description;
        EXPECT_EQ(description.find('\n'), std::string::npos);
    }
}

TEST(IsKnownTool, ExactBytesOnly) {
    EXPECT_TRUE(is_known_tool("wait"));
    EXPECT_TRUE(is_known_tool("project_quick_actions"));
    for (char const* name : {"Wait", "wait ", "", "mcp__mivor__wait", "wai"})
        EXPECT_FALSE(is_known_tool(name)) << name;
}

}  // namespace
}  // namespace orvo::mcp::tools
