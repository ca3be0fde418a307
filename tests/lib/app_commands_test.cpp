/*
 * Calls app commands by name through a TestApp and checks the JSON they answer together with what
 * they leave behind: the folder on disk, the paths the harness's opener recorded and the exit
 * codes its shell collected. A test builds a TestApp of its own, so a setting changed in one does
 * not reach the next. The folder and quit tests start with Subsystems::none(), while the app_info
 * tests take the default start-up, which also gives them a tool server port.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "storage/paths.h"
#include "support/processes.h"
#include "support/harness.h"

namespace orvo {
namespace {

using nlohmann::json;
using test::TestApp;

TEST(AppInfo, ReportsVersionFoldersAndTheToolServersPort) {
    TestApp t;
    auto answer = t.call("app_info");
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_EQ(answer.value["version"], "0.3.0");
    EXPECT_EQ(answer.value["dataDir"], t.data_dir().string());
    EXPECT_EQ(answer.value["logDir"], (t.root() / "local" / App::identifier / "logs").string());
    EXPECT_EQ(answer.value["platform"], "linux");
    // Start-up's last step started the local tool server.
    ASSERT_TRUE(answer.value["mcpPort"].is_number_unsigned()) << answer.value.dump();
    EXPECT_GT(answer.value["mcpPort"].get<unsigned>(), 0u);
    EXPECT_EQ(answer.value["startHidden"], false);
}

TEST(AppInfo, StartsHiddenOnlyWhenLaunchedAtLoginWithStartMinimized) {
    for (bool autostart : {true, false}) {
        SCOPED_TRACE(autostart);
        TestApp t({.argv = autostart ? std::vector<std::string>{"orvo", "--autostart"} : std::vector<std::string>{"orvo"}});
        // settings_set is handed the whole settings object, so the current one is read first and a
        // single field changed in it.
        auto settings = t.call("settings_get").value;
        settings["startup"]["startMinimized"] = true;
        ASSERT_TRUE(t.call("settings_set", {{"settings", settings}}).ok());
        // startMinimized is on in both rounds, so the launch argument alone decides: true with
        // --autostart, false for a bare orvo.
        EXPECT_EQ(t.call("app_info").value["startHidden"], autostart);
    }
}

TEST(OpenDataDir, RecreatesADeletedFolderAndOpensIt) {
    TestApp t({.subsystems = lib::Subsystems::none()});
    std::filesystem::remove_all(t.data_dir());
    auto answer = t.call("open_data_dir");
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_TRUE(std::filesystem::is_directory(t.data_dir()));
    ASSERT_EQ(t.opener().opened.size(), 1u);
    EXPECT_EQ(t.opener().opened[0], t.data_dir().string());
}

TEST(OpenDataDir, AFailedLaunchIsOpenFailed) {
    TestApp t({.subsystems = lib::Subsystems::none()});
    t.opener().fail = "no file manager";
    auto answer = t.call("open_data_dir");
    EXPECT_EQ(answer.code(), "open_failed");
    EXPECT_EQ(answer.message(), "Couldn't open the data folder in the file manager: no file manager");
}

TEST(AppQuit, TwoRequestsExitOnceWithZero) {
    TestApp t({.subsystems = lib::Subsystems::none()});
    EXPECT_TRUE(t.call("app_quit").ok());
    EXPECT_TRUE(t.call("app_quit").ok());
    ASSERT_TRUE(t.shell().wait_for_exit(std::chrono::seconds(5)));
    // A second exit would have been queued on the runtime before this marker.
    auto marker = std::make_shared<std::atomic<bool>>(false);
    // The task shares ownership of the flag, so it can still write to it if the wait below gives
    // up first.
    t.app().runtime().post([marker] { *marker = true; });
    ASSERT_TRUE(test::eventually([&] { return marker->load(); }));
    EXPECT_EQ(t.shell().exits(), std::vector<int>{0});
}

}  // namespace
}  // namespace orvo
