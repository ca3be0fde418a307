/*
 * Pins down what an approval request tells the owner and which tools are grouped, read-only or
 * confirmed by their arguments. Most tests pass a tool name and JSON input to `build_request` and
 * compare exact text, so a change of wording in the described code has to be made here as well.
 * The helpers `grant_group`, `is_read_only_tool` and `input_str` are checked directly, without an
 * application. Only the last test starts one, because `describe_confirmed_delete` reads the
 * project's name and counts from the store.
 */
#include "approvals/describe.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/time_text.h"
#include "projects/operations.h"
#include "support/harness.h"

namespace orvo::approvals {
namespace {

using nlohmann::json;

struct DescribeCase {
    std::string tool;
    json input;
    std::string title;
    std::string detail;
};

// Counts pieces, not bytes: 1500 times "é" is 3000 bytes in UTF-8. That row of the table stays
// uncut while 1600 times "a" is cut to 1500, which shows that the limit for typed text counts
// characters.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Wrongly typed values count as missing rather than being converted. A `double` of "yes" gives a
// plain click, a `screenshotAfter` of "true" adds no note, and a `reason` of 7 reads as not given.
// A click needs both coordinates: with `y` absent or null the text says "the current position",
// even though `x` is 10.
TEST(ApprovalDescribe, TitlesAndDetails) {
    auto const ellipsis = std::string("\u2026");
    // Some rows fix how names are taken apart. For "mcp__my_server__do__it" the server ends at the
    // first double underscore after the prefix, and each underscore left in the tool's name
    // becomes a space, hence the two spaces in "do  it". File titles use the last path component
    // with either kind of slash, and "/x/" still gives "x". In the drag row, coordinates appear as
    // JSON, so the string "2" keeps its quotes, and the missing one becomes "?".
    DescribeCase const cases[] = {
        // Claude Code's tools
        {"Bash", {{"command", "  ls -la\n"}}, "Run a command", "ls -la"},
        {"Bash", json::object(), "Run a command", ""},
        {"PowerShell", {{"command", "Get-ChildItem"}}, "Run PowerShell command", "Get-ChildItem"},
        {"Edit", {{"file_path", "C:\\src\\main.cpp"}}, "Edit file main.cpp", "C:\\src\\main.cpp"},
        {"Edit",
         {{"file_path", "/src/a.txt"}, {"old_string", " one "}, {"new_string", "two"}},
         "Edit file a.txt",
         "/src/a.txt\n\nReplace:\none\n\nWith:\ntwo"},
        {"MultiEdit", {{"file_path", "/x/"}, {"new_string", "y"}}, "Edit file x", "/x/\n\nReplace:\n\n\nWith:\ny"},
        {"Write", {{"file_path", "/tmp/n.md"}, {"content", "hi\n"}}, "Write file n.md", "/tmp/n.md\n\nhi"},
        {"Read", {{"file_path", "/etc/hosts"}}, "Read file", "/etc/hosts"},
        {"NotebookEdit", {{"notebook_path", "a.ipynb"}}, "Edit notebook", "a.ipynb"},
        {"Glob", {{"pattern", "*.md"}}, "Search files", "{\n  \"pattern\": \"*.md\"\n}"},
        {"Task", {{"description", "  look around  "}}, "Start a helper agent", "look around"},
        {"WebFetch", {{"url", "https://www.example.com/a?b"}}, "Open web page on example.com",
         "https://www.example.com/a?b"},
        {"WebFetch", {{"url", "https:///nothing"}}, "Open web page", "https:///nothing"},
        {"WebFetch", json::object(), "Open web page", ""},
        {"WebSearch", {{"query", "weather"}}, "Search the web", "weather"},
        {"TodoWrite", json::array(), "Use TodoWrite", "[]"},
        {"mcp__files__read_text_file", {{"path", "é"}}, "Use \u201Cread text file\u201D from files",
         "{\n  \"path\": \"é\"\n}"},
        {"mcp__my_server__do__it", json::object(), "Use \u201Cdo  it\u201D from my_server", "{}"},
        // own tools
        {"mcp__mivor__drag", {{"fromX", 1}, {"fromY", "2"}, {"toX", 3.5}}, "Drag",
         "From (1, \"2\") to (3.5, \"?\")"},
        {"mcp__mivor__mouse_move", {{"x", 10}, {"y", 20}}, "Move the mouse", "To (10, 20)"},
        {"mcp__mivor__mouse_click", {{"x", 10}, {"y", 20}, {"double", true}}, "Double click", "left button at (10, 20)"},
        {"mcp__mivor__mouse_click", {{"x", 10}, {"button", "right"}}, "Mouse click",
         "right button at the current position"},
        {"mcp__mivor__mouse_click", {{"x", 10}, {"y", nullptr}, {"double", "yes"}}, "Mouse click",
         "left button at the current position"},
        {"mcp__mivor__type_text", {{"text", repeat("a", 1600)}}, "Type text", repeat("a", 1500) + ellipsis},
        {"mcp__mivor__type_text", {{"text", repeat("é", 1500)}}, "Type text", repeat("é", 1500)},
        {"mcp__mivor__press_keys", {{"keys", "ctrl+c"}}, "Press keys", "ctrl+c"},
        {"mcp__mivor__ui_action", {{"action", "setValue"}, {"value", " hi "}}, "Use a control", "Set a field to: hi"},
        {"mcp__mivor__ui_action", {{"action", "invoke"}, {"element", "OK"}}, "Use a control", "invoke on element OK"},
        {"mcp__mivor__notify", {{"title", "T"}, {"body", "B"}}, "Show a notification", "T\nB"},
        {"mcp__mivor__play_youtube", {{"url", ""}, {"query", "song"}}, "Play on YouTube", "song"},
        {"mcp__mivor__vault_get_secret", {{"reason", ""}}, "Use a secret from the Vault", "Reason: (not given)"},
        {"mcp__mivor__vault_get_secret", {{"reason", 7}}, "Use a secret from the Vault", "Reason: (not given)"},
        {"mcp__mivor__vault_get_secret", {{"reason", "log in"}}, "Use a secret from the Vault", "Reason: log in"},
        {"mcp__mivor__project_create", {{"name", "Garden"}}, "Create project \u201CGarden\u201D",
         "{\n  \"name\": \"Garden\"\n}"},
        {"mcp__mivor__project_delete", {{"project", "p1"}}, "Delete project \u201Cp1\u201D",
         "The project and everything in it will be deleted permanently."},
        {"mcp__mivor__project_edit_task", {{"task", "t1"}, {"delete", true}}, "Delete a project task", "t1"},
        {"mcp__mivor__project_edit_memory", {{"item", "m1"}}, "Edit a project memory", "m1"},
        {"mcp__mivor__project_edit_memory", {{"item", "m1"}, {"delete", true}}, "Forget a project memory", "m1"},
        {"mcp__mivor__automation_set_enabled", {{"id", "a"}}, "Change an automation", "{\n  \"id\": \"a\"\n}"},
        {"mcp__mivor__automation_run", {{"id", "a"}}, "Run an automation now", "a"},
        {"mcp__mivor__make_coffee_now", json::object(), "Use Orvo tool \u201Cmake coffee now\u201D", "{}"},
        {"mcp__mivor__", nullptr, "Use Orvo tool \u201C\u201D", "null"},
        // device and screenshot suffixes
        {"mcp__mivor__screenshot", {{"device", "  Study PC  "}}, "Take a screenshot \u00B7 on Study PC",
         "Orvo will capture your screen and show it to Claude."},
        {"mcp__mivor__screenshot", {{"device", "   "}}, "Take a screenshot",
         "Orvo will capture your screen and show it to Claude."},
        {"mcp__mivor__notify", {{"device", "Study PC"}}, "Show a notification", "\n"},  // not a system operation
        {"mcp__mivor__press_keys", {{"keys", "a"}, {"screenshotAfter", true}}, "Press keys",
         "a\n\nAfterwards Orvo takes a screenshot and shows it to Claude."},
        {"mcp__mivor__screenshot", {{"screenshotAfter", true}}, "Take a screenshot",
         "Orvo will capture your screen and show it to Claude."},  // only computer control gets the note
        {"mcp__mivor__press_keys", {{"keys", "a"}, {"screenshotAfter", "true"}}, "Press keys", "a"},
    };
    // The rows share one test, so the tool and its input are printed with a mismatch to tell which
    // row failed; `EXPECT_EQ` lets the remaining rows run.
    for (auto const& c : cases) {
        auto request = build_request(c.tool, c.input, "");
        EXPECT_EQ(request.title, c.title) << c.tool << " " << c.input.dump();
        EXPECT_EQ(request.detail, c.detail) << c.tool << " " << c.input.dump();
    }
}

TEST(ApprovalDescribe, PrettyInputIsShortenedAndNeverFails) {
    // Written with an indent of 2, this input takes 2016 characters: 13 before the first x, 2000 x
    // and 3 to close. The cut at 1200 leaves 1187 x and loses the closing quote and brace, so a
    // shortened detail is no longer valid JSON. The ellipsis comes on top of the 1200.
    auto long_input = json{{"text", std::string(2000, 'x')}};
    auto detail = build_request("Glob", long_input, "").detail;
    EXPECT_EQ(detail, long_input.dump(2).substr(0, 1200) + "\u2026");

    // A string that is not UTF-8 cannot be written as JSON; the detail is then empty, not an exception.
    auto broken = json{{"text", std::string("\xff\xfe", 2)}};
    EXPECT_EQ(build_request("Glob", broken, "").detail, "");
    // The drag text handles the same problem differently: the bad byte becomes U+FFFD, which is EF
    // BF BD in UTF-8, and the rest of the sentence survives. The three coordinates that were not
    // given show as "?".
    EXPECT_EQ(build_request("mcp__mivor__drag", json{{"fromX", std::string("\xff", 1)}}, "").detail,
              "From (\"\xEF\xBF\xBD\", \"?\") to (\"?\", \"?\")");
}

TEST(ApprovalDescribe, RequestFields) {
    auto input = json{{"command", "rm -rf /"}};
    auto request = build_request("Bash", input, "conv-1");
    EXPECT_EQ(request.tool_name, "Bash");
    EXPECT_EQ(request.input, input);
    EXPECT_EQ(request.risk, ApprovalRisk::High);
    EXPECT_EQ(request.conversation_id, "conv-1");
    // An empty conversation id is stored as no value, so readers of the request need to test for
    // absence only.
    EXPECT_FALSE(build_request("Bash", input, "").conversation_id.has_value());

    // An assertion that ends the test, because the loop and the fixed positions 14 and 19 below
    // rely on this length: 32 hexadecimal digits and 4 hyphens.
    ASSERT_EQ(request.id.size(), 36u);
    for (std::size_t i = 0; i < request.id.size(); ++i) {
        char c = request.id[i];
        // The groups have 8, 4, 4, 4 and 12 digits, which puts the hyphens at 8, 13, 18 and 23.
        // Capital letters are refused.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(c, '-') << request.id;
        else
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << request.id;
    }
    // The first digit of the third group is the UUID version, 4 for random ids.
    EXPECT_EQ(request.id[14], '4') << request.id;
    // The first digit of the fourth group carries the variant: its top two bits are 1 and 0, which
    // leaves 8, 9, a or b.
    EXPECT_NE(std::string_view("89ab").find(request.id[19]), std::string_view::npos) << request.id;
    // Equal tool and input still give a new id, so an answer to one request can't be taken for
    // another that looks the same.
    EXPECT_NE(build_request("Bash", input, "").id, request.id);

    ASSERT_TRUE(time_text::parse_rfc3339_ms(request.created_at).has_value()) << request.created_at;
    EXPECT_TRUE(request.created_at.ends_with("Z")) << request.created_at;
}

TEST(ApprovalDescribe, GroupsAndReadOnlyTools) {
    // `grant_group` expects the name without its "mcp__mivor__" prefix; the full
    // "mcp__mivor__drag" has no group, as the last loop over groups shows.
    for (auto name : {"drag", "scroll", "type_text", "ui_action", "mouse_move", "press_keys", "mouse_click",
                      "focus_window"})
        EXPECT_EQ(grant_group(name), "computer-control") << name;
    EXPECT_EQ(grant_group("ui_tree"), "screen");
    EXPECT_EQ(grant_group("screenshot"), "screen");
    for (auto name : {"open_app", "wait", "", "mcp__mivor__drag"}) EXPECT_FALSE(grant_group(name)) << name;

    // Here the full name is needed, the opposite of `grant_group`: "mcp__mivor__wait" is
    // read-only, the bare "wait" isn't.
    for (auto name : {"Read", "Glob", "Grep", "TodoWrite", "ToolSearch", "NotebookRead", "mcp__mivor__wait",
                      "mcp__mivor__list_apps", "mcp__mivor__automations_list", "mcp__mivor__project_get"})
        EXPECT_TRUE(is_read_only_tool(name)) << name;
    // Matching is exact. "read" differs from "Read" in case, the same tool name on another server
    // doesn't count, and putting the own prefix before a built-in name doesn't carry its status
    // over.
    for (auto name : {"Bash", "WebSearch", "read", "wait", "mcp__mivor__screenshot", "mcp__other__wait",
                      "mcp__mivor__Read"})
        EXPECT_FALSE(is_read_only_tool(name)) << name;
}

TEST(ApprovalDescribe, InputStrings) {
    // Missing keys, null, numbers and inputs that aren't objects all give an empty string without
    // throwing. A caller therefore can't tell a missing value from an empty one.
    auto input = json{{"a", "text"}, {"b", 1}, {"c", nullptr}};
    EXPECT_EQ(input_str(input, "a"), "text");
    EXPECT_EQ(input_str(input, "b"), "");
    EXPECT_EQ(input_str(input, "c"), "");
    EXPECT_EQ(input_str(input, "missing"), "");
    EXPECT_EQ(input_str(json::array({"a"}), "a"), "");
    EXPECT_EQ(input_str(json("a"), "a"), "");
}

TEST(ApprovalConfirmedDelete, ProjectFromTheStore) {
    test::TestApp t({.subsystems = {lib::Subsystem::Settings, lib::Subsystem::Projects}});
    auto created = projects::create(t.app(), projects::ProjectCreateInput{.name = "Garden"});
    ASSERT_TRUE(created) << created.error().text();
    // A copy: the tasks and the memory item reach the store only through `update`, and the
    // description checked below is built from the store.
    auto project = *created;
    project.tasks.push_back({.id = "t1", .title = "Dig", .priority = "normal", .created_at = project.created_at});
    project.tasks.push_back({.id = "t2", .title = "Plant", .priority = "normal", .created_at = project.created_at});
    project.memory.push_back({.id = "m1", .text = "Loamy soil", .source = "user", .created_at = project.created_at});
    auto updated = projects::update(t.app(), project);
    ASSERT_TRUE(updated) << updated.error().text();
    // The counts are settled first, since the expected sentence contains them. Its wording doesn't
    // change with the number, hence "1 memory items".
    ASSERT_EQ(updated->tasks.size(), 2u);
    ASSERT_EQ(updated->memory.size(), 1u);

    auto confirmed = describe_confirmed_delete(t.app(), "project_delete", json{{"project", project.id}, {"confirm", true}});
    ASSERT_TRUE(confirmed);
    // The key joins the unprefixed tool name and the record's id, so a confirmation for one
    // project doesn't match another.
    EXPECT_EQ(confirmed->key, "project_delete:" + project.id);
    EXPECT_EQ(confirmed->record_name, "Garden");
    EXPECT_EQ(confirmed->detail,
              "\u201CGarden\u201D will be deleted permanently, with its 2 tasks, 1 memory items, notes, links and "
              "quick actions. Its conversations are kept.");

    // One row for each way to fall short: `confirm` missing, a string, or false, then a project
    // the store doesn't know, then no project at all. Only the JSON value true confirms.
    json const refused[] = {
        {{"project", project.id}},
        {{"project", project.id}, {"confirm", "true"}},
        {{"project", project.id}, {"confirm", false}},
        {{"project", "no-such-project"}, {"confirm", true}},
        {{"confirm", true}},
    };
    for (auto const& input : refused)
        EXPECT_FALSE(describe_confirmed_delete(t.app(), "project_delete", input)) << input.dump();
    // The same arguments confirm nothing for a tool that doesn't delete.
    EXPECT_FALSE(describe_confirmed_delete(t.app(), "project_update", json{{"project", project.id}, {"confirm", true}}));
    // Without the automations started there is no automation to name.
    EXPECT_FALSE(describe_confirmed_delete(t.app(), "automation_delete", json{{"id", "a1"}, {"confirm", true}}));
}

}  // namespace
}  // namespace orvo::approvals
