/*
 * Drives the reading of a window's controls and the actions on them against a fake window list and
 * a fake control tree, so bounds, refusals and messages can be provoked exactly. A read stores its
 * tree and hands out element ids; an action looks up the id, finds the element again in the live
 * tree, then acts or answers with a point to click. The store outlives a test, so both fixtures
 * empty it before and after. The first fixture calls these functions directly; the second goes
 * through the executor with permissions, a time limit and the stop switch.
 */
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_ui_tree.h"
#include "lib/setup.h"
#include "settings/settings.h"
#include "support/harness.h"
#include "system/control/session.h"
#include "system/ops/geometry.h"
#include "system/ops/run.h"
#include "core/app.h"
#include "core/runtime.h"
#include "system/desktop/commands.h"
#include "system/uia/uia.h"

namespace orvo::system {
namespace {

using nlohmann::json;
using platform::ControlType;
using platform::UiPattern;
using namespace std::chrono_literals;

// The fixture's desktop takes windows with this process id for Orvo's own, which a read refuses or
// passes over.
constexpr std::uint32_t own_pid = 4242;
constexpr std::uint32_t other_pid = 77;

platform::TopWindow top(platform::WindowId id, std::string title, std::uint32_t pid) {
    platform::TopWindow w;
    w.id = id;
    w.title = std::move(title);
    w.pid = pid;
    w.frame = {0, 0, 800, 600};
    w.visible = true;
    return w;
}

// Window 1 belongs to another program and is in front, so a read that names no window lands on
// `root`.
struct Uia : ::testing::Test {
    std::shared_ptr<test::FakeDesktopWindows> windows = std::make_shared<test::FakeDesktopWindows>();
    std::shared_ptr<test::FakeUiTree> tree = std::make_shared<test::FakeUiTree>();
    std::shared_ptr<test::FakeUiNode> root = tree->window(1);
    Desktop desktop{nullptr, nullptr, windows, own_pid, tree};

    void SetUp() override {
        // The trees are kept outside the fixture. One left by an earlier test would turn an
        // expected no_tree into another error.
        uia::forget_trees();
        windows->windows = {top(1, "Notes — Editor", other_pid)};
        windows->front = 1;
    }
    void TearDown() override { uia::forget_trees(); }

    // The clock is the fake tree's, the same object whose per_read delay has to use up the time
    // limit of the walk.
    Result<json> read(uia::TreeRequest request = {}) { return uia::read_tree(desktop, request, *tree->clock); }
    Result<json> act(std::string element, std::string action, std::optional<std::string> value = std::nullopt) {
        return uia::perform_action(desktop, {std::move(element), std::move(action), std::move(value)}, *tree->clock);
    }
    static std::vector<std::string> names(json const& tree) {
        std::vector<std::string> out;
        for (auto const& e : tree["elements"])
            out.push_back(e["name"]);
        return out;
    }
};

TEST_F(Uia, ElementLimitAndTruncation) {
    for (int i = 0; i < 5; ++i)
        root->add(ControlType::Button, fmt::format("B{}", i));
    // A limit of 0 is raised to 1. `truncated` tells that the limit was reached, not that
    // something was left out: five buttons with a limit of 5 give true, with 6 false.
    struct Case {
        std::optional<std::uint32_t> max;
        std::size_t count;
        bool truncated;
    } cases[] = {{0, 1, true}, {1, 1, true}, {5, 5, true}, {6, 5, false}, {std::nullopt, 5, false},
                 {4294967295u, 5, false}};
    for (auto const& c : cases) {
        auto answer = read({.max_elements = c.max});
        ASSERT_TRUE(answer) << answer.error().text();
        EXPECT_EQ((*answer)["count"], c.count);
        EXPECT_EQ((*answer)["elements"].size(), c.count);
        EXPECT_EQ((*answer)["truncated"], c.truncated) << c.count;
    }
    // 150 by default, at most 400.
    for (int i = 0; i < 500; ++i)
        root->add(ControlType::ListItem, fmt::format("Row {}", i));
    EXPECT_EQ((*read())["count"], 150);
    EXPECT_EQ((*read({.max_elements = 1000}))["count"], 400);
}

TEST_F(Uia, WalkBoundsEndTheWalkWithoutTruncation) {
    root->add(ControlType::Button, "First");
    platform::UiProps pane;
    // These panes are not candidates, but reading one still counts. The walk stops after 4000
    // reads, inside the 4100 panes, so the last button isn't reached. `truncated` stays false
    // because the element limit didn't end the walk.
    pane.control_type = 1;
    for (int i = 0; i < 4100; ++i)
        root->add_props(pane);
    root->add(ControlType::Button, "Beyond the bound");
    auto answer = read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(names(*answer), std::vector<std::string>{"First"});
    EXPECT_EQ((*answer)["truncated"], false);
    EXPECT_EQ(tree->reads.load(), 4000);

    // Time: 10 ms per element read puts 3 s after some 300 elements.
    root->kids.resize(1);
    for (int i = 0; i < 400; ++i)
        root->add_props(pane);
    root->add(ControlType::Button, "Too late");
    // 400 panes are far below the bound of 4000 reads, so here only the time limit can keep the
    // last button out.
    tree->per_read = std::chrono::milliseconds(10);
    answer = read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(names(*answer), std::vector<std::string>{"First"});
    EXPECT_EQ((*answer)["truncated"], false);
}

TEST_F(Uia, WhatIsCollected) {
    root->add(ControlType::Button, "  Save  ");
    root->add(ControlType::Button, "");  // no name: not a candidate
    auto edit = root->add(ControlType::Edit, "");  // a candidate without name, value or shortcut
    auto named_edit = root->add(ControlType::Edit, "Title");
    named_edit->text = "  draft  ";
    auto hidden = root->add(ControlType::Button, "Hidden");
    // The same properties are added four times: disabled, off screen, with an empty rectangle and
    // with a real one. Only the last is collected.
    platform::UiProps off;
    off.control_type = static_cast<std::int32_t>(ControlType::CheckBox);
    off.name = "Disabled";
    off.rect = platform::UiRect{0, 0, 10, 10};
    off.enabled = false;
    root->add_props(off);
    off.enabled = true;
    off.offscreen = true;
    off.name = "Offscreen";
    root->add_props(off);
    off.offscreen = std::nullopt;  // unreadable counts as on screen
    off.name = "Unknown place";
    off.shortcut = " Ctrl+U ";
    // Rectangles hold left, top, right and bottom. This one ends before it begins, while {5, 6,
    // 25, 36} is 20 wide and 30 high.
    off.rect = platform::UiRect{5, 6, 1, 1};  // empty: not a candidate
    root->add_props(off);
    off.rect = platform::UiRect{5, 6, 25, 36};
    root->add_props(off);
    root->add(ControlType::Document, std::string(200, 'x'));
    // Left equals right, so the button has no width and drops out although it has a name.
    hidden->set_rect({10, 10, 10, 30});
    // Children of a candidate are walked too.
    root->kids[0]->add(ControlType::MenuItem, "Save as");

    auto answer = read();
    ASSERT_TRUE(answer) << answer.error().text();
    auto const& e = (*answer)["elements"];
    // A child comes right after its parent and before the parent's siblings: Save, Save as, Title,
    // Unknown place, then the document. The edit without name, value or shortcut is not in the
    // answer.
    ASSERT_EQ(e.size(), 5u) << e.dump(1);
    EXPECT_EQ(e[0]["name"], "Save");
    EXPECT_EQ(e[0]["type"], "button");
    EXPECT_EQ(e[0]["rect"], json::parse(R"({"x":10,"y":10,"width":40,"height":20})"));
    EXPECT_EQ(e[1]["name"], "Save as");
    EXPECT_EQ(e[2]["value"], "draft");
    EXPECT_EQ(e[2]["type"], "textbox");
    EXPECT_EQ(e[3]["name"], "Unknown place");
    EXPECT_EQ(e[3]["shortcut"], "Ctrl+U");
    EXPECT_EQ(e[3]["value"], nullptr);
    EXPECT_EQ(e[3]["focusable"], false);
    // Of the 200 characters the first 160 are kept, and an ellipsis marks the cut.
    EXPECT_EQ(e[4]["name"], std::string(160, 'x') + "\u2026");
    EXPECT_EQ((*answer)["window"], "Notes — Editor");
    EXPECT_EQ(std::string((*answer)["note"]).size(), 206u);
    (void)edit;
}

// Case and accents are ignored in the filter and in the names, so both spellings find the same two
// elements. "button" hits a type instead of a name, and an empty filter keeps all three.
TEST_F(Uia, FilterMatchesLooselyOnNameAndType) {
    root->add(ControlType::Button, "École");
    root->add(ControlType::Hyperlink, "ECOLE site");
    root->add(ControlType::CheckBox, "Other");
    EXPECT_EQ(names(*read({.filter = "ecole"})), (std::vector<std::string>{"École", "ECOLE site"}));
    EXPECT_EQ(names(*read({.filter = "ÉCOLE"})), (std::vector<std::string>{"École", "ECOLE site"}));
    EXPECT_EQ(names(*read({.filter = "button"})), std::vector<std::string>{"École"});
    EXPECT_EQ(names(*read({.filter = ""})).size(), 3u);
}

TEST_F(Uia, ChoosingTheWindow) {
    windows->windows = {top(1, "Notes — Editor", other_pid), top(2, "Orvo", own_pid), top(3, "Calculator", 90)};
    auto calc = tree->window(3);
    calc->add(ControlType::Button, "7");
    windows->front = 2;
    // Orvo in front: the first window of another program (topmost first) is read.
    EXPECT_EQ((*read())["window"], "Calculator");
    // The wanted title is trimmed and may be just a part of the real one, in either case.
    EXPECT_EQ((*read({.window = " calc "}))["window"], "Calculator");
    // Orvo's window is passed over when no window is named, but asking for it by name is an error.
    EXPECT_EQ(read({.window = "orvo"}).error().code(), "on_mivor");
    auto missing = read({.window = " Paint "});
    EXPECT_EQ(missing.error().code(), "window_not_found");
    EXPECT_EQ(missing.error().text(), "No open window matches \"Paint\".");
    windows->windows = {top(2, "Orvo", own_pid)};
    EXPECT_EQ(read().error().text(), "There is no foreground window to read.");
    windows->windows = {top(1, "Notes", other_pid)};
    tree->fail_lookup = "bus gone";
    EXPECT_EQ(read().error().text(), "AT-SPI accessibility call failed: bus gone");
    // `fail_lookup` is still set, yet the window list's error is the one reported: the windows are
    // listed before the tree is looked up.
    windows->fail = "no window manager";
    EXPECT_EQ(read().error().text(), "Couldn't list windows: no window manager");
}

TEST_F(Uia, IdsContinueAndEndWithTheirTree) {
    root->add(ControlType::Button, "One");
    root->add(ControlType::Button, "Two");
    auto first = *read();
    auto second = *read();
    std::string a = first["elements"][0]["id"], b = second["elements"][0]["id"];
    // The numbers run on across reads. The first tree used two, so the same button is two higher
    // in the second: after e1 and e2 it would be e3.
    EXPECT_EQ(std::stoi(b.substr(1)), std::stoi(a.substr(1)) + 2);
    // A second read of the same window replaces its tree, and the ids of the first go with it.
    EXPECT_EQ(act(a, "invoke").error().code(), "unknown_element");
    EXPECT_TRUE(act(" " + b + " ", "click"));
    // Spaces around an id are dropped, but the case of its letter counts.
    EXPECT_EQ(act("E" + b.substr(1), "click").error().code(), "unknown_element");

    // A fifth window drops the oldest tree.
    for (platform::WindowId id = 10; id < 14; ++id) {
        // Window 1 already has a tree, so windows 10 to 13 bring the number to five and push out
        // window 1's.
        windows->windows.push_back(top(id, fmt::format("Win {}", id), other_pid));
        tree->window(id)->add(ControlType::Button, "X");
        ASSERT_TRUE(read({.window = fmt::format("Win {}", id)}));
    }
    EXPECT_EQ(act(b, "click").error().code(), "unknown_element");
}

TEST_F(Uia, TheOwnersStopDropsTheTrees) {
    root->add(ControlType::Button, "One");
    std::string id = (*read())["elements"][0]["id"];
    // This app shares nothing with the fixture's desktop. That the stop still clears the ids shows
    // the store belongs to the process, not to an app.
    Runtime runtime{Runtime::Options{1, 1}};
    App app(runtime, {});
    desktop::control_stop(app);
    EXPECT_EQ(act(id, "invoke").error().code(), "no_tree") << "ids from before the stop are gone";
}

// The two errors tell apart a store without a tree and a tree without that id. A read that finds
// no elements still stores its tree, so the second call gets the other code.
TEST_F(Uia, EmptyStoreAndEmptyTree) {
    EXPECT_EQ(act("e1", "click").error().code(), "no_tree");
    auto empty = read();
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)["count"], 0);
    EXPECT_EQ(act("e1", "click").error().code(), "unknown_element");
}

TEST_F(Uia, Actions) {
    auto button = root->add(ControlType::Button, "Go", {100, 200, 141, 221});
    button->patterns = {UiPattern::Invoke, UiPattern::ScrollIntoView};
    auto box = root->add(ControlType::CheckBox, "Wrap");
    box->patterns = {UiPattern::Toggle};
    auto plain = root->add(ControlType::ListItem, "Row");
    auto field = root->add(ControlType::Edit, "Name");
    field->text = "old";
    auto fixed = root->add(ControlType::Edit, "Serial");
    fixed->text = "123";
    fixed->read_only = true;
    auto ids = *read();
    auto id = [&](int i) { return std::string(ids["elements"][i]["id"]); };

    // "press" is another word for invoke. The answer carries the main word, and the lines below
    // show that spaces and case don't matter.
    EXPECT_EQ(*act(id(0), "press"), (json{{"ok", true}, {"action", "invoke"}, {"element", id(0)}, {"name", "Go"}}));
    EXPECT_EQ((*act(id(0), " ScrollIntoView "))["action"], "scrollIntoView");
    EXPECT_EQ((*act(id(1), "toggle"))["window"], "Notes — Editor");
    EXPECT_EQ(act(id(1), "expand").error().code(), "no_pattern");
    // A click isn't carried out at this level; the answer names the middle of the rectangle,
    // rounded down: (100 + 141) / 2 = 120 and (200 + 221) / 2 = 210.
    EXPECT_EQ((*act(id(0), "Click"))["clickAt"], (json{{"x", 120}, {"y", 210}}));
    // Invoke without the pattern answers with the point to click instead.
    auto fallback = *act(id(2), "default");
    EXPECT_EQ(fallback["action"], "click");
    EXPECT_TRUE(fallback.contains("clickAt"));
    EXPECT_EQ((*act(id(3), "setValue", "new"))["action"], "setValue");
    EXPECT_EQ(field->text, "new");
    // "type" is another word for setValue. A missing value counts as empty text, so the field is
    // cleared instead of the call being refused.
    EXPECT_TRUE(act(id(3), "type"));
    EXPECT_EQ(field->text, "");
    auto refused = act(id(4), "settext", "x");
    EXPECT_EQ(refused.error().code(), "read_only");
    EXPECT_EQ(refused.error().text(), "\"Serial\" is read-only.");
    EXPECT_EQ(act(id(0), "setValue", "x").error().code(), "no_pattern");
    EXPECT_EQ(act(id(0), "wiggle").error().text(),
              "Unknown ui_action \"wiggle\". Use invoke, click, toggle, expand, collapse, select, focus, "
              "scrollIntoView or setValue.");
    EXPECT_EQ((*act(id(2), "setFocus"))["action"], "focus");
    (void)plain;
}

TEST_F(Uia, ClickUsesWhereTheElementIsNow) {
    auto button = root->add(ControlType::Button, "Go", {100, 200, 140, 220});
    auto id = std::string((*read())["elements"][0]["id"]);
    // The rectangle stored by the read would give 120,210. The answer 520,610 can only come from
    // reading it again at the time of the click.
    button->set_rect({500, 600, 541, 621});
    EXPECT_EQ((*act(id, "click"))["clickAt"], (json{{"x", 520}, {"y", 610}}));
}

TEST_F(Uia, StaleTrees) {
    auto button = root->add(ControlType::Button, "Go");
    auto id = std::string((*read())["elements"][0]["id"]);
    // The id is tied to what the element looked like when it was read, so a new name is enough to
    // make it stale. Giving the old name back makes the id good again.
    button->set_name("Gone");
    // The word is checked only once the element is found again.
    EXPECT_EQ(act(id, "wiggle").error().text(), "The window changed since ui_tree. Call ui_tree again to refresh the ids.");
    button->set_name("Go");
    windows->windows[0].pid = 5;  // the handle now belongs to another process
    EXPECT_EQ(act(id, "click").error().text(), "That window was closed since ui_tree. Call ui_tree again.");
    windows->windows.clear();
    EXPECT_EQ(act(id, "click").error().text(), "That window was closed since ui_tree. Call ui_tree again.");
}

TEST(ClickPoint, CoordinatesOfTheAnswer) {
    // A coordinate that is missing, not an integer or beyond the signed 64-bit range becomes 0.
    // One within that range keeps its low 32 bits: 4294967301 is 2^32 + 5 and gives 5.
    struct Case {
        char const* at;
        platform::Point p;
    } cases[] = {
        {R"({"x":100})", {100, 0}},
        {R"({"x":-5,"y":7})", {-5, 7}},
        {R"({"x":4294967301,"y":"9"})", {5, 0}},
        {R"({"x":1.5,"y":18446744073709551615})", {0, 0}},
        {R"([1,2])", {0, 0}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(ops::click_point(json::parse(c.at)), c.p) << c.at;
}

// Through the executor: the time limit, the stop switch and the click fallback.
struct UiOps : ::testing::Test, test::FakeDesktopDoubles {
    // Setup is held back until SetUp has put the fake desktop, the fake tree and the short time
    // limit into the state.
    test::TestApp t{test::TestApp::Options{.run_setup = false}};
    std::shared_ptr<test::FakeUiTree> tree = std::make_shared<test::FakeUiTree>();

    void SetUp() override {
        uia::forget_trees();
        auto& s = t.app().state();
        manage_desktop(s);
        s.manage<platform::UiAutomation>(tree);
        s.manage<ops::UiaTimeLimit>(std::make_shared<ops::UiaTimeLimit>(ops::UiaTimeLimit{100ms}));
        ASSERT_TRUE(lib::setup(t.app()));
        // Both permissions are granted, so a refusal in these tests comes from the rule under test
        // and not from the permission gate.
        ASSERT_TRUE(settings::update(t.app(), [](Settings& s) {
            s.permissions.screen = s.permissions.computerControl = true;
        }));
        windows->windows = {top(1, "Editor", other_pid)};
        windows->front = 1;
    }
    void TearDown() override {
        // A read that still hangs would keep its job waiting, so it is let go before the store is
        // emptied.
        tree->release();
        uia::forget_trees();
    }

    // Runs one operation on the app's own io context and blocks the test's thread until the answer
    // is there, so it must not be called from an io thread. An operation that can't be parsed
    // returns its error without being started.
    Result<json> execute(json op, ops::OpStopToken token = {}) {
        auto parsed = ops::parse_op(op);
        if (!parsed)
            return parsed.error();
        // Shared with the coroutine, because set_value may still be finishing there when get() has
        // already returned here.
        auto answer = std::make_shared<std::promise<Result<json>>>();
        boost::asio::co_spawn(
            t.app().runtime().io(),
            [&, answer, op = *parsed, token]() -> boost::asio::awaitable<void> {
                answer->set_value(co_await ops::execute(t.app(), op, token));
            },
            boost::asio::detached);
        return answer->get_future().get();
    }
    // Only moves and presses are kept, in their order, so one click shows up as two entries.
    std::vector<std::string> clicks() {
        std::vector<std::string> out;
        for (auto const& e : input->events())
            if (e.starts_with("press") || e.starts_with("move"))
                out.push_back(e);
        return out;
    }
};

TEST_F(UiOps, AHangingWindowTimesOut) {
    tree->window(1)->add(ControlType::Button, "Go");
    tree->hang = true;
    auto answer = execute({{"op", "uiTree"}});
    EXPECT_EQ(answer.error().code(), "uia_timeout");
    EXPECT_EQ(answer.error().text(),
              "The window didn't answer AT-SPI accessibility in time (it may be busy or not responding). Try again, or use "
              "a screenshot instead.");
    // The job finishes on its own once the window answers; the next read works.
    tree->release();
    EXPECT_TRUE(execute({{"op", "uiTree"}}));
}

TEST_F(UiOps, AStopAfterTheGateSkipsTheAction) {
    tree->window(1)->add(ControlType::Button, "Go");
    auto id = std::string((*execute({{"op", "uiTree"}}))["elements"][0]["id"]);
    // The token is made before the stop, like that of an operation already past the gate when the
    // owner stops it.
    ops::OpStopToken token;
    control::stop(t.app());
    auto lookups = tree->lookups;
    EXPECT_EQ(execute({{"op", "uiAction"}, {"element", id}, {"action", "click"}}, token).error().code(),
              "control_stopped");
    // An unchanged lookup count shows that the action ended before it touched the tree, not merely
    // before the click.
    EXPECT_EQ(tree->lookups, lookups);
    EXPECT_TRUE(clicks().empty());
}

TEST_F(UiOps, TheClickFallbackClicksOutsideOrvoOnly) {
    windows->windows = {top(1, "Editor", other_pid), top(2, "Orvo", static_cast<std::uint32_t>(getpid()))};
    // A frame is x, y, width and height, so Orvo covers 300 to 500 both ways. The second button's
    // middle, (350 + 371) / 2 = 360, lies inside it; the first one's, 20, doesn't.
    windows->windows[1].frame = {300, 300, 200, 200};
    auto root = tree->window(1);
    root->add(ControlType::Button, "Outside", {10, 10, 31, 31});
    root->add(ControlType::Button, "Under Orvo", {350, 350, 371, 371});
    auto ids = *execute({{"op", "uiTree"}, {"window", "Editor"}});
    auto outside = *execute({{"op", "uiAction"}, {"element", ids["elements"][0]["id"]}, {"action", "click"}});
    EXPECT_EQ(outside["clickAt"], (json{{"x", 20}, {"y", 20}}));
    EXPECT_EQ(clicks(), (std::vector<std::string>{"move 20,20", "press left"}));
    auto refused = execute({{"op", "uiAction"}, {"element", ids["elements"][1]["id"]}, {"action", "invoke"}});
    EXPECT_EQ(refused.error().code(), "on_mivor");
    // Still the two events of the first click: the refusal came before the pointer was moved.
    EXPECT_EQ(clicks().size(), 2u);
}

}  // namespace
}  // namespace orvo::system
