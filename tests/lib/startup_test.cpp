#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fakes/shell_fakes.h"
#include "core/exit_steps.h"
#include "lib/setup.h"
#include "lib/shutdown.h"
#include "storage/paths.h"
#include "storage/write_atomic.h"
#include "support/harness.h"
#include "support/log_capture.h"
#include "support/processes.h"

namespace orvo {
namespace {

// Start-up lifts the soft limit on open files to the hard one, so a flood of connections cannot exhaust
// the descriptors at the usual soft limit of 1,024.
TEST(StartUp, RaisesTheOpenFileLimitToTheHardLimit) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max <= 256)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    rlimit lowered = before;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    rlimit after{};
    {
        test::TestApp started;
        ::getrlimit(RLIMIT_NOFILE, &after);
    }
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
}

// A kill between writing a temporary file and renaming it leaves the temporary behind; the next start
// removes it, and the automations read the file the temporary was meant to replace.
TEST(StartUp, RemovesTheTemporariesAKillLeftBehind) {
    test::TestApp t{{.run_setup = false}};
    auto data = t.data_dir();
    std::filesystem::create_directories(data / "conversations");
    std::ofstream(data / "automations.json") << "[]";
    std::ofstream(data / "automations.json.31337-4.tmp") << "[{\"half";
    std::ofstream(data / "conversations" / "index.json.31337-9.tmp") << "[";
    std::ofstream(data / "notes.tmp") << "not ours";
    auto done = lib::setup(t.app(), {lib::Subsystem::Settings, lib::Subsystem::Vault, lib::Subsystem::Automations});
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_FALSE(std::filesystem::exists(data / "automations.json.31337-4.tmp"));
    EXPECT_FALSE(std::filesystem::exists(data / "conversations" / "index.json.31337-9.tmp"));
    EXPECT_TRUE(std::filesystem::exists(data / "notes.tmp"));
}

// The session files a killed run left in the temp folder go at the next start: plain files with the chat
// engine's prefixes only, never a folder, a link or a socket of such a name, nor a file of another name.
TEST(StartUp, RemovesTheSessionFilesAnEarlierRunLeftInTheTempFolder) {
    test::TestApp t{{.run_setup = false}};
    auto temp = t.data_dir() / "temp";
    std::filesystem::create_directories(temp / "ask-folder");
    for (auto name : {"mivor-persona-1-ab.txt", "mivor-mcp-2-cd.json", "ask-3", "Ask-4", "other-mivor-mcp-5", "notes.txt"})
        std::ofstream(temp / name) << "left";
    std::filesystem::create_symlink(temp / "notes.txt", temp / "mivor-mcp-link");
    ASSERT_EQ(::mkfifo((temp / "ask-fifo").c_str(), 0600), 0);
    auto done = lib::setup(t.app(), {lib::Subsystem::Settings, lib::Subsystem::ChatEngine});
    ASSERT_TRUE(done) << done.error().text();
    struct Case {
        char const* name;
        bool stays;
    };
    Case const cases[] = {
        {"mivor-persona-1-ab.txt", false}, {"mivor-mcp-2-cd.json", false}, {"ask-3", false},
        {"Ask-4", true},  // the prefixes are compared case for case
        {"other-mivor-mcp-5", true}, {"notes.txt", true}, {"ask-folder", true}, {"mivor-mcp-link", true},
        {"ask-fifo", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(temp / c.name, ec)), c.stays);
    }
}

// The files a running session or question holds (its prompt, and the MCP configuration that carries the tool
// server's token) go when the program exits, also when the stop at exit leaves a session behind (it did not
// end in time, or a quit already waited for the sessions): only the chat engine's own files go.
TEST(StartUp, TheChatEnginesTemporaryFilesGoAtExitWhateverBecameOfTheSessions) {
    test::TestApp t{{.run_setup = false}};
    auto done = lib::setup(t.app(), {lib::Subsystem::Settings, lib::Subsystem::ChatEngine});
    ASSERT_TRUE(done) << done.error().text();
    auto temp = t.data_dir() / "temp";
    for (auto name : {"mivor-persona-4-0123456789abcdef.txt", "mivor-mcp-4-0123456789abcdef.json", "ask-5-mcp.json",
                      "notes.txt"})
        ASSERT_TRUE(storage::write_new_private(temp / name, "{\"token\": \"t\"}")) << name;
    auto steps = t.app().state().try_get<core::ExitSteps>();
    ASSERT_TRUE(steps);
    steps->stop_chat_sessions = [] {};  // the sessions outlive the stop
    lib::on_exit(t.app());
    std::vector<std::string> left;
    for (auto const& entry : std::filesystem::directory_iterator(temp)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
}

// Every save into a folder that cannot be written fails into the log alone; start-up tells the owner once
// which folder it is. (Root may write wherever the permission bits forbid it, so folders that stand under a
// regular file stand in for read-only ones.)
TEST(StartUp, TellsTheOwnerOnceWhichFolderCannotBeWritten) {
    test::TestApp writable{{.run_setup = false}};
    auto quiet = std::make_shared<test::RecordingNotifier>();
    writable.app().state().manage<platform::Notifier>(quiet);
    ASSERT_TRUE(lib::setup(writable.app(), {lib::Subsystem::Settings}));
    auto const& paths = *writable.app().state().try_get<storage::AppPaths>();
    EXPECT_EQ(lib::tell_unwritable_folder(writable.app()), std::nullopt);
    EXPECT_EQ(writable.call("app_info").value["unwritableFolder"], nullptr);
    for (auto const* folder : paths.own_folders())
        EXPECT_TRUE(std::filesystem::is_empty(*folder) || *folder == paths.data_dir) << *folder;

    test::TestApp t{{.run_setup = false}};
    auto notifier = std::make_shared<test::RecordingNotifier>();
    t.app().state().manage<platform::Notifier>(notifier);
    std::ofstream(t.root() / "a-file") << "not a folder";
    auto blocked = paths;
    blocked.conversations_dir = t.root() / "a-file" / "conversations";
    blocked.temp_dir = t.root() / "a-file" / "temp";
    t.app().state().manage(std::make_shared<storage::AppPaths>(blocked));
    test::LogCapture logs;
    EXPECT_EQ(lib::tell_unwritable_folder(t.app()), blocked.conversations_dir);
    EXPECT_TRUE(test::eventually([&] { return !notifier->all().empty(); }));
    auto shown = notifier->all();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Orvo can't save your changes");
    EXPECT_EQ(shown[0].second, "The folder " + blocked.conversations_dir.string() +
                                   " can't be written (Not a directory). Nothing Orvo keeps there is saved until it "
                                   "can: make it writable, then restart Orvo.");
    EXPECT_TRUE(logs.has_prefix("the folder " + blocked.conversations_dir.string() + " cannot be written: "));
    EXPECT_TRUE(logs.has_prefix("the folder " + blocked.temp_dir.string() + " cannot be written: "));
    EXPECT_TRUE(quiet->all().empty());
    // The window shows it too (a banner on Home): the notification may never have been seen.
    auto info = t.call("app_info");
    EXPECT_EQ(info.value["unwritableFolder"],
              nlohmann::json({{"folder", blocked.conversations_dir.string()}, {"message", shown[0].second}}));
}

// A runtime folder refused for the hand-over socket reaches the window the way an unwritable folder does.
TEST(StartUp, TheWindowIsToldOfARefusedRuntimeFolder) {
    test::TestApp t{{.run_setup = false}};
    ASSERT_TRUE(lib::setup(t.app(), {lib::Subsystem::Settings}));
    EXPECT_EQ(t.call("app_info").value["runtimeFolder"], nullptr);
    auto why = "/run/user/1000 is open to other accounts (mode 0777), so Orvo won't use it: what it holds could be "
               "swapped or read by them. Make it private (chmod 700) and start Orvo again.";
    t.app().state().manage(std::make_shared<lib::RuntimeFolderNotice>(lib::runtime_folder_notice("/run/user/1000", why)));
    EXPECT_EQ(t.call("app_info").value["runtimeFolder"],
              nlohmann::json({{"folder", "/run/user/1000"},
                              {"message", std::string("Files opened with Orvo and a second start of Orvo can't reach "
                                                      "this window: ") + why}}));
}

}  // namespace
}  // namespace orvo
