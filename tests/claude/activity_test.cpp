/*
 * Checks the one-line labels shown for a tool call and the two helpers that shorten paths and web
 * addresses. A table pairs a tool name and its JSON input with the full expected sentence and runs
 * through describe_tool_use, covering built-in tools, the program's own mcp__mivor__ tools and
 * tools of other servers. The second test calls file_name and url_host directly, where their empty
 * results differ.
 */
#include "claude/activity.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace orvo::claude::protocol {
namespace {

using nlohmann::json;

TEST(ToolActivityLabel, DescribesToolCalls) {
    // The input is free JSON, because a label must also come out when a field is blank, has
    // another type or the input is no object at all; such rows expect a general wording like
    // "Reading a file".
    struct Case {
        char const* name;
        std::string tool;
        json input;
        std::string expected;
    };
    // Cuts count characters and add an ellipsis only past the limit: 40 keys become 32 plus the
    // ellipsis, while exactly 32 stay whole. In "mcp__a__b__c" the server is "a" and the tool part
    // "b__c"; each underscore turns into a space, which leaves two between b and c.
    Case const cases[] = {
        {"Read with a Windows path", "Read", {{"file_path", "C:\\Users\\me\\notes.md"}}, "Reading notes.md"},
        {"Read of a folder with a trailing slash", "Read", {{"file_path", "src/lib/"}}, "Reading lib"},
        {"Read with a blank path", "Read", {{"file_path", "   "}}, "Reading a file"},
        {"Read with a path of another type", "Read", {{"file_path", 3}}, "Reading a file"},
        {"Read with input that is not an object", "Read", json::array({"x"}), "Reading a file"},
        {"MultiEdit", "MultiEdit", {{"file_path", "/a/b.txt"}}, "Editing b.txt"},
        {"NotebookEdit", "NotebookEdit", {{"notebook_path", "n.ipynb"}}, "Editing n.ipynb"},
        {"Bash ignores its command", "Bash", {{"command", "rm -rf /"}}, "Running a command"},
        {"WebFetch", "WebFetch", {{"url", "https://user@www.example.com:8443/x?y#z"}}, "Reading example.com"},
        {"WebFetch with an empty host", "WebFetch", {{"url", "https:///path"}}, "Reading a web page"},
        {"WebSearch cut to 48", "WebSearch", {{"query", std::string(60, 'q')}},
         "Searching the web for \u201c" + std::string(48, 'q') + "\u2026\u201d"},
        {"WebSearch short", "WebSearch", {{"query", "weather"}}, "Searching the web for \u201cweather\u201d"},
        {"built-in names are case-sensitive", "bash", json::object(), "Using bash"},
        {"short unknown name", "Foo", json::object(), "Using Foo"},
        {"press_keys cut to 32", "mcp__mivor__press_keys", {{"keys", std::string(40, 'k')}},
         "Pressing " + std::string(32, 'k') + "\u2026"},
        {"press_keys of exactly 32", "mcp__mivor__press_keys", {{"keys", std::string(32, 'k')}},
         "Pressing " + std::string(32, 'k')},
        {"automation_create", "mcp__mivor__automation_create", {{"name", "Morning"}},
         "Creating automation \u201cMorning\u201d"},
        {"open_url without a host", "mcp__mivor__open_url", {{"url", "www."}}, "Opening a link"},
        {"open_path", "mcp__mivor__open_path", {{"path", "/home/me/a.pdf"}}, "Opening a.pdf"},
        {"project_delete", "mcp__mivor__project_delete", {{"project", "Garden"}}, "Deleting project Garden"},
        {"plain own tool", "mcp__mivor__screenshot", json::object(), "Taking a screenshot"},
        {"own tool not in the table", "mcp__mivor__ui_tree", json::object(), "Using ui tree"},
        {"bare own prefix", "mcp__mivor__", json::object(), "Using "},
        {"other server", "mcp__market__get_daily_bars", json::object(), "Using get daily bars (market)"},
        {"other server without a tool part", "mcp__solo", json::object(), "Using solo (solo)"},
        {"tool part keeps a second separator", "mcp__a__b__c", json::object(), "Using b  c (a)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe_tool_use(c.tool, c.input), c.expected);
    }
}

TEST(ToolActivityLabel, FileNameAndHost) {
    EXPECT_EQ(file_name("a/b\\c.txt"), "c.txt");
    EXPECT_EQ(file_name("plain"), "plain");
    // The literal holds two slashes and one backslash. With only separators there is no name left,
    // and the answer is an empty string.
    EXPECT_EQ(file_name("//\\"), "");
    EXPECT_EQ(url_host("https://user:pw@www.www.example.com:80/p?q#f"), "example.com");
    EXPECT_EQ(url_host("example.com/path"), "example.com");
    EXPECT_EQ(url_host("host#frag"), "host");
    EXPECT_EQ(url_host("www."), std::nullopt);
    EXPECT_EQ(url_host("https://"), std::nullopt);
}

}  // namespace
}  // namespace orvo::claude::protocol
