/*
 * Drives the shell's logic against fakes: page calls through the invoker, the hand-over from a
 * second start to the first, the autostart entry, the tray, close requests, the exit steps and
 * dropped files. ShellCore wires an app, fake windows and an in-memory clipboard into one Invoker
 * and puts the same fakes into the app's managed state, so a test sends a call in and reads its
 * effect off the fake. CloseCase adds hooks that read its own fields whenever they are called. The
 * single-instance tests need no app; they use real sockets in temporary folders, and a hand-over
 * is answered only after serve() was called on the primary.
 */
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/shell_fakes.h"
#include "common/log.h"
#include "lib/shell/autostart.h"
#include "lib/shell/drop_paths.h"
#include "lib/shell/invoke.h"
#include "lib/shell/listeners.h"
#include "lib/shell/single_instance.h"
#include "lib/shutdown.h"
#include "core/startup_hooks.h"
#include "storage/write_atomic.h"
#include "support/harness.h"
#include "system/quit.h"
#include "system/tray.h"

namespace orvo {
namespace {

using nlohmann::json;
using lib::shell::Caller;
using lib::shell::Origin;

// How a page's call ended. The value is filled for a refusal too, so an error text is compared as
// a JSON string.
struct Reply {
    bool resolved = false;
    json value;
};

// Runs one invoke and waits for its answer.
Reply invoke(lib::shell::Invoker& invoker, Caller const& caller, std::string const& cmd, json args = json::object()) {
    // A promise can be moved but not copied; the shared pointer keeps the callback below copyable
    // and the promise alive for as long as the reply handle holds it.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answer = promise->get_future();
    core::ReplyHandle reply([promise](core::ReplyHandle::Outcome outcome, std::string const& text) {
        // A promise takes one value, so a second answer to the same call would throw here, as
        // would an answer that is no JSON.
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
    // Members are built in the order they are declared: the app, the windows and the listeners
    // handed over here must stay above this line.
    lib::shell::Invoker invoker{t.app(), t.dispatcher(), lib::shell::Acl::program(), *windows, listeners};
    // Both callers are local pages; the HUD is the one whose window operations the tests see
    // refused.
    Caller main{"main", "main", Origin::Local};
    Caller hud{"hud", "hud", Origin::Local};
    ShellCore() {
        // An entry in this map is what makes a window exist for the fake; a later test erases it
        // to make the main window go missing.
        windows->windows["main"] = {};
        // Code that is given only the app, such as the tray, finds the windows through the managed
        // state. It must be the same object the invoker holds, or a test would look at the wrong
        // windows.
        t.app().state().manage<core::Windows>(windows);
        t.app().state().manage<platform::Clipboard>(clipboard);
    }
};

// A plain name goes to the app's dispatcher, a name of the form plugin:area|operation to the
// built-in operations behind the permission table.
TEST_F(ShellCore, RoutesCommandsAndBuiltinsByKey) {
    auto info = invoke(invoker, main, "app_info");
    ASSERT_TRUE(info.resolved) << info.value;
    EXPECT_EQ(info.value["version"], "0.3.0");

    auto unknown = invoke(invoker, main, "no_such_command");
    EXPECT_FALSE(unknown.resolved);
    // The expected text comes from the dispatcher itself, so the invoker has to pass the refusal
    // on unchanged.
    EXPECT_EQ(unknown.value, core::Dispatcher::not_found_text("no_such_command"));

    // The program's own commands are not checked against the table, not even for the HUD.
    EXPECT_TRUE(invoke(invoker, hud, "app_info").resolved);

    EXPECT_TRUE(invoke(invoker, main, "plugin:window|show").resolved);
    EXPECT_TRUE(invoke(invoker, hud, "plugin:window|start_dragging").resolved);
    auto refused = invoke(invoker, hud, "plugin:window|hide");
    EXPECT_FALSE(refused.resolved);
    EXPECT_EQ(refused.value, "Command plugin:window|hide not allowed by ACL");
    // The fake notes window and operation in call order. Neither call named a window, so the
    // operation acted on the caller's own.
    EXPECT_EQ(windows->calls, (std::vector<std::string>{"main:show", "hud:start_dragging"}))
        << "a refused operation never runs";
}

// This caller bears the main window's names and differs only in its origin. That alone must refuse
// it, and before routing: even app_info, which is not checked against the table for local pages,
// is turned away.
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
    // Without a check on the scheme, a page could have the desktop open any local file.
    auto file = invoke(invoker, main, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
    EXPECT_FALSE(file.resolved);
    EXPECT_EQ(file.value, "Not allowed to open url file:///etc/passwd");
    // The list holds one address, its query intact, so the refused one never reached the opener.
    EXPECT_EQ(t.opener().opened, (std::vector<std::string>{"https://example.com/a/b?c=d"}));

    EXPECT_TRUE(invoke(invoker, main, "plugin:clipboard-manager|write_text", {{"text", "hello"}}).resolved);
    EXPECT_EQ(invoke(invoker, main, "plugin:clipboard-manager|read_text").value, "hello");
    // A number is rejected, not turned into the text "5".
    EXPECT_FALSE(invoke(invoker, main, "plugin:clipboard-manager|write_text", {{"text", 5}}).resolved);

    // The answer is the id that unlisten wants back as eventId.
    auto id = invoke(invoker, hud, "plugin:event|listen", {{"event", "control://activity"}});
    ASSERT_TRUE(id.resolved);
    invoke(invoker, main, "plugin:event|listen", {{"event", "control://activity"}});
    EXPECT_EQ(listeners.windows_for("control://activity"), (std::vector<std::string>{"hud", "main"}));
    // Removal works on the calling window's own registration: main listens to the same event and
    // must stay in the list.
    EXPECT_TRUE(invoke(invoker, hud, "plugin:event|unlisten", {{"event", "control://activity"}, {"eventId", id.value}})
                    .resolved);
    EXPECT_EQ(listeners.windows_for("control://activity"), (std::vector<std::string>{"main"}));
}

// Collects what a serving primary hands to its caller (on the serving thread).
struct Received {
    // Guards the messages, which the serving thread appends to while the test's thread counts
    // them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<lib::shell::HandOver> messages;

    // The callback keeps a pointer to this object, so a server that was given it must have stopped
    // serving before the object goes.
    std::function<void(lib::shell::HandOver)> handler() {
        return [this](lib::shell::HandOver message) {
            std::lock_guard lock(mutex);
            messages.push_back(std::move(message));
            changed.notify_all();
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
};

// A peer that connects to the hand-over socket and says nothing.
int connect_silently(std::filesystem::path const& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path too long for sun_path is cut short here but still ends in a zero; the connect below
    // would then miss the socket and fail the test.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    // On a Unix stream socket this succeeds as soon as the connection is queued, so it does not
    // show that the server has accepted the peer yet.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The descriptor belongs to the caller, who has to close it.
    return fd;
}

// True once the other side has closed the connection (waits up to ten seconds).
bool closed_by_server(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Zero means the time ran out and a negative result means an error; neither counts as closed.
    if (::poll(&p, 1, 10'000) <= 0)
        return false;
    char byte;
    // Zero from recv() is the end of the stream. Waiting data would give 1 and an error -1, so
    // just an orderly close counts.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(ShellSingleInstance, SecondStartHandsOverToTheFirst) {
    test::TempDir dir;
    auto first = lib::shell::SingleInstance::acquire(dir / "run", "app.test");
    ASSERT_TRUE(first);
    // Both a first and a second start get a value from acquire(); the role tells them apart.
    ASSERT_EQ((*first)->role(), lib::shell::SingleInstance::Role::Primary);
    EXPECT_FALSE((*first)->listen_error());
    struct stat info{};
    ASSERT_EQ(::stat((dir / "run").c_str(), &info), 0);
    // The mask drops the file type bits. With 0700 other users cannot enter the folder and so
    // cannot reach the socket in it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    Received received;
    (*first)->serve(received.handler());

    auto second = lib::shell::SingleInstance::acquire(dir / "run", "app.test");
    ASSERT_TRUE(second);
    ASSERT_EQ((*second)->role(), lib::shell::SingleInstance::Role::Secondary);
    // A successful hand-over means the primary has taken the message, so the count below is
    // checked without waiting. The ü takes two bytes in UTF-8 and has to arrive unchanged.
    EXPECT_TRUE((*second)->hand_over({{"orvo", "--autostart", "ü"}, "/home/x"}, std::chrono::seconds(10)));
    ASSERT_EQ(received.count(), 1u);
    // No lock is taken here: one hand-over was made, and count() has just seen it arrive.
    EXPECT_EQ(received.messages[0].args, (std::vector<std::string>{"orvo", "--autostart", "ü"}));
    EXPECT_EQ(received.messages[0].cwd, "/home/x");

    // Once the first instance is gone, the next start takes over, even with the old socket file left.
    first->reset();
    second->reset();
    auto third = lib::shell::SingleInstance::acquire(dir / "run", "app.test");
    ASSERT_TRUE(third);
    EXPECT_EQ((*third)->role(), lib::shell::SingleInstance::Role::Primary);
}

// Hand-overs are read on a thread of their own, several at once: peers that connect and say nothing
// neither hold up a real second start nor stay open past the read limit, and at most a fixed number wait.
TEST(ShellSingleInstance, SilentPeersNeitherDelayAHandOverNorStay) {
    test::TempDir dir;
    auto first = lib::shell::SingleInstance::acquire(dir.path(), "app.test");
    ASSERT_TRUE(first);
    Received received;
    (*first)->serve(received.handler(), std::chrono::seconds(60));
    std::vector<int> silent;
    for (int i = 0; i < 10; ++i)
        silent.push_back(connect_silently(dir / "app.test.sock"));

    // Read one at a time, ten silent peers would each hold the reader for its whole limit.
    auto second = lib::shell::SingleInstance::acquire(dir.path(), "app.test");
    ASSERT_TRUE(second);
    // Each silent peer may stay for sixty seconds while this call allows five, so it can succeed
    // only if the server reads it alongside them.
    EXPECT_TRUE((*second)->hand_over({{"orvo"}, "/"}, std::chrono::seconds(5)));
    EXPECT_EQ(received.count(), 1u);

    // Past the cap the oldest waiting peer is closed first.
    for (std::size_t i = silent.size(); i < lib::shell::hand_over_max_waiting + 1; ++i)
        silent.push_back(connect_silently(dir / "app.test.sock"));
    // The loop above brought the peers to one more than the cap, so the first to connect has to
    // go. The wait is ten seconds and the read limit sixty, so it is the cap that closes it and
    // not the limit.
    EXPECT_TRUE(closed_by_server(silent.front()));
    // This includes the peer the server has dropped: its descriptor on this side stays open until
    // it is closed here.
    for (int fd : silent)
        ::close(fd);
    (*first)->stop_serving();

    // With a short limit, a silent peer is closed by the server.
    test::TempDir other;
    // A folder of its own means a lock of its own, so this start is a primary although the first
    // instance still exists.
    auto quick = lib::shell::SingleInstance::acquire(other.path(), "app.test");
    ASSERT_TRUE(quick);
    (*quick)->serve(received.handler(), std::chrono::milliseconds(50));
    int fd = connect_silently(other / "app.test.sock");
    // The limit is 50 ms and the wait up to ten seconds, which leaves a slow machine ample room.
    EXPECT_TRUE(closed_by_server(fd));
    ::close(fd);
    // Still only the real second start: a peer that leaves or is closed without a word yields no
    // message.
    EXPECT_EQ(received.count(), 1u);
}

// A folder where the socket belongs: the lock still makes the first start the only full instance, the
// reason is told, and a later start gives up at once instead of running beside it.
TEST(ShellSingleInstance, AFolderAtTheSocketLeavesTheLockInCharge) {
    test::TempDir dir;
    // The name the socket would be bound to is already taken, by something that is not a stale
    // socket file.
    std::filesystem::create_directories(dir / "app.test.sock");
    auto first = lib::shell::SingleInstance::acquire(dir.path(), "app.test");
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_EQ((*first)->role(), lib::shell::SingleInstance::Role::Primary);
    // A socket that cannot be opened does not make acquire() fail; the reason is kept beside the
    // primary role for the caller to report.
    ASSERT_TRUE((*first)->listen_error());
    EXPECT_NE((*first)->listen_error()->find((dir / "app.test.sock").string() + " is taken by a folder"),
              std::string::npos)
        << *(*first)->listen_error();
    (*first)->serve([](lib::shell::HandOver) {});  // nothing to serve; must not fail

    auto second = lib::shell::SingleInstance::acquire(dir.path(), "app.test");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)->role(), lib::shell::SingleInstance::Role::Secondary);
    // A start that kept trying until its limit would hold the test for a minute. The error asked
    // for below is the folder, not a time-out.
    auto sent = (*second)->hand_over({{"orvo"}, "/"}, std::chrono::seconds(60));
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().text().find("is a folder"), std::string::npos) << sent.error().text();
    // A leftover socket file may be replaced, but a folder may hold somebody's data, so neither
    // start may remove it.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "app.test.sock"));
}

TEST(ShellSingleInstance, HandOverWithoutAnyListenerFailsWithinItsLimit) {
    test::TempDir dir;
    auto first = lib::shell::SingleInstance::acquire(dir.path(), "app.test");
    auto second = lib::shell::SingleInstance::acquire(dir.path(), "app.test");
    ASSERT_TRUE(first && second);
    // The primary never serves: the connection is queued but never answered.
    auto sent = (*second)->hand_over({{"orvo"}, "/"}, std::chrono::milliseconds(200));
    // Being queued does not count as delivered: without an answer the second start has to learn
    // that its arguments reached nobody.
    EXPECT_FALSE(sent);
}

TEST(ShellAutostart, EntryStartsTheProgramWithAutostart) {
    test::TempDir dir;
    lib::shell::Autostart autostart(dir / "config", "/opt/Orvo 1/orvo");
    // A missing entry simply means off; it is not an error.
    EXPECT_FALSE(autostart.is_enabled());
    ASSERT_TRUE(autostart.enable());
    EXPECT_TRUE(autostart.is_enabled());
    EXPECT_EQ(autostart.entry_path(), dir / "config" / "autostart" / "app.orvo.desktop.desktop");
    auto text = storage::read_all(autostart.entry_path());
    ASSERT_TRUE(text);
    // The option stands outside the quotes, which makes it an argument of its own and not a part
    // of the path.
    EXPECT_NE(text->find("\nExec=\"/opt/Orvo 1/orvo\" --autostart\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(autostart.is_enabled());
    EXPECT_TRUE(autostart.disable()) << "disabling twice is fine";
}

TEST_F(ShellCore, TrayMenuAndSummon) {
    auto icon = std::make_shared<test::FakeTrayIcon>();
    // The icon has to be in the managed state before install(), which finds it there through the
    // app and gives it its entries and its activation callback.
    t.app().state().manage<platform::TrayIcon>(icon);
    ASSERT_TRUE(system::tray::install(t.app()));
    ASSERT_EQ(icon->entries.size(), 3u);
    EXPECT_EQ(icon->entries[0].label, "Open");
    EXPECT_EQ(icon->entries[1].label, "Talk");
    EXPECT_EQ(icon->entries[2].label, "Quit");

    // Minimised to begin with, so that the entry has to restore the window as well as show and
    // focus it.
    windows->windows["main"].minimized = true;
    // This plays the desktop reporting a click. It passes the entry's id, not the label the user
    // sees.
    icon->activated("talk");
    EXPECT_TRUE(windows->windows["main"].visible);
    EXPECT_FALSE(windows->windows["main"].minimized);
    EXPECT_TRUE(windows->windows["main"].focused);
    auto summons = t.events().named("app://summon");
    // One click sends one event; the payload is what sets Talk apart for the page.
    ASSERT_EQ(summons.size(), 1u);
    EXPECT_EQ(summons[0].payload, (json{{"listen", true}}));

    icon->activated("quit");
    // The exit need not be complete when the callback returns, hence the wait. Afterwards there
    // must be a single exit, with code 0.
    EXPECT_TRUE(t.shell().wait_for_exit(std::chrono::seconds(10)));
    EXPECT_EQ(t.shell().exits(), std::vector<int>{0});
}

// A visible main window and an installed tray, with the two things a close request depends on kept
// as plain fields.
struct CloseCase : ShellCore {
    std::shared_ptr<test::RecordingNotifier> notifier = std::make_shared<test::RecordingNotifier>();
    bool close_to_tray = false;
    // The label of the research session that is running, or nothing when there is none.
    std::optional<std::string> session;
    CloseCase() {
        t.app().state().manage<platform::Notifier>(notifier);
        auto hooks = t.app().state().try_get<core::AppInfoSources>();
        // The hooks read the fields at each call, so a test can change them between two close
        // requests without setting the hooks again.
        hooks->close_to_tray = [this](App&) { return close_to_tray; };
        hooks->research_session_label = [this](App&) { return session; };
        EXPECT_TRUE(system::tray::install(t.app()));
        // Visible from the start, so that hiding it is a change a test can see.
        windows->windows["main"].visible = true;
    }
};

TEST_F(CloseCase, QuitsWhenNotKeptInTheTray) {
    EXPECT_TRUE(t.call("window_close_requested").ok());
    EXPECT_TRUE(t.shell().wait_for_exit(std::chrono::seconds(10)));
    // The program ends without hiding the window first, and without a notice about a tray it does
    // not stay in.
    EXPECT_TRUE(windows->windows["main"].visible);
    EXPECT_TRUE(notifier->all().empty());
}

TEST_F(CloseCase, HidesToTheTrayAndTellsOnce) {
    close_to_tray = true;
    t.call("window_close_requested");
    // As if the user had opened the window again: the second request has to hide it once more but
    // must not repeat the notice.
    windows->windows["main"].visible = true;
    t.call("window_close_requested");
    EXPECT_FALSE(windows->windows["main"].visible);
    ASSERT_EQ(notifier->all().size(), 1u);
    EXPECT_EQ(notifier->all()[0].first, "Orvo");
    EXPECT_EQ(notifier->all()[0].second,
              "Orvo is still running in the tray. Click the tray icon to open it, or right-click it to quit.");
    // Hiding is not quitting, so no exit may have been asked for.
    EXPECT_TRUE(t.shell().exits().empty());
}

TEST_F(CloseCase, AnnouncesEachResearchSessionOnce) {
    // close_to_tray keeps its default of false here, so the notices come from the session alone.
    // The first two labels differ only in the spaces around them and count as one session: three
    // requests give two notices.
    session = "BTC momentum — 5h (running) ";
    t.call("window_close_requested");
    session = " BTC momentum — 5h (running)";
    t.call("window_close_requested");
    session = "ETH carry — 1h (running)";
    t.call("window_close_requested");
    auto shown = notifier->all();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, "Orvo keeps researching in the background");
    // The space at the label's end is gone from the text too; otherwise two spaces would stand
    // before "continues".
    EXPECT_EQ(shown[0].second,
              "BTC momentum — 5h (running) continues while the window is closed. Click the tray icon to open Orvo.");
    // Searching backwards from position 0 can match only at the start, so this checks how the text
    // begins.
    EXPECT_EQ(shown[1].second.rfind("ETH carry — 1h (running) continues", 0), 0u);
}

TEST_F(CloseCase, MissingWindowQuitsAndFailedHideStays) {
    close_to_tray = true;
    windows->fail_hide = "not mapped";
    std::vector<std::string> warnings;
    // The observer is set for the whole process and refers to a local list, so it has to be
    // removed before this test returns.
    log::set_observer([&](log::Level level, std::string_view, std::string_view message) {
        // The message is only a view, so its text is copied to be compared after the call.
        if (level == log::Level::Warn) warnings.emplace_back(message);
    });
    t.call("window_close_requested");
    // A window that could not be hidden is still there for the user, so the program stays as well.
    EXPECT_TRUE(t.shell().exits().empty());
    // With no window left there is nothing the tray could bring back, so the same request now
    // quits in spite of close_to_tray.
    windows->windows.erase("main");
    t.call("window_close_requested");
    EXPECT_TRUE(t.shell().wait_for_exit(std::chrono::seconds(10)));
    log::set_observer(nullptr);
    EXPECT_EQ(warnings, (std::vector<std::string>{"could not hide the main window: not mapped",
                                                  "close requested but the main window is gone; quitting"}));
}

TEST(ShellExit, RunsTheRegisteredStepsInOrder) {
    struct Case {
        std::string_view name;
        bool lab;
        // What the cancel step reports. Nothing stands for a lab without an orchestrator, zero for
        // an orchestrator with no runs in flight; the two lead to different steps.
        std::optional<std::size_t> runs;
        std::vector<std::string> steps;
        bool reported;
    };
    // Waking stops first and the chat sessions last in each case. Without a lab nothing lies
    // between them. With one, runs are cancelled and the database is checkpointed at the end;
    // workers and the session come in between only if cancelling gave a number. A count of 0 takes
    // the same path as 3 but is not reported.
    Case const cases[] = {
        {"nothing of the lab", false, std::nullopt, {"wake", "chat"}, false},
        {"lab without orchestrator", true, std::nullopt, {"wake", "cancel", "db", "chat"}, false},
        {"lab with three runs", true, 3, {"wake", "cancel", "workers", "session", "db", "chat"}, true},
        {"lab with none in flight", true, 0, {"wake", "cancel", "workers", "session", "db", "chat"}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Setup is left out so that the steps registered below are the ones that run.
        test::TestApp t({.run_setup = false});
        std::vector<std::string> steps;
        auto exit = std::make_shared<core::ExitSteps>();
        exit->stop_wake_listener = [&] { steps.push_back("wake"); };
        // This is a question and not a step, so it leaves no mark in the list.
        exit->lab_started = [&] { return c.lab; };
        exit->cancel_agent_runs = [&] { steps.push_back("cancel"); return c.runs; };
        exit->end_workers = [&] { steps.push_back("workers"); };
        exit->checkpoint_session = [&] { steps.push_back("session"); };
        exit->checkpoint_database = [&] { steps.push_back("db"); };
        exit->stop_chat_sessions = [&] { steps.push_back("chat"); };
        t.app().state().manage(exit);
        std::vector<std::string> infos;
        // Set just around on_exit(), so that messages from building the app are not counted, and
        // removed before the list it refers to goes at the end of the round.
        log::set_observer([&](log::Level level, std::string_view, std::string_view message) {
            if (level == log::Level::Info) infos.emplace_back(message);
        });
        lib::on_exit(t.app());
        log::set_observer(nullptr);
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(infos.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(infos[0], "lab: 3 agent run(s) stopped at exit; they resume at the next start");
        }
    }
    test::TestApp bare({.run_setup = false});
    lib::on_exit(bare.app());  // nothing registered: nothing to do
}

}  // namespace
}  // namespace orvo

namespace orvo::lib::shell {
namespace {

TEST(DroppedFiles, OnlyLocalFilesGiveTheirPaths) {
    // An empty host and localhost both mean this machine; on another host the same path would name
    // a different file. Escapes are decoded, so two%20words.txt becomes "two words.txt", the name
    // on the disk.
    auto paths = local_paths_from_uris({"file:///home/owner/notes.md", "file:///tmp/two%20words.txt",
                                        "file://localhost/srv/report.pdf", "file://otherhost/share/x.txt",
                                        "https://example.com/a.png", "not a uri", "file:relative.txt"});
    EXPECT_EQ(paths, (std::vector<std::string>{"/home/owner/notes.md", "/tmp/two words.txt", "/srv/report.pdf"}));
}

}  // namespace
}  // namespace orvo::lib::shell
