// The GIO opener against a handler of the test's own: a text file opens in the desktop's default
// application for its type, a desktop entry starts its program, and a program file runs, none through a shell.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/opener.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace orvo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the handler wrote once it has written something; empty if it never did.
std::string wait_for_file(fs::path const& file) {
    std::string text;
    test::eventually([&] {
        std::ifstream in(file);
        std::stringstream read;
        read << in.rdbuf();
        text = read.str();
        return !text.empty();
    }, 10s);
    return text;
}

TEST(GioOpener, RunsTheDesktopsHandlersAndPrograms) {
    test::TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    // The handler notes what it was given; it is a program of its own, so no shell parses anything.
    auto handler = dir / "handler";
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir / "opened").string() << ".$$\"\nmv \""
                           << (dir / "opened").string() << ".$$\" \"" << (dir / "opened").string() << "\"\n";
    ::chmod(handler.c_str(), 0755);
    fs::create_directories(dir / "data/applications");
    std::ofstream(dir / "data/applications/orvo-test-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Orvo test handler\nExec=" << handler.string()
        << " %u\nMimeType=text/plain;x-scheme-handler/orvo-test;\nNoDisplay=true\n";
    fs::create_directories(dir / "config");
    std::ofstream(dir / "config/mimeapps.list")
        << "[Default Applications]\ntext/plain=orvo-test-handler.desktop\nx-scheme-handler/orvo-test=orvo-test-handler.desktop\n";
    std::ofstream(dir / "notes.txt") << "hello";

    GioOpener opener;
    auto uri = "file://" + (dir / "notes.txt").string();
    auto opened = opener.open_uri(uri);
    ASSERT_TRUE(opened) << opened.error().text();
    auto got = wait_for_file(dir / "opened");
    EXPECT_TRUE(got == uri + "\n" || got == (dir / "notes.txt").string() + "\n") << got;

    fs::remove(dir / "opened");
    ASSERT_TRUE(opener.launch_entry(dir / "data/applications/orvo-test-handler.desktop"));
    EXPECT_EQ(wait_for_file(dir / "opened"), "\n") << "started with no file";

    fs::remove(dir / "opened");
    ASSERT_TRUE(opener.run_program(handler));
    EXPECT_EQ(wait_for_file(dir / "opened"), "\n");

    EXPECT_FALSE(opener.launch_entry(dir / "missing.desktop"));
    EXPECT_FALSE(opener.run_program(dir / "missing-program"));
    for (char const* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        ::unsetenv(name);
}

// The switches Orvo sets for its own display and web views stay out of the programs the owner starts through it.
TEST(GioOpener, StartsProgramsWithoutOrvosOwnSwitches) {
    test::TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::unsetenv("GDK_GL");
    set_own_switches();
    ASSERT_TRUE(is_own_switch("GDK_GL"));
    auto noted = dir / "env";
    auto handler = dir / "handler";
    std::ofstream(handler) << "#!/bin/sh\nenv > \"" << noted.string() << ".$$\"\nmv \"" << noted.string() << ".$$\" \""
                           << noted.string() << "\"\n";
    ::chmod(handler.c_str(), 0755);
    fs::create_directories(dir / "data/applications");
    std::ofstream(dir / "data/applications/orvo-env-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Orvo env handler\nExec=" << handler.string() << "\nNoDisplay=true\n";

    GioOpener opener;
    ASSERT_TRUE(opener.launch_entry(dir / "data/applications/orvo-env-handler.desktop"));
    auto from_entry = wait_for_file(noted);
    EXPECT_NE(from_entry.find("XDG_DATA_HOME="), std::string::npos) << from_entry;
    EXPECT_EQ(from_entry.find("GDK_GL="), std::string::npos) << from_entry;
    fs::remove(noted);
    ASSERT_TRUE(opener.run_program(handler));
    auto from_program = wait_for_file(noted);
    EXPECT_NE(from_program.find("XDG_DATA_HOME="), std::string::npos) << from_program;
    EXPECT_EQ(from_program.find("GDK_GL="), std::string::npos) << from_program;
    for (char const* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        ::unsetenv(name);
}

// Orvo runs with a private mask; what it opens for the owner (a file's handler, a link's, an application, a program)
// saves files as the owner's own mask says.
TEST(GioOpener, ProgramsOpenedForTheOwnerGetTheirFileModeMask) {
    test::TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    auto noted = dir / "mask";
    auto handler = dir / "handler";
    std::ofstream(handler) << "#!/bin/sh\numask > \"" << noted.string() << ".$$\"\nmv \"" << noted.string() << ".$$\" \""
                           << noted.string() << "\"\n";
    ::chmod(handler.c_str(), 0755);
    fs::create_directories(dir / "data/applications");
    auto entry = dir / "data/applications/orvo-mask-handler.desktop";
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Orvo mask handler\nExec=" << handler.string()
                         << " %u\nMimeType=text/x-orvo-mask;x-scheme-handler/orvo-mask;\nNoDisplay=true\n";
    fs::create_directories(dir / "config");
    std::ofstream(dir / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/orvo-mask=orvo-mask-handler.desktop\n";

    auto own = ::umask(0077);
    keep_owner_file_mask(0022);
    GioOpener opener;
    struct Case {
        char const* name;
        std::function<Result<void>()> open;
    };
    Case const cases[] = {
        {"a link", [&] { return opener.open_uri("orvo-mask://here"); }},
        {"an application", [&] { return opener.launch_entry(entry); }},
        {"a program", [&] { return opener.run_program(handler); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(noted);
        auto opened = c.open();
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_EQ(wait_for_file(noted), "0022\n");
    }
    // Orvo's own mask is untouched by them.
    EXPECT_EQ(::umask(0077), 0077u);
    clear_owner_file_mask();
    fs::remove(noted);
    ASSERT_TRUE(opener.launch_entry(entry));
    EXPECT_EQ(wait_for_file(noted), "0077\n") << "without a kept mask the programs keep Orvo's";
    ::umask(own);
    for (char const* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        ::unsetenv(name);
}

}  // namespace
}  // namespace orvo::platform
