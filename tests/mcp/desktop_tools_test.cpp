#include <gtest/gtest.h>

#include "core/windows.h"
#include "fakes/fake_desktop.h"
#include "fakes/shell_fakes.h"
#include "mcp/tools/desktop_tools.h"
#include "system/ops/geometry.h"
#include "tool_fixture.h"

namespace orvo::mcp::test {
namespace {

using nlohmann::json;
using system::ops::Op;

// What each tool asks for, read from its arguments.
TEST(DesktopOps, ArgumentsBecomeOneOperation) {
    struct Case {
        char const* tool;
        char const* args;
        std::function<void(system::ops::SystemOp const&)> check;
    } cases[] = {
        {"mouse_move", R"({"x":10.5,"y":-10.5})", [](auto& op) { EXPECT_EQ(*op.x, 11); EXPECT_EQ(*op.y, -11); }},
        {"mouse_move", R"({"x":5000000000,"y":1,"fromScreenshot":false})",
         [](auto& op) { EXPECT_EQ(*op.x, 2147483647); EXPECT_TRUE(op.physical); }},
        {"mouse_move", R"({"x":1,"y":1,"physical":true,"fromScreenshot":true})", [](auto& op) { EXPECT_TRUE(op.physical); }},
        {"mouse_move", R"({"x":1,"y":1,"physical":false,"monitor":-1})",
         [](auto& op) { EXPECT_FALSE(op.physical); EXPECT_FALSE(op.monitor); }},
        {"mouse_click", R"({"button":"Right","x":1,"y":2,"monitor":1})",
         [](auto& op) { EXPECT_EQ(*op.button, "right"); EXPECT_EQ(*op.monitor, 1u); }},
        {"mouse_click", R"({"button":"   "})", [](auto& op) { EXPECT_EQ(*op.button, "left"); EXPECT_FALSE(op.x); }},
        {"wait", R"({"ms":20000})", [](auto& op) { EXPECT_EQ(op.ms, 10000u); }},
        {"wait", R"({"ms":-5})", [](auto& op) { EXPECT_EQ(op.ms, 0u); }},
        {"wait", R"({"ms":"500"})", [](auto& op) { EXPECT_EQ(op.ms, 0u); }},
        {"scroll", R"({"dx":250,"x":3})", [](auto& op) { EXPECT_EQ(op.dx, 100); EXPECT_EQ(*op.x, 3); EXPECT_FALSE(op.y); }},
        {"screenshot", R"({"maxWidth":100})", [](auto& op) { EXPECT_EQ(*op.max_width, 320u); }},
        {"screenshot", R"({"maxWidth":5000,"monitor":2})",
         [](auto& op) { EXPECT_EQ(*op.max_width, 3840u); EXPECT_EQ(*op.monitor, 2u); }},
        {"ui_tree", R"({"maxElements":-1})", [](auto& op) { EXPECT_EQ(*op.max_elements, 4294967295u); }},
        {"ui_tree", R"({"maxElements":4294967296})", [](auto& op) { EXPECT_EQ(*op.max_elements, 4294967295u); }},
        {"ui_tree", R"({"maxElements":-4294967296})", [](auto& op) { EXPECT_EQ(*op.max_elements, 2147483648u); }},
        {"ui_tree", R"({"window":"  Calc ","filter":" "})",
         [](auto& op) { EXPECT_EQ(*op.window, "Calc"); EXPECT_FALSE(op.filter); EXPECT_FALSE(op.max_elements); }},
        {"type_text", R"({"text":"   "})", [](auto& op) { EXPECT_EQ(op.text, "   "); }},
        {"press_keys", R"({"keys":" ctrl+c "})", [](auto& op) { EXPECT_EQ(op.combo, "ctrl+c"); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.args);
        auto built = tools::desktop_op(c.tool, json::parse(c.args));
        ASSERT_TRUE(built) << built.error().text;
        c.check(built->op);
    }

    struct Refused {
        char const* tool;
        json args;
        char const* text;
    } refusals[] = {
        {"drag", {{"fromX", 1}, {"fromY", 2}}, "Missing required argument \u201CtoX\u201D."},
        {"mouse_move", {{"x", "100"}, {"y", 1}}, "Missing required argument \u201Cx\u201D."},
        {"mouse_click", {{"x", 1}}, "Give both x and y, or neither to click at the current position."},
        {"mouse_click", {{"button", "back"}}, "button must be left, right or middle."},
        {"scroll", {{"dx", 0.4}}, "Give dx and/or dy."},
        {"type_text", {{"text", ""}}, "text must not be empty."},
        {"type_text", {{"text", std::string(10001, 'a')}}, "text is too long (max 10 000 characters)."},
        {"ui_action", {{"action", "click"}}, "Missing required argument \u201Celement\u201D."},
        {"focus_window", json::object(), "Missing required argument \u201Ctitle\u201D."},
    };
    for (auto const& r : refusals) {
        auto built = tools::desktop_op(r.tool, r.args);
        ASSERT_FALSE(built) << r.tool;
        EXPECT_EQ(built.error().text, r.text) << r.tool;
    }
    std::string emoji;
    for (int i = 0; i < 10000; ++i)
        emoji += "\U0001F600";
    EXPECT_TRUE(tools::desktop_op("type_text", {{"text", emoji}}));
}

TEST(DesktopOps, ScreenshotDescription) {
    auto items = tools::screenshot_content(
        {{"image", "QUJD"}, {"width", 1366}, {"height", 768}, {"monitor", 0}, {"scale", 1920.0 / 1366}, {"offsetX", -1920},
         {"offsetY", 0}});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (json{{"type", "image"}, {"data", "QUJD"}, {"mimeType", "image/jpeg"}}));
    EXPECT_EQ(items[1]["text"],
              "Screenshot of monitor 0: 1366\u00D7768 px. One screenshot pixel = 1.406 screen pixels; the monitor's "
              "top-left is at (-1920, 0). Give mouse/drag coordinates in these screenshot pixels and set monitor=0 "
              "(pass physical=true for raw screen pixels).");
    auto bare = tools::screenshot_content(json::object());
    EXPECT_EQ(bare[0]["data"], "");
    EXPECT_TRUE(bare[1]["text"].get<std::string>().starts_with(
        "Screenshot of monitor primary: 0\u00D70 px. One screenshot pixel = 1.000 screen pixels; the monitor's "
        "top-left is at (0, 0)."))
        << bare[1];
}

// The doubles go in before start-up, which keeps them.
struct Doubles {
    std::shared_ptr<orvo::test::FakeScreen> screen = std::make_shared<orvo::test::FakeScreen>();
    std::shared_ptr<orvo::test::FakeInput> input = std::make_shared<orvo::test::FakeInput>();
    std::shared_ptr<orvo::test::FakeDesktopWindows> windows = std::make_shared<orvo::test::FakeDesktopWindows>();
    std::shared_ptr<orvo::test::FakeWindows> shell_windows = std::make_shared<orvo::test::FakeWindows>();
    void install(App& app) {
        app.state().manage<platform::Screen>(screen);
        app.state().manage<platform::Input>(input);
        app.state().manage<platform::DesktopWindows>(windows);
        app.state().manage<core::Windows>(shell_windows);
    }
};

class DesktopTools : public Doubles, public ToolTest {
protected:
    DesktopTools() : ToolTest([this](App& app) { install(app); }) {
        system::ops::forget_screen_geometry();
        edit_settings([](Settings& s) { s.permissions.screen = s.permissions.computerControl = true; });
    }
    ~DesktopTools() override { system::ops::forget_screen_geometry(); }
    void main_in_front(bool front) {
        std::lock_guard lock(shell_windows->mutex_);
        shell_windows->windows["main"] = {.visible = true, .minimized = false, .focused = front};
    }
};

TEST_F(DesktopTools, PauseAndOwnWindowGuard) {
    auto approvals = use_approvals();
    pair({remote::PairedDevice{.id = "pc-office-1", .name = "Office PC"}});
    approvals->set_pending(true);
    auto pause = *approvals->input_pause_reason();
    for (auto [tool, args] : std::vector<std::pair<char const*, json>>{
             {"ui_action", {{"element", "e1"}, {"action", "click"}}},
             {"mouse_move", {{"x", 1}, {"y", 1}}},
             {"mouse_click", json::object()},
             {"drag", {{"fromX", 1}, {"fromY", 1}, {"toX", 2}, {"toY", 2}}},
             {"scroll", {{"dx", 1}}},
             {"type_text", {{"text", "a"}}},
             {"press_keys", {{"keys", "a"}}},
             {"focus_window", {{"title", "x"}}},
             {"mouse_click", {{"device", "Office PC"}}}}) {
        EXPECT_EQ(refused(tool, args), pause) << tool;
    }
    // The keyboard tools check their argument first.
    EXPECT_EQ(refused("type_text", {{"text", ""}}), "text must not be empty.");
    for (char const* tool : {"list_monitors", "list_windows"})
        EXPECT_FALSE(call(tool).is_error) << tool;
    EXPECT_FALSE(call("wait", {{"ms", 0}}).is_error);
    // The numbers a tool requires are checked with its other numbers, before the pause.
    EXPECT_EQ(refused("drag"), "Missing required argument \u201CfromX\u201D.");
    EXPECT_NE(refused("ui_tree"), pause);
    approvals->set_pending(false);

    main_in_front(true);
    std::string own = "Orvo's own window is in front, and Orvo never types into itself. Bring the target app to the "
                      "front first (focus_window or open_app), then try again.";
    EXPECT_EQ(refused("press_keys", {{"keys", "ctrl+c"}}), own);
    EXPECT_EQ(refused("press_keys", {{"keys", "alt+tab+a"}}), own);
    EXPECT_EQ(refused("type_text", {{"text", "hello"}}), own);
    EXPECT_EQ(ok("press_keys", {{"keys", "alt+tab"}})["pressed"], "alt+tab");
    EXPECT_EQ(ok("press_keys", {{"keys", "shift + alt + tab"}})["ok"], true);
    // On a paired PC the guard does not apply; the remote route answers for itself (here: no pairing key for
    // this made-up device).
    EXPECT_EQ(refused("type_text", {{"text", "hello"}, {"device", "Office PC"}}),
              "The pairing key for Office PC is missing. Remove it in Settings \u2192 Devices and pair again.");
    main_in_front(false);
    EXPECT_FALSE(call("type_text", {{"text", "hello"}}).is_error);
}

TEST_F(DesktopTools, ActionsAnswerAndFollowUpScreenshots) {
    screen->list = {{"Main", 0, 0, 1920, 1080, 1.0f, true}};
    auto moved = ok("mouse_move", {{"x", 11}, {"y", 20}, {"physical", true}});
    EXPECT_EQ(moved["screen"], json::array({11, 20}));

    auto answer = tools::call_tool(t_.app(), "mouse_move",
                                   {{"x", 5}, {"y", 5}, {"physical", true}, {"screenshotAfter", true}});
    auto result = boost::asio::co_spawn(t_.app().runtime().io(), std::move(answer), boost::asio::use_future).get();
    ASSERT_EQ(result.content.size(), 3u);
    EXPECT_FALSE(result.is_error);
    EXPECT_EQ(result.content[1]["type"], "image");
    EXPECT_TRUE(result.content[2]["text"].get<std::string>().find("One screenshot pixel = 1.406 screen pixels") !=
                std::string::npos)
        << result.content[2];

    // The follow-up's refusal is reported inside a successful answer.
    edit_settings([](Settings& s) { s.permissions.screen = false; });
    auto refused_shot = tools::call_tool(t_.app(), "mouse_move",
                                         {{"x", 5}, {"y", 5}, {"physical", true}, {"screenshotAfter", true}});
    result = boost::asio::co_spawn(t_.app().runtime().io(), std::move(refused_shot), boost::asio::use_future).get();
    ASSERT_EQ(result.content.size(), 2u);
    EXPECT_FALSE(result.is_error);
    EXPECT_TRUE(result.content[1]["text"].get<std::string>().starts_with("(Couldn't take the follow-up screenshot: "));
    // "true" as a string asks for nothing.
    EXPECT_EQ(call("mouse_move", {{"x", 5}, {"y", 5}, {"physical", true}, {"screenshotAfter", "true"}}).is_error, false);
}

}  // namespace
}  // namespace orvo::mcp::test
