// The command-line builder: each flag and value one argument, in the order of the calls; the optional parts that
// leave nothing behind when they have nothing to say.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "claude/command_line.h"

namespace orvo::claude {
namespace {

// Each row builds one line through the chained calls and compares the whole vector, so a missing,
// extra or reordered argument fails. Values are compared unquoted, as separate arguments.
TEST(ClaudeCommandLine, EachCallAddsItsArgumentsInOrder) {
    struct Case {
        char const* name;
        std::function<void(CommandLine&)> build;
        std::vector<std::string> want;
    };
    // Values are trimmed before they are judged: " opus " gives "opus", and a blank one drops its
    // flag too. Likewise " default " is recognised by chosen_model and adds nothing, while
    // model("default") passes the word on.
    Case const cases[] = {
        {"streaming head",
         [](CommandLine& l) { l.print().stream_input().stream_output().partial_messages().permission_prompts(); },
         {"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
          "--include-partial-messages", "--permission-prompt-tool=stdio"}},
        {"configuration paths keep spaces in one argument",
         [](CommandLine& l) {
             // no_setting_sources passes its flag with an empty argument. Dropping that empty
             // string would make the next flag the value of --setting-sources.
             l.mcp_config("/a b/mcp.json").strict_mcp_config().no_setting_sources()
                 .system_prompt_file("/a b/s.md").append_system_prompt_file("/a b/p.txt");
         },
         {"--mcp-config", "/a b/mcp.json", "--strict-mcp-config", "--setting-sources", "", "--system-prompt-file",
          "/a b/s.md", "--append-system-prompt-file", "/a b/p.txt"}},
        {"model and effort trimmed",
         [](CommandLine& l) { l.model(" opus ").effort("\thigh ").chosen_model(" sonnet"); },
         {"--model", "opus", "--effort", "high", "--model", "sonnet"}},
        {"blank model and effort leave nothing",
         [](CommandLine& l) { l.model("  ").effort("").chosen_model(" "); }, {}},
        {"\"default\" is left out only as a chosen model",
         [](CommandLine& l) { l.chosen_model(" default ").model("default"); }, {"--model", "default"}},
        {"tool lists joined with commas, an empty one as an empty argument",
         [](CommandLine& l) {
             // An empty list still yields "--tools" and "", unlike a blank model, which yields
             // nothing. Two names share one argument, "WebSearch,WebFetch".
             l.tools({}).tools({"WebSearch", "WebFetch"}).allowed_tools({"mcp__lab"}).disallowed_tools({"A", "B"});
         },
         {"--tools", "", "--tools", "WebSearch,WebFetch", "--allowedTools", "mcp__lab", "--disallowedTools", "A,B"}},
        {"resume at a turn, folders, no persistence",
         [](CommandLine& l) { l.resume("s-1").resume_at("m-2", "true").add_dir("/x y").no_session_persistence(); },
         {"--resume", "s-1", "--resume-session-at", "m-2", "--resume-drops-turn", "true", "--add-dir", "/x y",
          "--no-session-persistence"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLine line;
        c.build(line);
        EXPECT_EQ(line.args(), c.want);
        // The second read goes through an rvalue and has to come last, since line may have given
        // up its contents afterwards.
        EXPECT_EQ(std::move(line).args(), c.want);
    }
}

}  // namespace
}  // namespace orvo::claude
