#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fakes/fake_desktop.h"
#include "system/window_mgr.h"

namespace orvo::system::window_mgr {
namespace {

struct Windows : ::testing::Test {
    std::shared_ptr<test::FakeDesktopWindows> wm = std::make_shared<test::FakeDesktopWindows>();
    Desktop desktop{nullptr, nullptr, wm, 10};

    void SetUp() override {
        platform::TopWindow base;
        base.visible = true;
        auto add = [&](platform::WindowId id, std::string title, std::uint32_t pid, auto tweak) {
            auto w = base;
            w.id = id;
            w.title = std::move(title);
            w.pid = pid;
            w.frame = {int(id) * 10, 5, 300, 200};
            tweak(w);
            wm->windows.push_back(w);
        };
        auto none = [](platform::TopWindow&) {};
        add(1, "Notes — notepad", 20, none);
        add(2, "   ", 21, none);
        add(3, "Find", 21, [](auto& w) { w.has_owner = true; });
        add(4, "Palette", 21, [](auto& w) { w.auxiliary = true; });
        add(5, "Desktop", 21, [](auto& w) { w.auxiliary = true; });
        add(6, "Elsewhere", 21, [](auto& w) { w.other_desktop = true; });
        add(7, "Withdrawn", 21, [](auto& w) { w.visible = false; });
        add(8, "Resume.docx", 22, [](auto& w) { w.minimized = true; });
        add(9, "Orvo code", 10, none);
        add(10, "  Visual Code  ", 23, none);
        wm->programs = {{20, "notepad.exe"}, {21, "tools"}, {22, "writer"}, {23, "vscode"}, {24, "code.exe"}};
        wm->front = 10;
    }
};

TEST_F(Windows, ListsOnlyWindowsAPersonWouldName) {
    auto list = list_windows(desktop);
    ASSERT_TRUE(list);
    std::vector<std::string> titles;
    for (auto const& w : *list)
        titles.push_back(w.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Visual Code", "Orvo code", "Resume.docx", "Notes — notepad"}));
    EXPECT_TRUE((*list)[0].focused);
    EXPECT_EQ(std::count_if(list->begin(), list->end(), [](auto const& w) { return w.focused; }), 1);
    auto json = windows_to_json(*list);
    EXPECT_EQ(json[0]["process"], "vscode");
    EXPECT_EQ(json[0]["x"], 100);
    EXPECT_EQ(json[0]["width"], 300);
    wm->fail = "no window manager";
    EXPECT_EQ(list_windows(desktop).error().text(), "Couldn't list windows: no window manager");
}

TEST_F(Windows, FocusPrefersTitlesThenPrograms) {
    auto focused = focus_window(desktop, "code");
    ASSERT_TRUE(focused);
    EXPECT_EQ(*focused, "Visual Code");  // never the own "Orvo code"
    EXPECT_EQ(*focus_window(desktop, "NOTEPAD.EXE.exe"), "Notes — notepad");
    EXPECT_EQ(*focus_window(desktop, "résumé"), "Resume.docx");
    EXPECT_EQ(wm->find(8)->minimized, false);  // restored before it was activated
    EXPECT_EQ(wm->front, 8u);
}

TEST_F(Windows, FocusRefusals) {
    EXPECT_EQ(focus_window(desktop, "  ").error().text(),
              "Tell me which window to focus (part of its title or the app name).");
    auto own = focus_window(desktop, " Orvo ");
    EXPECT_EQ(own.error().code(), "window_not_found");
    EXPECT_EQ(own.error().text(), "I couldn't find an open window matching \"Orvo\".");
    wm->refuse_focus = true;
    auto refused = focus_window(desktop, "notes");
    EXPECT_EQ(refused.error().text(),
              "The window manager didn't let me bring \"Notes — notepad\" to the front (it flashes in the taskbar instead).");
}

}  // namespace
}  // namespace orvo::system::window_mgr
