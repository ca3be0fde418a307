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
#include "settings/settings.h"
#include "system/quit.h"
#include "system/tray.h"

namespace orvo {
namespace {

using nlohmann::json;
using lib::shell::Caller;
using lib::shell::Origin;

// One settled invoke. value holds the parsed JSON for a refusal as well, so tests compare error
// texts the same way as results.
struct Reply {
    bool resolved = false;
    json value;
};

// Runs one invoke and waits for its answer.
Reply invoke(lib::shell::Invoker& invoker, Caller const& caller, std::string const& cmd, json args = json::object()) {
    // A promise cannot be copied, so the callback captures a shared pointer to it. That keeps the
    // lambda copyable and the promise alive for as long as the reply handle holds the callback.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    core::ReplyHandle reply([promise](core::ReplyHandle::Outcome outcome, std::string const& text) {
        // A promise takes a single value, so a second answer to the same invoke would throw here
        // instead of passing unnoticed. Refusals must arrive as valid JSON too, because
        // json::parse throws on anything else.
        promise->set_value({outcome == core::ReplyHandle::Outcome::Resolved, json::parse(text)});
    });
    invoker.invoke(caller, cmd, std::move(args), std::move(reply));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << cmd;
    return answer.get();
}

// Members are built in the order they are declared, so t, windows and listeners must stay above
// invoker, whose initializer uses them.
struct ShellRig {
    test::TestApp t;
    std::shared_ptr<test::FakeWindows> windows = std::make_shared<test::FakeWindows>();
    std::shared_ptr<test::MemoryClipboard> clipboard = std::make_shared<test::MemoryClipboard>();
    lib::shell::Listeners listeners;
    lib::shell::Invoker invoker{t.app(), t.dispatcher(), lib::shell::Acl::program(), *windows, listeners};
    // Both callers are local and differ just in their names. The tests rely on the access table
    // telling them apart: hud may start dragging but may not hide a window.
    Caller main{"main", "main", Origin::Local};
    Caller hud{"hud", "hud", Origin::Local};
    ShellRig() {
        // An entry in this map stands for a window that exists. Erasing it is how the
        // missing-window test makes the main window disappear.
        windows->windows["main"] = {};
        // The invoker and the app state share one fake, so window operations coming through either
        // path land in the same record.
        t.app().state().manage<core::Windows>(windows);
        t.app().state().manage<platform::Clipboard>(clipboard);
    }
};

struct ShellCore : ::testing::Test, ShellRig {};

// A bare name goes to the dispatcher, while a key such as plugin:window|show names a built-in
// operation that the access table must allow for the calling window.
TEST_F(ShellCore, RoutesCommandsAndBuiltinsByKey) {
    auto info = invoke(invoker, main, "app_info");
    // Stop on a refusal: its value would be a plain text, and indexing that by key throws.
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
    // The names are those of the main window, so the refusals below can come from the remote
    // origin alone. Even app_info is refused, although local callers need no table entry for it.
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
    // The scheme decides here. The opened list further down holds just the https address, which
    // proves that the refused one never reached the opener.
    auto file = invoke(invoker, main, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
    EXPECT_FALSE(file.resolved);
    EXPECT_EQ(file.value, "Not allowed to open url file:///etc/passwd");
    EXPECT_EQ(t.opener().opened, (std::vector<std::string>{"https://example.com/a/b?c=d"}));

    EXPECT_TRUE(invoke(invoker, main, "plugin:clipboard-manager|write_text", {{"text", "hello"}}).resolved);
    EXPECT_EQ(invoke(invoker, main, "plugin:clipboard-manager|read_text").value, "hello");
    // A number is refused, not converted to the text "5".
    EXPECT_FALSE(invoke(invoker, main, "plugin:clipboard-manager|write_text", {{"text", 5}}).resolved);

    auto id = invoke(invoker, hud, "plugin:event|listen", {{"event", "control://activity"}});
    ASSERT_TRUE(id.resolved);
    invoke(invoker, main, "plugin:event|listen", {{"event", "control://activity"}});
    // hud registered first and also sorts first, so this expectation fits both registration order
    // and sorted order.
    EXPECT_EQ(listeners.windows_for("control://activity"), (std::vector<std::string>{"hud", "main"}));
    // Unlisten takes the id that listen returned. Removing hud's registration must leave main's on
    // the same event untouched.
    EXPECT_TRUE(invoke(invoker, hud, "plugin:event|unlisten", {{"event", "control://activity"}, {"eventId", id.value}})
                    .resolved);
    EXPECT_EQ(listeners.windows_for("control://activity"), (std::vector<std::string>{"main"}));
}

TEST_F(ShellCore, TrayMenuAndSummon) {
    auto icon = std::make_shared<test::FakeTrayIcon>();
    // The fake has to be in the app state before install runs, because the test then reads the
    // menu entries and the activated callback from this very object.
    t.app().state().manage<platform::TrayIcon>(icon);
    ASSERT_TRUE(system::tray::install(t.app()));
    std::vector<std::pair<std::string, std::string>> menu;
    for (auto const& e : icon->entries)
        menu.emplace_back(e.id, e.label);
    EXPECT_EQ(menu, (std::vector<std::pair<std::string, std::string>>{
                        {"mivor-tray-open", "Open Orvo"}, {"mivor-tray-talk", "Talk to Orvo"}, {"", ""},
                        {"mivor-tray-quit", "Quit Orvo"}}));

    // Minimized beforehand, so the checks below prove that a summon restores the window as well as
    // showing and focusing it.
    windows->windows["main"].minimized = true;
    icon->activated("mivor-tray-talk");
    EXPECT_TRUE(windows->windows["main"].visible);
    EXPECT_FALSE(windows->windows["main"].minimized);
    EXPECT_TRUE(windows->windows["main"].focused);
    icon->activated("");  // a click on the icon itself
    auto summons = t.events().named("app://summon");
    // Both activations send the same event, and the payload tells them apart: the talk entry asks
    // to listen, a click on the icon does not. The count must hold before the list is indexed.
    ASSERT_EQ(summons.size(), 2u);
    EXPECT_EQ(summons[0].payload, (json{{"listen", true}}));
    EXPECT_EQ(summons[1].payload, (json{{"listen", false}}));

    test::LogCapture log;
    icon->activated("mivor-tray-quit");
    // The second activation arrives after a quit was already requested. It must add neither a
    // second exit code nor a second log line.
    icon->activated("mivor-tray-quit");
    EXPECT_TRUE(t.shell().wait_for_exit(std::chrono::seconds(10)));
    EXPECT_EQ(t.shell().exits(), std::vector<int>{0});
    EXPECT_EQ(log.messages(log::Level::Info), std::vector<std::string>{"quitting Orvo"}) << "one quit, one shutdown";
    EXPECT_TRUE(windows->dialogs.empty()) << "no research: no question";
}

// The hooks capture this and read the fields at each call. A test can therefore change
// close_to_tray or session between two closes and the next close sees it, but a rig must not be
// copied or moved once built.
struct CloseRig : ShellRig {
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
    bool close_to_tray = false;
    std::optional<std::string> session;
    CloseRig() {
        t.app().state().manage<platform::Notifier>(notifier);
        auto hooks = t.app().state().try_get<core::AppInfoSources>();
        hooks->close_to_tray = [this](App&) { return close_to_tray; };
        hooks->research_session_label = [this](App&) { return session; };
        EXPECT_TRUE(system::tray::install(t.app()));
        // Starts visible, so a later false shows that the close request really hid the window.
        windows->windows["main"].visible = true;
    }
    // ASSERT_TRUE returns from this helper alone. A failed update is recorded as a failure, but
    // the calling test carries on.
    void set_notifications(bool on) {
        ASSERT_TRUE(settings::update(t.app(), [on](Settings& s) { s.notifications.enabled = on; }));
    }
    bool quitting() { return system::tray::quit_state(t.app())->quitting.load(); }
};

// The rig is kept apart from the gtest base so that test bodies can also build further rigs as
// locals, each with its own app state.
struct CloseCase : ::testing::Test, CloseRig {};

TEST_F(CloseCase, TrayResearchAndNotificationsDecideTheClose) {
    struct Case {
        char const* name;
        bool close_to_tray;
        std::optional<std::string> session;
        bool notifications;
        bool quits;
        std::optional<std::string> title;  // the notice shown, if any
    };
    std::string const research = "SES-0001 — BTC momentum (running)";
    // Research keeps the program running whatever close_to_tray says, and its notice takes the
    // place of the tray one. With both set, as in the fifth case, a single notice with the
    // research title appears.
    Case const cases[] = {
        {"off, no research: quits without a notice", false, std::nullopt, true, true, std::nullopt},
        {"on, no research: tray notice", true, std::nullopt, true, false, "Orvo"},
        {"on, no research, notices off: hidden quietly", true, std::nullopt, false, false, std::nullopt},
        {"off, research: research notice", false, research, true, false, "Orvo keeps researching in the background"},
        {"on, research: research notice", true, research, true, false, "Orvo keeps researching in the background"},
        {"off, research, notices off: hidden quietly", false, research, false, false, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Notices already given are remembered, so a shared rig would let one case silence the
        // next.
        CloseRig fresh;
        fresh.close_to_tray = c.close_to_tray;
        fresh.session = c.session;
        fresh.set_notifications(c.notifications);
        EXPECT_TRUE(fresh.t.call("window_close_requested").ok());
        if (c.quits) {
            EXPECT_TRUE(fresh.t.shell().wait_for_exit(std::chrono::seconds(10)));
            // A close that quits does not hide the window first, so it keeps the visible state set
            // by the rig.
            EXPECT_TRUE(fresh.windows->windows["main"].visible);
        } else {
            EXPECT_FALSE(fresh.quitting());
            EXPECT_FALSE(fresh.windows->windows["main"].visible);
        }
        auto shown = fresh.notifier->all();
        // Must hold before shown[0] is read; an empty list would make that access invalid.
        ASSERT_EQ(shown.size(), c.title ? 1u : 0u);
        if (c.title) {
            EXPECT_EQ(shown[0].first, *c.title);
        }
    }
}

// The first close happens with notices off and still uses up the tray notice. The second, with
// notices on, therefore hides the window without a word.
TEST_F(CloseCase, TheTrayNoticeIsSpentEvenWhileNoticesAreOff) {
    close_to_tray = true;
    set_notifications(false);
    t.call("window_close_requested");
    set_notifications(true);
    // Shown again by hand, otherwise the false checked below could be left over from the first
    // close.
    windows->windows["main"].visible = true;
    t.call("window_close_requested");
    EXPECT_FALSE(windows->windows["main"].visible);
    EXPECT_TRUE(notifier->all().empty());
    EXPECT_TRUE(t.shell().exits().empty());
}

// Four closes give three notices. The change from running to waiting keeps the id SES-0001 and
// stays silent, SES-0002 is announced, and SES-0001 is announced again on its return. What counts
// is a change from the last announced id, not whether an id was ever seen.
TEST_F(CloseCase, AnnouncesEachResearchSessionOnceBySessionId) {
    session = "SES-0001 — BTC momentum (running)";
    t.call("window_close_requested");
    session = "SES-0001 — BTC momentum (waiting)";  // same session, another status
    t.call("window_close_requested");
    session = "SES-0002 — ETH carry (running)";
    t.call("window_close_requested");
    session = "SES-0001 — BTC momentum (running)";  // back after another one was noticed
    t.call("window_close_requested");
    auto shown = notifier->all();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].first, "Orvo keeps researching in the background");
    EXPECT_EQ(shown[0].second, "SES-0001 — BTC momentum (running) continues while the window is closed. Click the "
                               "tray icon to open Orvo.");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(shown[1].second.rfind("SES-0002 — ETH carry (running) continues", 0), 0u);
}

TEST_F(CloseCase, WhileQuittingAClosedWindowGoesWithoutANotice) {
    // The tray decision and its notices are about staying; a quit under way leaves neither.
    for (auto research : {std::optional<std::string>(), std::optional<std::string>("SES-0001 — BTC momentum (running)")}) {
        SCOPED_TRACE(research.value_or("no research"));
        CloseRig fresh;
        fresh.close_to_tray = true;
        fresh.session = research;
        // Sets the flag directly instead of requesting a quit, so the close request meets a quit
        // under way without a real shutdown running beside it. Both session values would produce a
        // notice if the flag were false.
        system::tray::quit_state(fresh.t.app())->quitting = true;
        EXPECT_TRUE(fresh.t.call("window_close_requested").ok());
        EXPECT_FALSE(fresh.windows->windows["main"].visible);
        EXPECT_TRUE(fresh.notifier->all().empty());
    }
}

TEST_F(CloseCase, MissingWindowQuitsAndFailedHideStays) {
    close_to_tray = true;
    // Makes the fake's hide fail with this text, which returns as the tail of the expected error
    // line. This half runs first because the second close ends the program.
    windows->fail_hide = "not mapped";
    test::LogCapture log;
    t.call("window_close_requested");
    EXPECT_TRUE(t.shell().exits().empty());
    // The tray's own lines: the lab starting beside it may log its own.
    constexpr char const* tray = "mivor_lib::system::tray";
    EXPECT_EQ(log.messages(log::Level::Error, tray), std::vector<std::string>{"could not hide the main window: not mapped"});
    windows->windows.erase("main");
    t.call("window_close_requested");
    EXPECT_TRUE(t.shell().wait_for_exit(std::chrono::seconds(10)));
    EXPECT_EQ(log.messages(log::Level::Warn, tray),
              std::vector<std::string>{"close requested but the main window is gone; quitting"});
}

TEST_F(CloseCase, QuitDuringResearchAsksFirst) {
    session = "SES-0001 — BTC momentum (running)";
    system::tray::TrayModel::activate(t.app(), "mivor-tray-quit");
    ASSERT_EQ(windows->dialogs.size(), 1u);
    EXPECT_EQ(windows->dialogs[0].title, "Quit Orvo?");
    EXPECT_EQ(windows->dialogs[0].message,
              "A research session is running: SES-0001 — BTC momentum (running).\n\nIf you quit, its agents stop "
              "now. The session continues the next time Orvo starts (if its time has not run out); the time Orvo is "
              "closed still counts against its deadline.");
    EXPECT_EQ(windows->dialogs[0].confirm, "Quit Orvo");
    EXPECT_EQ(windows->dialogs[0].cancel, "Keep researching");
    // The fake keeps each dialog's callback, and the answer is given by calling it. Until then the
    // quit is merely pending.
    windows->answers[0](false);  // "Keep researching"
    EXPECT_FALSE(quitting());
    EXPECT_TRUE(windows->windows["main"].visible);
    EXPECT_TRUE(t.shell().exits().empty());

    // Declining is not remembered: a new request asks again, and its callback is the second in the
    // list.
    system::tray::TrayModel::activate(t.app(), "mivor-tray-quit");
    windows->answers[1](true);
    EXPECT_TRUE(t.shell().wait_for_exit(std::chrono::seconds(10)));

    // With no dialog to ask through, the quit goes ahead during research and leaves a warning
    // naming the session.
    CloseRig without_dialogs;
    without_dialogs.windows->dialogs_available = false;
    without_dialogs.session = session;
    test::LogCapture log;
    system::tray::TrayModel::activate(without_dialogs.t.app(), "mivor-tray-quit");
    EXPECT_TRUE(without_dialogs.t.shell().wait_for_exit(std::chrono::seconds(10)));
    EXPECT_EQ(log.messages(log::Level::Warn),
              std::vector<std::string>{"dialog plugin unavailable; quitting during research session SES-0001 — BTC "
                                       "momentum (running)"});
}

struct SlowSessions : ShellCore {};

TEST_F(SlowSessions, QuitExitsAfterTheLimitWhenASessionIgnoresItsStop) {
    auto quit = system::tray::quit_state(t.app());
    quit->stop_limit = std::chrono::milliseconds(300);
    auto release = std::make_shared<std::promise<void>>();
    // A shared future can be copied along with the lambda that captures it, which a plain future
    // would prevent.
    auto released = release->get_future().share();
    // Plays a session that ignores its stop: the call blocks until the test releases it on its
    // last line.
    quit->stop_chat_sessions = [released] { released.wait(); };
    test::LogCapture log;
    auto asked = std::chrono::steady_clock::now();
    system::tray::request_quit(t.app());
    ASSERT_TRUE(t.shell().wait_for_exit(std::chrono::seconds(10)));
    // The lower bound proves that the quit waited for the whole limit. The upper bound is the
    // loose ten seconds above, so a slow machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(300));
    EXPECT_EQ(log.messages(log::Level::Warn),
              std::vector<std::string>{"Claude sessions did not stop within 300ms; exiting anyway"});
    // The flag is set even though the wait ended by its limit and not by a finished stop.
    EXPECT_TRUE(quit->sessions_waited.load());
    // Unblocks the stop call still waiting. If the ASSERT above returns early, destroying the
    // promise ends that wait too.
    release->set_value();
}

}  // namespace
}  // namespace orvo
