// The opening tools: links, applications and their list, local paths and videos, against a recording opener.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.h"
#include "system/apps/index.h"
#include "mcp/tools/opening_tools.h"
#include "tool_fixture.h"

namespace orvo::mcp::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Fixture that points the application menu at a temporary directory. Entries the tests write under
// home/applications are the ones the tools find, because XDG_DATA_DIRS names a directory that is
// never created here. This is what makes exact totals such as 250 possible on a machine with its
// own programs installed.
class OpeningTools : public ToolTest {
protected:
    OpeningTools() {
        ::setenv("XDG_DATA_HOME", (dir_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir_ / "none").c_str(), 1);
        // A scan cached by an earlier test in the same process would hide the entries this test is
        // about to write.
        system::apps::forget_cached_scan();
    }
    // The body runs before dir_ is destroyed, so neither the variables nor the cached scan refer
    // to the directory once it goes.
    ~OpeningTools() override {
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_DATA_DIRS");
        system::apps::forget_cached_scan();
    }
    std::vector<std::string> opened() { return t_.opener().all(); }
    orvo::test::TempDir dir_;
};

TEST_F(OpeningTools, OpenUrlTakesWebAndMailLinksOnly) {
    // The scheme is matched without case, yet the link is opened and reported exactly as it was
    // written.
    EXPECT_EQ(ok("open_url", {{"url", "MAILTO:someone@example.com"}}),
              (json{{"ok", true}, {"opened", "MAILTO:someone@example.com"}}));
    EXPECT_EQ(ok("open_url", {{"url", " https://example.com/a "}})["opened"], "https://example.com/a");
    EXPECT_EQ(opened(), (std::vector<std::string>{"MAILTO:someone@example.com", "https://example.com/a"}));
    // The last address has an accepted scheme but nothing after it, and gets the same refusal as a
    // foreign scheme.
    for (char const* url : {"ftp://host/file", "javascript:void(0)", "https://"})
        EXPECT_EQ(refused("open_url", {{"url", url}}), "Only http(s) and mailto: links can be opened.") << url;
    // Blanks are trimmed first, so this counts as no argument at all and gets a different message.
    EXPECT_EQ(refused("open_url", {{"url", "  "}}), "Missing required argument \u201Curl\u201D.");
}

TEST_F(OpeningTools, ListAppsCountsAllAndNamesSixty) {
    for (int i = 0; i < 250; ++i) {
        auto file = dir_ / "home/applications" / fmt::format("app{:03}.desktop", i);
        fs::create_directories(file.parent_path());
        std::ofstream(file) << fmt::format("[Desktop Entry]\nType=Application\nName=Tool {:03}\nExec=/bin/true\n", i);
    }
    auto all = ok("list_apps");
    EXPECT_EQ(all["total"], 250);
    ASSERT_EQ(all["apps"].size(), 60u);
    EXPECT_EQ(all["apps"][0], (json{{"name", "Tool 000"}})) << "names only, in folded-name order";
    // Word beginnings rank first, so Tool 240 leads although Tool 024 would come earlier by name.
    auto some = ok("list_apps", {{"query", "tool 24"}});
    EXPECT_EQ(some["total"], 13);  // Tool 240 … 249 by word beginnings, then 024, 124 and 224 holding both words
    EXPECT_EQ(some["apps"][0], (json{{"name", "Tool 240"}}));
    EXPECT_EQ(ok("list_apps", {{"query", "nothing like it"}}), (json{{"total", 0}, {"apps", json::array()}}));
    // Neither entry has a name to show: 1 is not an object and the other is empty. Both are still
    // counted and get a null name.
    EXPECT_EQ(tools::app_names_answer(json{{"apps", {1, json::object()}}}),
              (json{{"total", 2}, {"apps", {{{"name", nullptr}}, {{"name", nullptr}}}}}));
}

TEST_F(OpeningTools, OpenAppStartsTheBestMatch) {
    auto file = dir_ / "home/applications/codec.desktop";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=Codec Tweak\nExec=/bin/true\n";
    // The words asked for only begin the app's name. The answer names the app that was started,
    // not the request.
    EXPECT_EQ(ok("open_app", {{"name", "code"}}), (json{{"ok", true}, {"opened", "Codec Tweak"}}));
    EXPECT_EQ(opened(), std::vector<std::string>{"launch " + file.string()});
    EXPECT_EQ(refused("open_app", {{"name", "zz nothing qq"}}),
              "I couldn't find an app called \"zz nothing qq\" in the application menu.");
}

TEST_F(OpeningTools, OpenPathOpensLocalDocumentsAndFolders) {
    std::ofstream(dir_ / "notes.txt") << "x";
    std::ofstream(dir_ / "run.sh") << "echo\n";
    std::string const share = "Network paths (\\\\server\\share\\\u2026) can't be opened by Orvo \u2014 only local files and folders.";
    // Backslashes, forward slashes and a quoted device form all get the network refusal, which
    // therefore comes before the checks for an absolute and existing path.
    for (char const* path : {"\\\\server\\share\\file.txt", "//server/share", "\"\\\\?\\UNC\\server\\share\""})
        EXPECT_EQ(refused("open_path", {{"path", path}}), share) << path;
    EXPECT_EQ(refused("open_path", {{"path", "notes.txt"}}), "Give an absolute path.");
    auto missing = (dir_ / "missing.txt").string();
    EXPECT_EQ(refused("open_path", {{"path", missing}}), "\u201C" + missing + "\u201D does not exist.");
    // The file was written without an execute bit, so the refusal does not depend on its mode.
    auto script = (dir_ / "run.sh").string();
    EXPECT_EQ(refused("open_path", {{"path", script}}),
              "\"" + script + "\" is a program or script, so Orvo won't run it from a link. Open apps by name instead.");
    auto notes = (dir_ / "notes.txt").string();
    EXPECT_EQ(ok("open_path", {{"path", notes}}), (json{{"ok", true}, {"opened", notes}}));
    // The whole record holds one entry, which shows that the refused calls above opened nothing.
    EXPECT_EQ(opened(), std::vector<std::string>{"file://" + notes});
}

TEST_F(OpeningTools, PlayYoutubeOpensTheVideoOrASearch) {
    EXPECT_EQ(refused("play_youtube"), "Give either a YouTube url or a search query.");
    EXPECT_EQ(refused("play_youtube", {{"url", "https://vimeo.com/1"}}),
              "\u201Chttps://vimeo.com/1\u201D is not a YouTube URL \u2014 pass a query instead.");
    // With a query to fall back on, the foreign url is passed over instead of refused. Blanks
    // become plus signs and the ampersand becomes %26, so it stays part of the search words.
    auto search = ok("play_youtube", {{"url", "https://vimeo.com/1"}, {"query", "lo fi & rain"}});
    EXPECT_EQ(search, (json{{"ok", true},
                            {"opened", "https://www.youtube.com/results?search_query=lo+fi+%26+rain"},
                            {"resolved", "search page"}}));
    auto video = ok("play_youtube", {{"url", "https://youtu.be/abc"}, {"query", "ignored"}});
    EXPECT_EQ(video["resolved"], "url");
    EXPECT_EQ(video["opened"], "https://youtu.be/abc");
}

}  // namespace
}  // namespace orvo::mcp::test
