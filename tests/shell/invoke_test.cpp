// The invoker's routing and permissions, and the tray and close requests it serves.
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "fakes/shell_fakes.h"
#include "common/log.h"
#include "lib/shell/invoke.h"
#include "lib/shell/listeners.h"
#include "core/startup_hooks.h"
#include "support/harness.h"
#include "support/log_capture.h"
#include "system/quit.h"
#include "system/tray.h"

namespace orvo {
namespace {

using nlohmann::json;
using lib::shell::Caller;
using lib::shell::Origin;

struct Reply {
    bool resolved = false;
    json value;
};

// Runs one invoke and waits for its answer.
Reply invoke(lib::shell::Invoker& invoker, Caller const& caller, std::string const& cmd, json args = json::object()) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    core::ReplyHandle reply([promise](core::ReplyHandle::Outcome outcome, std::string const& text) {
        promise->set_value({outcome == core::ReplyHandle::Outcome::Resolved, json::parse(text)});
    });
    invoker.invoke(caller, cmd, std::move(args), std::move(reply));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << cmd;
    return answer.get();
}

struct ShellCore : ::testing::Test {
    test::TestApp t;
    std::shared_ptr<test::FakeWindows> windows = std::make_shared<test::FakeWindows>();
    std::shared_ptr<test::MemoryClipboard> clipboard = std::make_shared<test::MemoryClipboard>();
    lib::shell::Listeners listeners;
    lib::shell::Invoker invoker{t.app(), t.dispatcher(), lib::shell::Acl::program(), *windows, listeners};
    Caller main{"main", "main", Origin::Local};
    Caller hud{"hud", "hud", Origin::Local};
    ShellCore() {
        windows->windows["main"] = {};
        t.app().state().manage<core::Windows>(windows);
        t.app().state().manage<platform::Clipboard>(clipboard);
    }
};

TEST_F(ShellCore, RoutesCommandsAndBuiltinsByKey) {
    auto info = invoke(invoker, main, "app_info");
    ASSERT_TRUE(info.resolved) << info.value;
    EXPECT_EQ(info.value["version"], "0.3.0");

    auto unknown = invoke(invoker, main, "no_such_command");
    EXPECT_FALSE(unknown.resolved);
    EXPECT_EQ(unknown.value, core::Dispatcher::not_found_text("no_such_command"));

    // The program's own commands are not checked against the table, not even for the HUD.
    EXPECT_TRUE(invoke(invoker, hud, "app_info").resolved);

    EXPECT_TRUE(invoke(invoker, main, "plugin:window|show").resolved);
    EXPECT_TRUE(invoke(invoker, hud, "plugin:window|start_dragging").resolved);
    auto refused = invoke(invoker, hud, "plugin:window|hide");
    EXPECT_FALSE(refused.resolved);
    EXPECT_EQ(refused.value, "Command plugin:window|hide not allowed by ACL");
    EXPECT_EQ(windows->calls, (std::vector<std::string>{"main:show", "hud:start_dragging"}))
        << "a refused operation never runs";
}

TEST_F(ShellCore, ForeignPagesReachNothing) {
    Caller foreign{"main", "main", Origin::Remote};
    for (auto cmd : {"app_info", "plugin:window|show", "plugin:event|listen"}) {
        auto refused = invoke(invoker, foreign, cmd);
        EXPECT_FALSE(refused.resolved) << cmd;
        EXPECT_EQ(refused.value, fmt::format("Command {} not allowed by ACL", cmd));
    }
    EXPECT_TRUE(windows->calls.empty());
}

TEST_F(ShellCore, OpenerClipboardAndListeners) {
    EXPECT_TRUE(invoke(invoker, main, "plugin:opener|open_url", {{"url", "https://example.com/a/b?c=d"}}).resolved);
    auto file = invoke(invoker, main, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
    EXPECT_FALSE(file.resolved);
    EXPECT_EQ(file.value, "Not allowed to open url file:///etc/passwd");
    EXPECT_EQ(t.opener().opened, (std::vector<std::string>{"https://example.com/a/b?c=d"}));

    EXPECT_TRUE(invoke(invoker, main, "plugin:clipboard-manager|write_text", {{"text", "hello"}}).resolved);
    EXPECT_EQ(invoke(invoker, main, "plugin:clipboard-manager|read_text").value, "hello");
    EXPECT_FALSE(invoke(invoker, main, "plugin:clipboard-manager|write_text", {{"text", 5}}).resolved);

    auto id = invoke(invoker, hud, "plugin:event|listen", {{"event", "control://activity"}});
    ASSERT_TRUE(id.resolved);
    invoke(invoker, main, "plugin:event|listen", {{"event", "control://activity"}});
    EXPECT_EQ(listeners.windows_for("control://activity"), (std::vector<std::string>{"hud", "main"}));
    EXPECT_TRUE(invoke(invoker, hud, "plugin:event|unlisten", {{"event", "control://activity"}, {"eventId", id.value}})
                    .resolved);
    EXPECT_EQ(listeners.windows_for("control://activity"), (std::vector<std::string>{"main"}));
}

TEST_F(ShellCore, TrayMenuAndSummon) {
    auto icon = std::make_shared<test::FakeTrayIcon>();
    t.app().state().manage<platform::TrayIcon>(icon);
    ASSERT_TRUE(system::tray::install(t.app()));
    ASSERT_EQ(icon->entries.size(), 3u);
    EXPECT_EQ(icon->entries[0].label, "Open");
    EXPECT_EQ(icon->entries[1].label, "Talk");
    EXPECT_EQ(icon->entries[2].label, "Quit");

    windows->windows["main"].minimized = true;
    icon->activated("talk");
    EXPECT_TRUE(windows->windows["main"].visible);
    EXPECT_FALSE(windows->windows["main"].minimized);
    EXPECT_TRUE(windows->windows["main"].focused);
    auto summons = t.events().named("app://summon");
    ASSERT_EQ(summons.size(), 1u);
    EXPECT_EQ(summons[0].payload, (json{{"listen", true}}));

    icon->activated("quit");
    EXPECT_TRUE(t.shell().wait_for_exit(std::chrono::seconds(10)));
    EXPECT_EQ(t.shell().exits(), std::vector<int>{0});
}

struct CloseCase : ShellCore {
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
    bool close_to_tray = false;
    std::optional<std::string> session;
    CloseCase() {
        t.app().state().manage<platform::Notifier>(notifier);
        auto hooks = t.app().state().try_get<core::AppInfoSources>();
        hooks->close_to_tray = [this](App&) { return close_to_tray; };
        hooks->research_session_label = [this](App&) { return session; };
        EXPECT_TRUE(system::tray::install(t.app()));
        windows->windows["main"].visible = true;
    }
};

TEST_F(CloseCase, QuitsWhenNotKeptInTheTray) {
    EXPECT_TRUE(t.call("window_close_requested").ok());
    EXPECT_TRUE(t.shell().wait_for_exit(std::chrono::seconds(10)));
    EXPECT_TRUE(windows->windows["main"].visible);
    EXPECT_TRUE(notifier->all().empty());
}

TEST_F(CloseCase, HidesToTheTrayAndTellsOnce) {
    close_to_tray = true;
    t.call("window_close_requested");
    windows->windows["main"].visible = true;
    t.call("window_close_requested");
    EXPECT_FALSE(windows->windows["main"].visible);
    ASSERT_EQ(notifier->all().size(), 1u);
    EXPECT_EQ(notifier->all()[0].first, "Orvo");
    EXPECT_EQ(notifier->all()[0].second,
              "Orvo is still running in the tray. Click the tray icon to open it, or right-click it to quit.");
    EXPECT_TRUE(t.shell().exits().empty());
}

TEST_F(CloseCase, AnnouncesEachResearchSessionOnce) {
    session = "BTC momentum — 5h (running) ";
    t.call("window_close_requested");
    session = " BTC momentum — 5h (running)";
    t.call("window_close_requested");
    session = "ETH carry — 1h (running)";
    t.call("window_close_requested");
    auto shown = notifier->all();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, "Orvo keeps researching in the background");
    EXPECT_EQ(shown[0].second,
              "BTC momentum — 5h (running) continues while the window is closed. Click the tray icon to open Orvo.");
    EXPECT_EQ(shown[1].second.rfind("ETH carry — 1h (running) continues", 0), 0u);
}

TEST_F(CloseCase, MissingWindowQuitsAndFailedHideStays) {
    close_to_tray = true;
    windows->fail_hide = "not mapped";
    test::LogCapture log;
    t.call("window_close_requested");
    EXPECT_TRUE(t.shell().exits().empty());
    windows->windows.erase("main");
    t.call("window_close_requested");
    EXPECT_TRUE(t.shell().wait_for_exit(std::chrono::seconds(10)));
    EXPECT_EQ(log.messages(log::Level::Warn), (std::vector<std::string>{"could not hide the main window: not mapped",
                                                  "close requested but the main window is gone; quitting"}));
}

}  // namespace
}  // namespace orvo
