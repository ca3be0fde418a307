/*
 * Checks how project records are read from and written to JSON text, with no store or running app
 * involved. parse_file gives either the records or an error with code "json", and render_file
 * turns records back into text; the tests compare the pair with golden files and feed the parser
 * broken input. The last test covers the separate to_value form, whose keys come out in
 * alphabetical order, and parse_priority, which is stricter than the file reader.
 */
#include <gtest/gtest.h>

#include "chat/fixture.h"
#include "projects/records.h"

namespace orvo::projects {
namespace {

std::filesystem::path golden(std::string_view name) { return std::filesystem::path(ORVO_PROJECTS_GOLDEN) / name; }

TEST(ProjectRecords, FileRewritesToGolden) {
    auto read = parse_file(test::read_file(golden("projects_input.json")));
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(read->size(), 2u);
    auto const& minimal = (*read)[0];
    EXPECT_FALSE(minimal.folder);
    EXPECT_FALSE(minimal.kind);
    EXPECT_EQ(minimal.notes, "");
    EXPECT_TRUE(minimal.links.empty() && minimal.memory.empty() && minimal.tasks.empty() && minimal.quick_actions.empty());
    // Values outside their lists read without complaint; only the operations judge them.
    EXPECT_EQ((*read)[1].status, "archived");
    EXPECT_EQ((*read)[1].tasks[0].priority, "urgent");
    EXPECT_EQ((*read)[1].name, "B\u00e9ta\nline \"q\"");

    auto written = render_file(*read);
    EXPECT_EQ(written, test::read_file(golden("projects_written.json")));
    // Reading the output and writing it again must give the same bytes, or the file would drift
    // over load and save.
    EXPECT_EQ(render_file(*parse_file(written)), written);
    EXPECT_EQ(render_file({}), "[]");
    EXPECT_TRUE(parse_file(" \n[]\t")->empty());
}

TEST(ProjectRecords, OneBadRecordFailsTheWholeFile) {
    // Holds neither timestamp nor the braces, so a case can leave a timestamp out or repeat it. In
    // the format strings {{ prints one brace and {} takes this text.
    std::string_view base = R"("id":"p","name":"n","glyph":"g","color":"#FFF","description":"","status":"active")";
    struct Case {
        std::string_view name;
        std::string text;
        std::string_view error;
    };
    Case const cases[] = {
        {"missing createdAt", fmt::format(R"([{{{},"updatedAt":"x"}}])", base), "missing field `createdAt`"},
        {"done as text",
         fmt::format(R"([{{{},"createdAt":"x","updatedAt":"x","tasks":[{{"id":"t","title":"t","done":"true","priority":"low","createdAt":"x"}}]}}])", base),
         "invalid type: string, expected a boolean"},
        {"key twice", fmt::format("[{{{},\n\"createdAt\":\"x\",\"createdAt\":\"y\",\"updatedAt\":\"x\"}}]", base),
         "duplicate field `createdAt` at line 2 column 17"},
        {"null notes", fmt::format(R"([{{{},"createdAt":"x","updatedAt":"x","notes":null}}])", base), "invalid type: null"},
        {"byte-order mark", "\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
        {"trailing comma", "[{},]", "trailing comma"},
        {"not an array", "{}", "invalid type: map, expected a sequence"},
        {"empty", "", "EOF while parsing a value"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = parse_file(c.text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code(), "json");
        EXPECT_NE(read.error().text().find(c.error), std::string::npos) << read.error().text();
    }
}

TEST(ProjectRecords, ToolValuesKeepTheirKeysSorted) {
    ProjectTask task{"t", "Title", true, "high", std::nullopt, "c", "d"};
    EXPECT_EQ(ProjectTask::to_value(task).dump(),
              R"({"createdAt":"c","done":true,"doneAt":"d","due":null,"id":"t","priority":"high","title":"Title"})");
    EXPECT_EQ(MemoryItem::to_value({"m", "x", "user", "c"}).dump(), R"({"createdAt":"c","id":"m","source":"user","text":"x"})");
    EXPECT_EQ(*ProjectTask::parse_priority(" HIGH "), "high");
    // The file reader keeps "urgent" as it stands; this parser refuses it, though it forgives case
    // and outer spaces.
    auto refused = ProjectTask::parse_priority("urgent");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "priority must be low, normal or high.");
}

}  // namespace
}  // namespace orvo::projects
