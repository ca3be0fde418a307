// The application index over a tree of desktop entries, the name matcher, the launcher and the safe opener,
// against a recording opener.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/runtime.h"
#include "fakes/recording.h"
#include "support/temp_dir.h"
#include "system/apps/index.h"
#include "system/apps/open.h"

namespace orvo::system::apps {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders, so a test can name a nested path directly. The stream is a temporary
// that closes at the end of its statement, so the content is on file before the mode changes or
// the index reads it.
void write(fs::path const& p, std::string const& text, bool executable = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    if (executable)
        ::chmod(p.c_str(), 0755);
}

// `extra` lands inside the main group, ahead of the action group. That second group has a `Name`
// of its own, so a parser that read on past the first group would list "Not this one" and fail the
// name comparisons.
std::string entry(std::string const& name, std::string const& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/bin/true\n" + extra +
           "\n[Desktop Action new]\nName=Not this one\n";
}

// XDG_DATA_HOME and XDG_DATA_DIRS pointed at a tree of the test's own, restored afterwards.
class AppTree : public ::testing::Test {
protected:
    AppTree() {
        // A variable that was not set is kept as `nullopt`, which lets the destructor tell it from
        // one set to an empty string and unset it again.
        for (char const* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "HOME"})
            if (char const* v = std::getenv(name)) saved_.emplace_back(name, v);
            else saved_.emplace_back(name, std::nullopt);
        ::setenv("XDG_DATA_HOME", (dir_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", ((dir_ / "system").string() + ":relative/ignored").c_str(), 1);
        ::setenv("HOME", (dir_ / "profile").c_str(), 1);
        // The folder has to exist: a later test asks for "~" and expects to be told that it is a
        // folder.
        fs::create_directories(dir_ / "profile");
        // Comes after the variables are changed, and again after they are restored, so that no
        // scan kept from one tree answers for another.
        forget_cached_scan();
        // Puts the recording opener in the place of the platform's, so opening something adds a
        // line to `opener_->all()` that the tests compare.
        app_.state().manage<platform::Opener>(opener_);
    }
    ~AppTree() override {
        for (auto const& [name, value] : saved_)
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        forget_cached_scan();
    }
    // `user` and `shared` name files under the `applications` folder of the two trees that the
    // constructor put into XDG_DATA_HOME and XDG_DATA_DIRS.
    fs::path user(std::string const& file) const { return dir_ / "home/applications" / file; }
    fs::path shared(std::string const& file) const { return dir_ / "system/applications" / file; }

    // Declaration order matters: `app_` is built from `runtime_`, and members are destroyed in
    // reverse, so the folder is removed after the app and the runtime are gone.
    test::TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    Runtime runtime_{Runtime::Options{1, 1}};
    App app_{runtime_, {}};
    std::shared_ptr<test::RecordingOpener> opener_ = std::make_shared<test::RecordingOpener>();
};

std::vector<std::string> names_of(std::vector<AppEntry> const& entries) {
    std::vector<std::string> names;
    for (auto const& e : entries)
        names.push_back(e.name);
    return names;
}

// Eleven files go in and three names come out. Each of the others is left out for a reason of its
// own: a repeated id, a hiding key, another type, an excluded name or a different file extension.
TEST_F(AppTree, IndexesVisibleApplicationsTheOwnersFirst) {
    write(user("notes.desktop"), entry("Notes"));
    write(shared("notes.desktop"), entry("notes"));
    write(shared("hidden.desktop"), entry("Secret", "NoDisplay=true"));
    write(shared("gone.desktop"), entry("Gone", "Hidden=true"));
    write(shared("link.desktop"), "[Desktop Entry]\nType=Link\nName=A link\nURL=https://example.com\n");
    // The name holds "read me" across its word gap (B-read Me-rchant), and is expected to be left
    // out just as a readme would be.
    write(shared("bread.desktop"), entry("Bread Merchant"));
    write(shared("uninstall.desktop"), entry("Uninstall Foo"));
    write(shared("foo-help.desktop"), entry("Foo Help"));
    // Stays listed although it begins with "help": "Foo Help" above goes because the word stands
    // alone there.
    write(shared("helpdesk.desktop"), entry("Helpdesk"));
    // Lies two folders deep, so the walk has to recurse; its accented name also shows the folding,
    // as the key is expected to be "kalkulacka".
    write(shared("kde/deep/calc.desktop"), entry("Kalkulačka"));
    write(shared("readme.txt"), "not an entry");

    auto index = build_index();
    EXPECT_EQ(names_of(index), (std::vector<std::string>{"Notes", "Helpdesk", "Kalkulačka"}))
        << "user entry first, then the shared folder in walk order";
    // An ASSERT rather than an EXPECT, because the lines below read index 2 and must not run on a
    // shorter list.
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index[0].path, user("notes.desktop").string());
    EXPECT_EQ(index[2].key, "kalkulacka");
    EXPECT_EQ(index[2].aliases, (std::vector<std::string>{"calc", "calculator"}));
    // The other alias rows name nothing installed: they add no Windows programs.
    for (auto const& e : index)
        EXPECT_FALSE(e.path.ends_with(".exe")) << e.path;

    // The folded name "kalkulacka" does not contain "calc", so the hit comes from the alias
    // spelled that way. Its 995 lies just under the 1000 that an exact name scores in the table of
    // `AppMatch`.
    auto matches = match_apps(index, "calc");
    ASSERT_FALSE(matches.empty());
    EXPECT_EQ(matches[0].entry->name, "Kalkulačka");
    EXPECT_EQ(matches[0].score, 995u);
}

// The displayed name is just "Files", which does not contain "file explorer"; the query can reach
// the entry only through the aliases that go with this desktop file.
TEST_F(AppTree, TheFileManagerAnswersToTheNamesOfTheExplorer) {
    write(shared("org.gnome.Nautilus.desktop"), entry("Files"));
    auto index = build_index();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].aliases, (std::vector<std::string>{"pruzkumnik", "pruzkumnik souboru", "explorer", "soubory", "file explorer"}));
    auto matches = match_apps(index, "file explorer");
    ASSERT_FALSE(matches.empty());
    EXPECT_EQ(matches[0].entry->name, "Files");
}

// An entry of the owner's folder stands for the system entry of the same desktop-file id, whatever its name:
// hidden or turned into another type, the system one is gone; renamed, only the new name is listed.
TEST_F(AppTree, TheOwnersEntryReplacesTheSystemOneOfItsId) {
    write(user("editor.desktop"), entry("Editor", "Hidden=true"));
    write(shared("editor.desktop"), entry("Editor"));
    // A folder separator counts as a dash in the id, so this flat file has the same id as
    // `kde/viewer.desktop` and takes its place.
    write(user("kde-viewer.desktop"), entry("Viewer", "NoDisplay=true"));
    write(shared("kde/viewer.desktop"), entry("Viewer"));
    write(user("player.desktop"), "[Desktop Entry]\nType=Link\nName=Player\nURL=https://example.com\n");
    write(shared("player.desktop"), entry("Player"));
    write(user("term.desktop"), entry("My Terminal"));
    write(shared("term.desktop"), entry("Terminal"));
    // The control case: with no entry of the owner's for its id, the system one stays, listed
    // after those of the owner's folder.
    write(shared("paint.desktop"), entry("Paint"));

    auto index = build_index();
    EXPECT_EQ(names_of(index), (std::vector<std::string>{"My Terminal", "Paint"}));
}

TEST_F(AppTree, ExcludedNamesAndTokens) {
    struct Case {
        char const* name;
        bool excluded;
    };
    // "Helpdesk" and "Manually" guard against excluding a name by the start of a word, while
    // "Nápověda" checks that accented names are caught too.
    Case const cases[] = {{"Uninstall Foo", true}, {"Foo Readme", true}, {"Foo Help", true}, {"Bread Merchant", true},
                          {"Helpdesk", false},     {"FAQ viewer", true}, {"Nápověda", true},  {"Manually", false}};
    for (auto const& c : cases)
        EXPECT_EQ(is_excluded_name(c.name), c.excluded) << c.name;
    // Space and hyphen both split, and the case of the letters is kept; folding is a separate
    // step.
    EXPECT_EQ(tokenize("Visual Studio-Code 2"), (std::vector<std::string_view>{"Visual", "Studio", "Code", "2"}));
}

TEST(AppMatch, ScoresNamesAsTheOwnerTypesThem) {
    struct Case {
        char const* name;
        char const* query;
        std::uint32_t score;
    };
    // A name that starts with the query scores 900 less the characters left over: "notepad" has 7
    // and "note" 4, so 900 - 3 = 897, and "codec tweak" gets 900 - 7 = 893. A later word scores
    // lower (680) and initials lower still (320). Initials mixed with a whole word, as in "vs
    // code", score 0.
    Case const cases[] = {
        {"codec tweak", "code", 893},    {"visual studio code", "code", 680}, {"notes", "note", 899},
        {"notepad", "note", 897},        {"visual studio code", "vsc", 320},  {"visual studio code", "vs code", 0},
        {"calculator", "calc", 894},     {"firefox", "firefox", 1000},        {"", "x", 0},
    };
    for (auto const& c : cases) {
        // `q` is a named variable because the tokens are string views and need the folded text
        // alive while the score is worked out.
        auto q = fold_text(c.query);
        EXPECT_EQ(score_name(c.name, q, tokenize(q)), c.score) << c.name << " / " << c.query;
    }
    std::vector<AppEntry> index = {{"Visual Studio Code", "/a", "visual studio code", {}},
                                   {"Codec Tweak", "/b", "codec tweak", {}},
                                   {"Zeta", "/z", "zeta", {}}};
    // The spaces round the query are ignored. "Codec Tweak" comes first with 893 against 680,
    // although it is second in the index, and "Zeta" does not match, so two entries remain.
    auto matches = match_apps(index, "  code ");
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].entry->name, "Codec Tweak");
    // Equal scores: the shorter key, then the smaller one.
    std::vector<AppEntry> ties = {{"Abd", "/1", "abd", {}}, {"Abc", "/2", "abc", {}}, {"Abcd", "/3", "abcd", {}}};
    // "abd" and "abc" both score 899, so the smaller key wins even though it is listed second;
    // "abcd" has one more character left over.
    auto tied = match_apps(ties, "ab");
    EXPECT_EQ(tied[0].entry->key, "abc");
    EXPECT_EQ(tied[1].entry->key, "abd");
}

TEST_F(AppTree, OpensAppsByNameEntryOrProgramAndRefusesTheRest) {
    write(shared("codec.desktop"), entry("Codec Tweak"));
    write(shared("code.desktop"), entry("Visual Studio Code"));
    write(dir_ / "bin/tool", "#!/bin/sh\n", true);
    write(dir_ / "doc.txt", "text");
    fs::create_directories(dir_ / "folder");

    // Quotes and the spaces inside them are stripped before matching. Both entries match "code",
    // and the prefix match on "Codec Tweak" wins as it does in `AppMatch`.
    auto launched = open_app(app_, "\"  code \"");
    ASSERT_TRUE(launched) << launched.error().text();
    EXPECT_EQ(*launched, "Codec Tweak");
    ASSERT_TRUE(open_app(app_, (dir_ / "bin/tool").string()));
    ASSERT_TRUE(open_app(app_, shared("code.desktop").string()));
    // The record builds up over the three calls, so this checks their order as well: a match by
    // name and a desktop file are launched, while a plain executable is run.
    EXPECT_EQ(opener_->all(), (std::vector<std::string>{"launch " + shared("codec.desktop").string(),
                                                         "run " + (dir_ / "bin/tool").string(),
                                                         "launch " + shared("code.desktop").string()}));

    // The texts tell the assistant what to do instead, in the words of this desktop.
    auto doc = (dir_ / "doc.txt").string();
    auto folder = (dir_ / "folder").string();
    auto share = [](std::string const& path) {
        return "\"" + path + "\" is on a network share. For safety Orvo only opens local files and folders \u2014 copy "
               "it here, or open the share in your file manager yourself.";
    };
    struct Case {
        std::string request;
        char const* code;
        std::string text;
    };
    // The texts quote the request as it was typed: "~" stays "~" although it is recognised as the
    // profile folder. Documents and folders are refused here but accepted by `open_target`, which
    // the next test covers.
    Case const refused[] = {
        {" \"\" ", "invalid_input", "Tell me which app to open."},
        {" ", "invalid_input", "Tell me which app to open."},
        {doc, "not_an_app",
         "\"" + doc + "\" is a file, not an app. Ask me to open it instead and it will open in its default app."},
        {folder, "not_an_app", "\"" + folder + "\" is a folder, not an app. Ask me to open it instead."},
        {"~", "not_an_app", "\"~\" is a folder, not an app. Ask me to open it instead."},
        {"no such app at all", "app_not_found",
         "I couldn't find an app called \"no such app at all\" in the application menu."},
        {"\\\\server\\share\\tool", "target_not_allowed", share("\\\\server\\share\\tool")},
        {"//server/share", "target_not_allowed", share("//server/share")},
    };
    for (auto const& c : refused) {
        auto r = open_app(app_, c.request);
        ASSERT_FALSE(r) << c.request;
        EXPECT_EQ(r.error().code(), c.code) << c.request;
        EXPECT_EQ(r.error().text(), c.text) << c.request;
    }
}

TEST_F(AppTree, OpensOnlyLinksDocumentsAndFolders) {
    write(dir_ / "notes.txt", "hello");
    write(dir_ / "run.sh", "echo hi\n");
    // The literal is split because E is a hex digit: written in one piece, the escape would go on
    // into "ELF".
    write(dir_ / "program", "\x7f" "ELF\x02\x01", true);
    // Neither an extension nor the executable bit marks this file, so its `#!` line alone has to
    // give it away. `tool-noext` below is the reverse: plain data with only the mode bit set.
    write(dir_ / "script", "#!/bin/sh\necho hi\n");
    write(dir_ / "tool-noext", "data", true);
    write(dir_ / "entry.desktop", entry("Entry"));
    // Windows drops trailing dots and spaces from a file name, so this one must be judged as
    // `setup.exe`.
    write(dir_ / "setup.exe . .", "MZ");
    fs::create_directories(dir_ / "folder");
    // Both links carry harmless names; the refusal expected below has to come from what they point
    // to.
    fs::create_symlink(dir_ / "program", dir_ / "harmless.txt");
    fs::create_symlink(dir_ / "entry.desktop", dir_ / "picture.png");

    struct Case {
        std::string target;
        char const* code;  // "" when it opens
        std::string opened;
    };
    std::string const home_file = "~/x.txt";
    write(dir_ / "profile/x.txt", "x");
    Case const cases[] = {
        {"HTTPS://Example.com/Path", "", "HTTPS://Example.com/Path"},
        {"mailto:someone@example.com?subject=two words", "", "mailto:someone@example.com?subject=two words"},
        {"example.com/page", "", "https://example.com/page"},
        {(dir_ / "notes.txt").string(), "", "file://" + (dir_ / "notes.txt").string()},
        {(dir_ / "folder").string(), "", (dir_ / "folder").string()},
        {home_file, "", "file://" + (dir_ / "profile/x.txt").string()},
        {"https://exa mple.com", "invalid_input", ""},
        {"https://user@", "invalid_input", ""},
        {"ms-settings:display", "launch_failed", ""},
        {"ftp://host/file", "target_not_allowed", ""},
        {"javascript:void(0)", "target_not_allowed", ""},
        {"notes.md", "target_not_found", ""},
        {"C:\\nothing\\here.txt", "target_not_found", ""},
        {(dir_ / "run.sh").string(), "target_not_allowed", ""},
        {(dir_ / "program").string(), "target_not_allowed", ""},
        {(dir_ / "script").string(), "target_not_allowed", ""},
        {(dir_ / "tool-noext").string(), "target_not_allowed", ""},
        {(dir_ / "entry.desktop").string(), "target_not_allowed", ""},
        {(dir_ / "setup.exe . .").string(), "target_not_allowed", ""},
        {(dir_ / "harmless.txt").string(), "target_not_allowed", ""},
        {(dir_ / "picture.png").string(), "target_not_allowed", ""},
        {"\\\\?\\UNC\\server\\share", "target_not_allowed", ""},
        {"  \"\"  ", "invalid_input", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target);
        // Without this, the record of an earlier row that opened would make the emptiness check of
        // a refused row fail.
        opener_->opened.clear();
        auto r = open_target(app_, c.target);
        if (*c.code == 0) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(opener_->all(), std::vector<std::string>{c.opened});
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code(), c.code) << r.error().text();
            EXPECT_TRUE(opener_->all().empty()) << "nothing refused reaches the desktop";
        }
    }
    EXPECT_EQ(open_target(app_, (dir_ / "run.sh").string()).error().text(),
              "\"" + (dir_ / "run.sh").string() +
                  "\" is a program or script, so Orvo won't run it from a link. Open apps by name instead.");
}

TEST(AppPaths, ExpandsReferencesAndKnowsNetworkForms) {
    ::setenv("ORVO_TEST_DIR", "/srv/data", 1);
    EXPECT_EQ(expand_path("%ORVO_TEST_DIR%/a"), fs::path("/srv/data/a"));
    // A reference to a variable that is not set stays in the path as written instead of becoming
    // empty, which would have turned this into "/a".
    EXPECT_EQ(expand_path("%ORVO_NOT_SET_ANYWHERE%/a"), fs::path("%ORVO_NOT_SET_ANYWHERE%/a"));
    // The variable is set at this point, yet with a double percent sign in front the whole text is
    // expected back unchanged.
    EXPECT_EQ(expand_path("%%/%ORVO_TEST_DIR%"), fs::path("%%/%ORVO_TEST_DIR%"));
    ::unsetenv("ORVO_TEST_DIR");
    struct Case {
        char const* path;
        bool network;
    };
    // The `\\?\` prefix alone does not decide: followed by `UNC\` it names a share, followed by a
    // drive letter a local folder. Surrounding quotes do not hide a share, and an empty path is
    // not one.
    Case const cases[] = {{"\\\\server\\share\\file.txt", true}, {"//server/share", true},
                          {"\"\\\\?\\UNC\\server\\share\"", true}, {"\\\\?\\C:\\folder", false},
                          {"/home/owner/file", false},            {"", false}};
    for (auto const& c : cases)
        EXPECT_EQ(is_unc_path(c.path), c.network) << c.path;
    EXPECT_TRUE(looks_like_domain("example.com"));
    // A dot is not enough for a domain: a known file ending, a numeric last part and a last part
    // of one letter are each turned down.
    EXPECT_FALSE(looks_like_domain("notes.txt"));
    EXPECT_FALSE(looks_like_domain("host.1"));
    EXPECT_FALSE(looks_like_domain("host.a"));
}

}  // namespace
}  // namespace orvo::system::apps
