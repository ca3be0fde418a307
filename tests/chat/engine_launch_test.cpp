// What a session starts with: tool lists, MCP server keys and configuration, the command line's optional parts,
// the settings fingerprint, the user turn's content blocks and the system prompt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chat/engine/ask_once.h"
#include "chat/engine/engine.h"
#include "chat/engine/session/launch.h"
#include "chat/engine/session/prompt.h"
#include "engine_fixture.h"
#include "fixture.h"
#include "support/temp_dir.h"

namespace orvo::test {
namespace {

namespace session = chat::engine::session;
using ::testing::HasSubstr;
using ::testing::Not;

// Switches off the nine permissions in one chained assignment, giving the tests a base on which
// they can turn on a single flag and see only its effect. A permission added to the struct later
// keeps its default here until it joins the chain.
PermissionSettings all_off() {
    PermissionSettings p;
    p.filesRead = p.filesWrite = p.shell = p.web = p.apps = p.computerControl = p.screen = p.vault = p.email = false;
    return p;
}

// Fills in both a command and a URL, whatever the transport, so a test can change the transport or
// blank one field and still know that nothing else makes the entry incomplete.
McpServerConfig server(std::string name, std::string transport = "stdio") {
    McpServerConfig s;
    // The id is built before the next line moves the name away; in the opposite order it would be
    // made from a moved-from string.
    s.id = "id-" + name;
    s.name = std::move(name);
    s.transport = std::move(transport);
    s.command = "run";
    s.url = "http://127.0.0.1:1/mcp";
    s.enabled = true;
    return s;
}

// The disallowed list comes in three runs: 14 tools that are refused whatever the settings say
// (indexes 0 to 13), then 12 built-in tools (14 to 25), then 19 from the mcp__mivor__ server (26
// to 44). Checking the entries at the borders pins the order without spelling out all 45 names.
TEST(ChatLaunchPieces, EveryPermissionOffDisallowsItsToolsInOrder) {
    auto lists = session::claude_tool_lists(all_off());
    // The allowed list does not depend on the permissions: all off and the defaults give the same
    // one.
    EXPECT_EQ(lists.allowed, session::claude_tool_lists(PermissionSettings{}).allowed);
    // An ASSERT rather than an EXPECT, because the indexes read below are valid only when the size
    // is right.
    ASSERT_EQ(lists.disallowed.size(), 14u + 12u + 19u);
    EXPECT_EQ(lists.disallowed[13], "ReportFindings");
    EXPECT_EQ(lists.disallowed[14], "Read");
    EXPECT_EQ(lists.disallowed[25], "WebSearch");
    EXPECT_EQ(lists.disallowed[26], "mcp__mivor__open_app");
    EXPECT_EQ(lists.disallowed.back(), "mcp__mivor__email_recent");
}

// A key is the lower-cased name with runs of other characters turned into hyphens and none left at
// the ends, so "My Server!" and "my-server" both come to "my-server" and the second one gets "-2".
TEST(ChatLaunchPieces, ServerKeysAreCleanedAndKeptUnique) {
    struct Case {
        char const* name;
        std::vector<std::string> names;
        bool local;
        std::vector<std::string> keys;
    };
    // The blank name shows the fallback at work: server() gives that entry the id "id-  ", which
    // is cleaned in the same way and ends as "id". The last case cuts 50 letters down to 40.
    Case const cases[] = {
        {"cleaned then numbered", {"My Server!", "my-server"}, false, {"my-server", "my-server-2"}},
        {"the local server's key is taken", {"mivor"}, true, {"mivor", "mivor-2"}},
        {"blank name falls back to the id", {"  "}, false, {"id"}},
        {"long names are cut", {std::string(50, 'a')}, false, {std::string(40, 'a')}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<McpServerConfig> servers;
        for (auto const& n : c.names)
            servers.push_back(server(n));
        // With an endpoint present, the configuration gains an entry of its own under "mivor", so
        // a user's server of that name has to move on to "mivor-2".
        std::optional<chat::engine::McpEndpoint> local;
        if (c.local)
            local = chat::engine::McpEndpoint{1234, "tok"};
        auto config = session::mcp_config(servers, local)["mcpServers"];
        std::vector<std::string> keys;
        for (auto const& [key, value] : config.items())
            keys.push_back(key);
        // Sorting both sides leaves the order of the entries out of the test; a missing, extra or
        // differently numbered key still fails it.
        std::sort(keys.begin(), keys.end());
        auto want = c.keys;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(keys, want);
    }
}

// Three of the four servers drop out, each for its own reason: an unsupported transport, no URL,
// and being switched off. One bad entry must not cost the user the good ones, so the fourth is
// still written.
TEST(ChatLaunchPieces, IncompleteOrUnsupportedServersAreSkippedAndTheRestWritten) {
    LogCapture logs;
    auto sse = server("Old", "sse");
    auto no_url = server("Web", "http");
    // Two blanks count as no URL at all, so the check has to look at the trimmed value.
    no_url.url = "  ";
    auto off = server("Off");
    off.enabled = false;
    // The settings' "streamable-http" is written to the configuration as type "http".
    auto web = server("Good web", "streamable-http");
    web.headers = StringMap{{"X-Key", "v"}};
    auto config = session::mcp_config({sse, no_url, off, web}, std::nullopt)["mcpServers"];
    // The whole object is compared, so a stdio field that slipped into an http entry would show:
    // server() did set a command, and it must not appear here.
    EXPECT_EQ(config, (Json{{"good-web", {{"headers", {{"X-Key", "v"}}}, {"type", "http"}, {"url", "http://127.0.0.1:1/mcp"}}}}));
    EXPECT_TRUE(logs.contains(log::Level::Warn, "MCP server \u201cOld\u201d uses unsupported transport \u201csse\u201d \u2014 skipped"));
    EXPECT_TRUE(logs.contains(log::Level::Warn, "MCP server \u201cWeb\u201d has no URL \u2014 skipped"));
}

// The arguments are cut into a fixed head, a variable middle and a fixed tail, and each case
// states only the middle. Blank strings count as unset for the model, the resume id and the
// folders, so no flag is ever followed by an empty value there.
TEST(ChatLaunchPieces, ModelResumeAndExtraFoldersAppearOnlyWhenSet) {
    struct Case {
        char const* name;
        std::string model;
        std::optional<std::string> resume;
        std::vector<std::string> dirs;
        std::vector<std::string> middle;  // what follows the prompt file and comes before the attachments folder
    };
    Case const cases[] = {
        {"defaults", "default", std::nullopt, {}, {}},
        {"blank model, empty resume", "   ", "", {" "}, {}},
        {"model trimmed, resume, folders", " opus ", "sess-1", {"/data", " "}, {"--model", "opus", "--resume", "sess-1",
                                                                              "--add-dir", "/data"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        session::ArgumentInputs in;
        in.mcp_file = "/t/m.json";
        in.prompt_file = "/t/p.txt";
        in.model = c.model;
        in.resume = c.resume;
        in.allowed_dirs = c.dirs;
        in.attachments_dir = "/att";
        auto args = session::session_arguments(in);
        // The head is 15 arguments long, indexes 0 to 14, and ends with the prompt file's path;
        // the tail is "--add-dir" and the attachments folder. No tools are set in these inputs, so
        // nothing follows that folder. A new fixed argument means changing the 15 and the index 14
        // below.
        std::vector<std::string> middle(args.begin() + 15, args.end() - 2);
        EXPECT_EQ(middle, c.middle);
        EXPECT_EQ(args[14], "/t/p.txt");
        EXPECT_EQ(args.back(), "/att");
    }
}

// Sets all the optional parts at once, so the comparison fixes their order relative to one
// another: model, resume, rewind, the user's folders, the attachments folder, then the tool lists.
TEST(ChatLaunchPieces, WholeCommandLineOfAResumedSessionWithARewind) {
    session::ArgumentInputs in;
    in.mcp_file = "/t/m.json";
    in.prompt_file = "/t/p.txt";
    in.model = "sonnet";
    in.resume = "sess-2";
    // The first value goes after --resume-session-at, the second after --resume-drops-turn.
    in.rewind = chat::engine::Rewind{"msg-7", "true"};
    in.allowed_dirs = {"/data"};
    in.attachments_dir = "/att";
    // Each list becomes a single argument with its names joined by commas, not one argument per
    // tool.
    in.tools = {{"mcp__orvo__a", "mcp__orvo__b"}, {"Bash"}};
    std::vector<std::string> want = {"-p", "--input-format", "stream-json", "--output-format", "stream-json",
                                     "--verbose", "--include-partial-messages", "--permission-prompt-tool=stdio",
                                     "--mcp-config", "/t/m.json", "--strict-mcp-config", "--setting-sources", "",
                                     "--append-system-prompt-file", "/t/p.txt", "--model", "sonnet", "--resume",
                                     "sess-2", "--resume-session-at", "msg-7", "--resume-drops-turn", "true",
                                     "--add-dir", "/data", "--add-dir", "/att", "--allowedTools",
                                     "mcp__orvo__a,mcp__orvo__b", "--disallowedTools", "Bash"};
    EXPECT_EQ(session::session_arguments(in), want);
}

// A one-off question runs without tools of the program's own ("--tools" with an empty value) and
// without keeping a session, so its command line shares little with that of a chat session.
TEST(AskOnce, CommandLineWithAndWithoutOrvosServer) {
    std::vector<std::string> head = {"-p", "--output-format", "stream-json", "--verbose", "--tools", "",
                                     "--no-session-persistence", "--setting-sources", ""};
    struct Case {
        char const* name;
        std::optional<std::filesystem::path> mcp_file;
        std::vector<std::string> tools;
        std::string model;
        std::vector<std::string> rest;  // what follows `head`
    };
    // The tool names count only together with a configuration file: the first case passes one and
    // it goes nowhere. With a file but no tools, --allowedTools still appears, followed by an
    // empty value. "default" and a blank model both leave out --model.
    Case const cases[] = {
        {"no server, default model", std::nullopt, {"ignored"}, "default",
         {"--strict-mcp-config", "--append-system-prompt-file", "/t/ask.txt"}},
        {"server with two tools, model trimmed", "/t/ask-mcp.json", {"mcp__orvo__a", "mcp__orvo__b"}, " opus ",
         {"--mcp-config", "/t/ask-mcp.json", "--allowedTools", "mcp__orvo__a,mcp__orvo__b", "--strict-mcp-config",
          "--append-system-prompt-file", "/t/ask.txt", "--model", "opus"}},
        {"server without tools, blank model", "/t/ask-mcp.json", {}, "  ",
         {"--mcp-config", "/t/ask-mcp.json", "--allowedTools", "", "--strict-mcp-config",
          "--append-system-prompt-file", "/t/ask.txt"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto want = head;
        want.insert(want.end(), c.rest.begin(), c.rest.end());
        EXPECT_EQ(chat::engine::ask_once_arguments(c.mcp_file, c.tools, "/t/ask.txt", c.model), want);
    }
}

// The fingerprint decides whether a running session still matches the settings. A setting that
// feeds the command line, the prompt or the server list has to change it; one that does not must
// leave it alone, or saving a theme would end sessions for nothing.
TEST(ChatFingerprint, OnlyTheSettingsASessionTookInChangeIt) {
    struct Case {
        char const* name;
        std::function<void(Settings&)> edit;
        bool changes;
    };
    Case const cases[] = {
        {"theme", [](Settings& s) { s.appearance.theme = Theme::Light; }, false},
        {"voice", [](Settings& s) { s.voice.enabled = !s.voice.enabled; }, false},
        {"notifications", [](Settings& s) { s.notifications.enabled = false; }, false},
        {"model", [](Settings& s) { s.claude.model = "opus"; }, true},
        {"owner's name", [](Settings& s) { s.profile.name = "Ada"; }, true},
        {"emoji", [](Settings& s) { s.personality.useEmoji = true; }, true},
        {"a permission", [](Settings& s) { s.permissions.shell = false; }, true},
        {"a server's enabled flag", [](Settings& s) { s.mcpServers[0].enabled = false; }, true},
        {"server order", [](Settings& s) { std::swap(s.mcpServers[0], s.mcpServers[1]); }, true},
    };
    Settings base;
    // Two servers are needed because the cases edit entry 0 and swap entries 0 and 1. The swap
    // counts as a change, since the list is compared in order.
    base.mcpServers = {server("a"), server("b")};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a fresh copy, so a change made by one cannot hide or cause a difference
        // in the next.
        auto after = base;
        c.edit(after);
        EXPECT_EQ(chat::engine::session_fingerprint(base) != chat::engine::session_fingerprint(after), c.changes);
    }
    // The five empty members between the transport and the flag are left out of the fingerprint
    // altogether rather than written as empty values.
    McpServerConfig bare{"id", "n", "stdio", {}, {}, {}, {}, {}, true};
    base.mcpServers = {bare};
    EXPECT_EQ(chat::engine::session_fingerprint(base)["mcpServers"][0],
              (Json{{"enabled", true}, {"id", "id"}, {"name", "n"}, {"transport", "stdio"}}));
}

// An image is inlined when it can be read and is no larger than the limit; otherwise its path is
// put into the text, so the model can still open it with Read. Files of other kinds go straight to
// that list.
TEST(ChatUserContent, ImagesUpToTheLimitAreInlinedAndEverythingElseListedByPath) {
    TempDir dir;
    // The stream is a temporary, destroyed at the end of its statement, so the bytes are flushed
    // to the file before the path is returned.
    auto file = [&](std::string name, std::size_t size) {
        std::ofstream(dir / name, std::ios::binary) << std::string(size, 'x');
        return (dir / name).string();
    };
    auto image = [](std::string path, std::uint64_t size) {
        return chat::store::Attachment{"a", "pic.png", std::move(path), "image/png", size, chat::store::AttachmentKind::Image};
    };
    // This is 5 * 1024 * 1024 bytes, and the limit itself still counts as allowed: the file of
    // exactly this size is inlined, the one a single byte longer is listed.
    auto const limit = 5'242'880u;
    auto exact = file("exact.png", limit), over = file("over.png", limit + 1);
    auto pdf = chat::store::Attachment{"b", "doc.pdf", "/att/b/doc.pdf", "application/pdf", 10, chat::store::AttachmentKind::Pdf};

    auto inlined = chat::engine::build_user_content("", {image(exact, limit)});
    ASSERT_EQ(inlined.size(), 2u);
    EXPECT_EQ(inlined[0]["type"], "image");
    EXPECT_EQ(inlined[0]["source"]["media_type"], "image/png");
    // Base64 writes four characters for every three bytes, rounded up. For 5,242,880 bytes that is
    // 1,747,627 groups, or 6,990,508 characters, so a shorter result would mean the image was
    // truncated.
    EXPECT_EQ(inlined[0]["source"]["data"].get<std::string>().size(), 4u * ((limit + 2) / 3));
    // An empty message still gets a text block, with a placeholder as its text, and it comes after
    // the image.
    EXPECT_EQ(inlined[1], (Json{{"text", "(no text)"}, {"type", "text"}}));

    LogCapture logs;
    auto listed = chat::engine::build_user_content(
        "Look", {image(over, limit + 1), image((dir / "missing.png").string(), 10), pdf});
    // Nothing was inlined, so the message and the list share one text block. The list keeps the
    // order of the attachments, whatever the reason each was not inlined.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["text"], "Look\n\nAttached files (use Read to open them):\n- " + over + "\n- " +
                                     (dir / "missing.png").string() + "\n- /att/b/doc.pdf");
    EXPECT_TRUE(logs.contains(log::Level::Warn, "could not read attachment"));
}

// The expected line shows how positions are written: a display at the origin gets none, one
// shifted sideways only "x=2560", and one with a y offset both values, even when x is 0.
TEST(ChatSystemPrompt, PairedPcsAreListedWithTheirStateSystemAndDisplays) {
    session::PromptFacts facts{{"Tuesday 3 March 2026, 14:05", "UTC+01:00", "2026-03-03T14:05:00+01:00"}, {}, {}};
    Settings s;
    s.permissions.screen = true;
    // Without paired PCs the section is left out entirely, even though screenshots are allowed.
    EXPECT_THAT(session::build_system_prompt(s, std::nullopt, std::nullopt, facts), Not(HasSubstr("Other PCs")));
    // The second PC sets nothing but its id and name, which makes it offline with no system and no
    // displays; the prompt then has to say that the displays are not known instead of listing
    // none.
    facts.paired = {{.id = "office-pc-1",
                     .name = "Office PC",
                     .online = true,
                     .monitors = {{0, "", 0, 0, 2560, 1440, 1.0f, true},
                                  {1, "", 2560, 0, 1920, 1080, 1.0f, false},
                                  {2, "", 0, 1440, 1280, 1024, 1.0f, false}},
                     .os = "Windows 11"},
                    {.id = "laptop-0001", .name = "Laptop"}};
    EXPECT_THAT(session::build_system_prompt(s, std::nullopt, std::nullopt, facts),
                HasSubstr("- Other PCs you can control over the home network (pass the name as `device` to any "
                          "computer tool): Other PCs you can operate (pass the PC's name as `device`; leave it out to "
                          "act on this PC):\n- Office PC (online, Windows 11): monitor 0 2560\u00d71440 primary, "
                          "monitor 1 1920\u00d71080 at x=2560, monitor 2 1280\u00d71024 at x=0,y=1440\n- Laptop "
                          "(offline): displays not known yet\n"));
}

// One Settings object is changed step by step and the prompt rebuilt after each step, so every
// block of checks depends on the edits above it.
TEST(ChatSystemPrompt, TheTextFollowsTheSettingsAndTheProject) {
    // The time and the monitors are handed in as facts rather than read from the machine, which
    // lets the test expect exact text.
    session::PromptFacts facts{{"Tuesday 3 March 2026, 14:05", "UTC+01:00", "2026-03-03T14:05:00+01:00"},
                               {{0, "A", 0, 0, 2560, 1440, 1.0f, true}, {1, "B", 2560, 0, 1920, 1080, 1.0f, false}}};
    Settings s;
    auto text = session::build_system_prompt(s, std::nullopt, std::nullopt, facts);
    EXPECT_THAT(text, ::testing::StartsWith("You are Orvo (Tarsel Labs), the owner's personal AI desktop assistant "
                                            "running on their Linux PC."));
    EXPECT_THAT(text, HasSubstr("built-in tools (Read, Write, Edit, Bash, web, \u2026)"));
    EXPECT_THAT(text, Not(HasSubstr("Windows")));
    EXPECT_THAT(text, Not(HasSubstr("PowerShell")));
    EXPECT_THAT(text, HasSubstr("Owner: the owner.\nCurrent local time: Tuesday 3 March 2026, 14:05 (UTC+01:00).\n"));
    EXPECT_THAT(text, Not(HasSubstr("## Operating the computer")));

    s.permissions = all_off();
    text = session::build_system_prompt(s, std::nullopt, std::nullopt, facts);
    // With nothing enabled the sentence is dropped, not written with an empty list.
    EXPECT_THAT(text, Not(HasSubstr("Currently enabled")));
    EXPECT_THAT(text, HasSubstr("Permissions if needed): read files, create and edit files, run shell / Bash "
                                "commands, search and read the web, open apps, files and websites, take screenshots "
                                "to see the screen, control the mouse and keyboard, read secrets from the Vault "
                                "(per-entry rules apply), read recent email.\n"));

    // One permission back on is enough to bring back the enabled list and the monitors. Blank
    // custom instructions fall back to the friendly personality, and the owner's name is trimmed.
    s.permissions.screen = true;
    s.personality.preset = PersonalityPreset::Custom;
    s.personality.customInstructions = "  ";
    s.profile.name = " Ada ";
    text = session::build_system_prompt(s, std::nullopt, std::nullopt, facts);
    EXPECT_THAT(text, HasSubstr("Owner: Ada.\n"));
    EXPECT_THAT(text, HasSubstr("Currently enabled: take screenshots to see the screen.\n"));
    EXPECT_THAT(text, HasSubstr("\nPersonality: friendly and helpful.\n"));
    EXPECT_THAT(text, HasSubstr("- This PC's monitors: #0 2560\u00d71440 primary, #1 1920\u00d71080. Screenshot"));

    projects::Project p;
    p.name = "House";
    p.description = "  Renovation ";
    // Task 0 is the one whose flag is set, and it is left out of the open tasks. Of the remaining
    // 24 the prompt takes the first twenty, Task 1 to Task 20, so Task 21 must not appear. Only
    // Task 1 has a due date.
    for (int i = 0; i < 25; ++i)
        p.tasks.push_back(projects::ProjectTask{std::to_string(i), "Task " + std::to_string(i), i == 0, "high",
                                                i == 1 ? std::optional<std::string>("2026-04-01") : std::nullopt, "", {}});
    // One character over the excerpt's length: 4000 are kept and an ellipsis marks the cut.
    p.notes = std::string(4001, 'n');
    text = session::build_system_prompt(s, p, std::string("  Be brief.  "), facts);
    EXPECT_THAT(text, HasSubstr("\n## Project context\nThis conversation is about the project \u201cHouse\u201d.\n"
                                "Description: Renovation\nOpen tasks:\n- [high] Task 1 (due 2026-04-01)\n"));
    EXPECT_THAT(text, HasSubstr("- [high] Task 20\n"));
    EXPECT_THAT(text, Not(HasSubstr("Task 21")));
    EXPECT_THAT(text, Not(HasSubstr("Task 0\n")));
    EXPECT_THAT(text, HasSubstr("Notes excerpt:\n" + std::string(4000, 'n') + "\u2026\n"));
    // The instructions for this request are trimmed and come last, after the project.
    EXPECT_THAT(text, ::testing::EndsWith("\n## For this request\nBe brief.\n"));
}

}  // namespace
}  // namespace orvo::test
