#include <gtest/gtest.h>

#include <future>
#include <atomic>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "lib/setup.h"
#include "fakes/fake_desktop.h"
#include "core/runtime.h"
#include "settings/settings.h"
#include "support/processes.h"
#include "support/harness.h"
#include "system/control/session.h"
#include "system/desktop/init.h"
#include "system/ops/geometry.h"
#include "system/ops/run.h"

namespace orvo::system {
namespace {

using nlohmann::json;
using ops::Origin;
using namespace std::chrono_literals;
using orvo::test::eventually;

struct Gate : ::testing::Test, test::FakeDesktopDoubles {
    // Start-up runs once the doubles are in place, so it keeps them.
    test::TestApp t{test::TestApp::Options{.run_setup = false}};
    std::shared_ptr<test::FakeIndicator> hud = std::make_shared<test::FakeIndicator>();
    std::shared_ptr<control::ControlSession> session = std::make_shared<control::ControlSession>();

    void SetUp() override {
        ops::forget_screen_geometry();
        auto& s = t.app().state();
        manage_desktop(s);
        s.manage<control::IndicatorWindow>(hud);
        session->retire_after = 50ms;
        session->pause_for = 200ms;
        s.manage<control::ControlSession>(session);
        ASSERT_TRUE(lib::setup(t.app()));  // keeps the doubles above
        permit(true, true, true);
    }
    void TearDown() override { ops::forget_screen_geometry(); }

    void permit(bool screen_on, bool control_on, bool apps_on, bool allow_screen = true, bool allow_control = true) {
        ASSERT_TRUE(settings::update(t.app(), [=](Settings& s) {
            s.permissions.screen = screen_on;
            s.permissions.computerControl = control_on;
            s.permissions.apps = apps_on;
            s.devices.allowScreen = allow_screen;
            s.devices.allowControl = allow_control;
        }));
    }

    Result<json> run(json op, Origin origin = Origin::Local) {
        auto parsed = ops::parse_op(op);
        if (!parsed)
            return parsed.error();
        auto answer = std::make_shared<std::promise<Result<json>>>();
        boost::asio::co_spawn(
            t.app().runtime().io(),
            [&, answer, op = *parsed]() -> boost::asio::awaitable<void> {
                answer->set_value(co_await ops::run_checked(t.app(), op, origin));
            },
            boost::asio::detached);
        return answer->get_future().get();
    }

    std::vector<json> activity() {
        std::vector<json> out;
        for (auto const& e : t.events().named("control://activity"))
            out.push_back(e.payload);
        return out;
    }

};

TEST_F(Gate, PermissionTable) {
    struct Case {
        char const* op;
        Origin origin;
        bool screen, control, apps, allow_screen, allow_control;
        char const* code;  // null: admitted
    } cases[] = {
        {R"({"op":"screenshot"})", Origin::Local, false, true, true, true, true, "screen_disabled"},
        {R"({"op":"uiTree"})", Origin::Remote, true, true, true, false, true, "screen_disabled"},
        {R"({"op":"listWindows"})", Origin::Local, true, false, true, true, true, "control_disabled"},
        {R"({"op":"listWindows"})", Origin::Remote, true, true, true, false, true, "screen_disabled"},
        {R"({"op":"listWindows"})", Origin::Remote, false, false, true, true, false, nullptr},
        {R"({"op":"mouseMove","x":1,"y":1})", Origin::Local, true, false, true, true, true, "control_disabled"},
        {R"({"op":"typeText","text":"a"})", Origin::Remote, true, true, true, true, false, "control_disabled"},
        {R"({"op":"openApp","name":"x"})", Origin::Remote, true, true, false, true, false, "control_disabled"},
        {R"({"op":"openApp","name":"x"})", Origin::Local, true, true, false, true, true, "apps_disabled"},
        {R"({"op":"listApps"})", Origin::Local, true, true, false, true, true, "apps_disabled"},
        {R"({"op":"listApps"})", Origin::Remote, true, true, false, true, false, nullptr},
        {R"({"op":"openTarget","target":"x"})", Origin::Remote, true, true, false, false, true, nullptr},
        {R"({"op":"info"})", Origin::Local, false, false, false, false, false, nullptr},
        {R"({"op":"listMonitors"})", Origin::Remote, false, false, false, false, false, nullptr},
        {R"({"op":"wait","ms":0})", Origin::Local, false, false, false, false, false, nullptr},
    };
    for (auto const& c : cases) {
        permit(c.screen, c.control, c.apps, c.allow_screen, c.allow_control);
        auto checked = ops::check_permissions(t.app(), *ops::parse_op(json::parse(c.op)), c.origin);
        if (c.code) {
            ASSERT_FALSE(checked) << c.op;
            EXPECT_EQ(checked.error().code(), c.code) << c.op;
        } else {
            EXPECT_TRUE(checked) << c.op << ": " << checked.error().text();
        }
    }
    permit(false, false, false, false, false);
    EXPECT_EQ(run(json{{"op", "screenshot"}}).error().text(),
              "“See your screen” is off in Orvo → Settings → Permissions. Ask the owner to turn it on for screenshots "
              "and reading windows.");
    EXPECT_EQ(run(json{{"op", "mouseClick"}}, Origin::Remote).error().text(),
              "This PC is a Orvo Agent but “Allow control” is off in Settings → Devices, so the remote controller "
              "can't move the mouse, type or open apps here.");
    EXPECT_EQ(run(json{{"op", "listApps"}}).error().text(),
              "“Open apps and links” is off in Orvo → Settings → Permissions. Ask the owner to turn it on.");
    EXPECT_TRUE(activity().empty());  // refusals touch nothing
    EXPECT_EQ(session->running.load(), 0u);
}

TEST_F(Gate, StopPausesInputOnlyAndReleasesWhatIsHeld) {
    bool revoked = false;
    std::promise<void> interrupted;
    session->set_hooks({[&] { revoked = true; }, [&] { interrupted.set_value(); }});
    input->physically_down = {0xA0, 0x10};  // the owner holds left Shift
    {
        auto c = input->open();
        ASSERT_TRUE(c->key({platform::Key::Kind::Virtual, 0x11}, platform::KeyDirection::Press));
    }
    auto before = input->events().size();
    ASSERT_TRUE(t.call("control_stop").ok());
    EXPECT_TRUE(revoked);
    EXPECT_EQ(interrupted.get_future().wait_for(5s), std::future_status::ready);
    auto events = input->events();
    EXPECT_EQ(std::vector<std::string>(events.begin() + long(before), events.end()),
              (std::vector<std::string>{"release held", "up vkA0", "up vk10"}));
    ASSERT_FALSE(activity().empty());
    EXPECT_EQ(activity().back()["active"], false);
    EXPECT_EQ(activity().back()["device"], nullptr);

    auto click = run(json{{"op", "mouseClick"}});
    ASSERT_FALSE(click);
    EXPECT_EQ(click.error().code(), "control_stopped");
    EXPECT_EQ(click.error().text(), ops::control_stopped_text);
    EXPECT_TRUE(run(json{{"op", "screenshot"}}));
    EXPECT_TRUE(run(json{{"op", "listWindows"}}));
    EXPECT_TRUE(eventually([&] { return static_cast<bool>(run(json{{"op", "mouseMove"}, {"x", 3}, {"y", 3}})); }));
}

TEST_F(Gate, ActivityShowsOnceAndRetiresAfterTheLastOperation) {
    ASSERT_TRUE(run(json{{"op", "mouseClick"}, {"x", 10}, {"y", 10}}));
    ASSERT_TRUE(run(json{{"op", "mouseClick"}, {"x", 20}, {"y", 10}}));
    auto shows = [&] {
        auto log = hud->log();
        return std::count(log.begin(), log.end(), "show");
    };
    EXPECT_EQ(shows(), 1);
    ASSERT_GE(activity().size(), 1u);
    EXPECT_EQ(activity()[0]["active"], true);
    EXPECT_EQ(activity()[0]["action"], "Clicking");
    ASSERT_TRUE(run(json{{"op", "mouseClick"}, {"x", 20}, {"y", 10}}, Origin::Remote));
    EXPECT_EQ(shows(), 2);
    auto all = activity();
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]["device"], "a paired PC");
    EXPECT_TRUE(eventually([&] { return activity().size() == 3; }));
    EXPECT_EQ(activity().back()["active"], false);
    EXPECT_FALSE(hud->visible());
    auto status = t.call("control_status");
    EXPECT_EQ(status.value["active"], false);
    EXPECT_EQ(status.value["action"], "");
    EXPECT_EQ(status.value["at"].get<std::string>().back(), 'Z');
    // The record's members come in their fixed order, in the answer and on the event.
    EXPECT_TRUE(status.text.starts_with(R"({"active":false,"device":null,"action":"","at":")")) << status.text;
    auto sent = t.events().named("control://activity");
    EXPECT_TRUE(sent.back().text.starts_with(R"({"active":false,"device":null,"action":"","at":")")) << sent.back().text;
}

TEST_F(Gate, ClicksNeverLandOnOwnWindowsButMayOnTheIndicator) {
    auto pid = static_cast<std::uint32_t>(getpid());
    windows->windows = {{800, "Orvo", pid, {0, 0, 500, 400}, true}, {900, "Orvo control", pid, {100, 16, 420, 56}, true}};
    input->cursor = platform::Point{50, 300};
    auto in_place = run(json{{"op", "mouseClick"}});
    ASSERT_FALSE(in_place);
    EXPECT_EQ(in_place.error().code(), "on_mivor");
    auto drag = run(json{{"op", "drag"}, {"fromX", 1300}, {"fromY", 700}, {"toX", 10}, {"toY", 100}, {"physical", true}});
    EXPECT_EQ(drag.error().code(), "on_mivor");
    for (auto const& e : input->events())
        EXPECT_EQ(e.find("press"), std::string::npos) << e;
    EXPECT_TRUE(run(json{{"op", "mouseMove"}, {"x", 10}, {"y", 10}, {"physical", true}}));

    // The indicator (placed centred at 750,16 by now) is hidden for a click on it and shown again after.
    hud->built = hud->shown = true;
    windows->windows.erase(windows->windows.begin());
    auto on_hud = run(json{{"op", "mouseClick"}, {"x", 1173}, {"y", 40}, {"physical", true}});
    ASSERT_TRUE(on_hud) << on_hud.error().text();
    auto log = hud->log();
    auto hide = std::find(log.begin(), log.end(), "hide");
    ASSERT_NE(hide, log.end()) << ::testing::PrintToString(log);
    EXPECT_NE(std::find(hide, log.end(), "show"), log.end());
}

TEST_F(Gate, ScreenshotRecordsGeometryForLaterPoints) {
    screen->list = {{"A", 0, 0, 1920, 1080, 1.0f, false}, {"B", 1920, 0, 2560, 1440, 1.0f, true}};
    auto shot = run(json{{"op", "screenshot"}});
    ASSERT_TRUE(shot) << shot.error().text();
    EXPECT_EQ((*shot)["monitor"], 1);
    EXPECT_EQ((*shot)["width"], 1366);
    EXPECT_EQ((*shot)["mimeType"], "image/jpeg");
    EXPECT_EQ((*shot)["offsetX"], 1920);
    auto preview = run(json{{"op", "screenshot"}, {"preview", true}, {"maxWidth", 640}});
    ASSERT_TRUE(preview);
    screen->desktop = {0, 0, 4480, 1440};
    auto moved = run(json{{"op", "mouseMove"}, {"x", 683}, {"y", 384}});
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ((*moved)["screen"], json::array({1920 + 1280, 720}));
    EXPECT_EQ(run(json{{"op", "screenshot"}, {"monitor", 2}}).error().text(),
              "There is no monitor 2; this PC has 2 (0–1).");
    screen->list[1].width = 1920;
    EXPECT_EQ(run(json{{"op", "mouseMove"}, {"x", 1}, {"y", 1}}).error().code(), "display_changed");
}

TEST_F(Gate, ExecutorAnswers) {
    auto info = run(json{{"op", "info"}});
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["mivorVersion"], "0.3.0");
    EXPECT_EQ((*info)["monitors"][0]["primary"], true);
    auto keys = run(json{{"op", "pressKeys"}, {"combo", "Ctrl + C"}});
    ASSERT_TRUE(keys);
    EXPECT_EQ((*keys)["pressed"], "Ctrl + C");
    EXPECT_EQ(run(json{{"op", "openApp"}, {"name", "zz no such app qq"}}).error().code(), "app_not_found");
    EXPECT_EQ(run(json{{"op", "openTarget"}, {"target", "ftp://host/file"}}).error().code(), "target_not_allowed");
    EXPECT_EQ((*run(json{{"op", "wait"}, {"ms", 0}}))["waitedMs"], 0);
    screen->fail = "display gone";
    EXPECT_EQ(run(json{{"op", "info"}}).error().code(), "screenshot_failed");
}

TEST_F(Gate, StopEndsAWait) {
    // The wait takes its stop token as it starts, which the test cannot see: it is stopped until it ends.
    std::atomic<bool> ended{false};
    std::thread stopper([&] {
        eventually([&] {
            control::stop(t.app());
            return ended.load();
        });
    });
    auto waited = run(json{{"op", "wait"}, {"ms", 10000}});
    ended = true;
    stopper.join();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().code(), "control_stopped");
}

TEST(IndicatorPlacement, MonitorUnderThePointerAndCovering) {
    std::vector<MonitorDesc> monitors = {{0, "A", 0, 0, 1920, 1080, 1.0f, true}, {1, "B", 1920, 0, 2560, 1440, 1.5f, false}};
    auto on_b = control::indicator_frame(monitors, platform::Point{2000, 10});
    EXPECT_EQ(on_b.width, 630);
    EXPECT_EQ(on_b.height, 84);
    EXPECT_EQ(on_b.y, 24);
    EXPECT_EQ(on_b.x, 1920 + (2560 - 630) / 2);
    auto fallback = control::indicator_frame(monitors, std::nullopt);
    EXPECT_EQ(fallback.x, (1920 - 420) / 2);
    platform::ScreenRect f{100, 100, 420, 56};
    EXPECT_TRUE(control::indicator_covers(f, {523, 120}));
    EXPECT_FALSE(control::indicator_covers(f, {524, 120}));
    EXPECT_TRUE(control::indicator_covers(f, {96, 120}));
    EXPECT_FALSE(control::indicator_covers(f, {95, 120}));
    EXPECT_TRUE(control::indicator_covers(f, {200, 96}));
    EXPECT_FALSE(control::indicator_covers(f, {200, 160}));
}

}  // namespace
}  // namespace orvo::system
