// Global shortcuts grabbed on a real X server (Xvfb with openbox): the recorder's key names, a
// combination another client holds, and a grab that fires.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <glib.h>

#include "platform/global_keys.h"
#include "support/private_desktop.h"
#include "support/processes.h"

// Last: Xlib's macros (None, True, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace orvo::platform {
namespace {

using namespace std::chrono_literals;

class GlobalKeysX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desktop_ = std::make_unique<test::PrivateDesktop>("1024x768x24");
        ASSERT_TRUE(desktop_->ready()) << desktop_->error();
    }
    static void TearDownTestSuite() { desktop_.reset(); }

    void SetUp() override {
        other_ = XOpenDisplay(desktop_->display().c_str());
        ASSERT_NE(other_, nullptr);
        keys_ = open_x11_global_keys();
        ASSERT_NE(keys_, nullptr);
    }
    void TearDown() override {
        keys_.reset();
        if (other_)
            XCloseDisplay(other_);
    }

    KeyCode code(KeySym sym) { return XKeysymToKeycode(other_, sym); }

    static inline std::unique_ptr<test::PrivateDesktop> desktop_;
    Display* other_ = nullptr;
    std::unique_ptr<GlobalKeys> keys_;
};

TEST_F(GlobalKeysX11, TakesEveryKindOfRecordedKeyName) {
    for (auto combo : {"Ctrl+Alt+Space", "Ctrl+Alt+Enter", "Ctrl+Shift+PageUp", "Alt+Backspace", "Ctrl+Alt+Minus",
                       "Super+Backquote", "Ctrl+Alt+BracketLeft", "Ctrl+Alt+Quote", "Ctrl+Alt+NumpadAdd",
                       "Ctrl+Alt+Numpad7", "Ctrl+Alt+F12", "Ctrl+Alt+K", "Ctrl+Alt+7", "Ctrl+Alt+Escape",
                       "ctrl+alt+space"}) {
        auto added = keys_->add(combo, combo, [] {});
        EXPECT_TRUE(added) << combo << ": " << (added ? "" : added.error().text());
    }
}

TEST_F(GlobalKeysX11, RefusesWhatIsNoCombination) {
    struct Case {
        char const* combo;
        char const* reason;
    };
    for (auto [combo, reason] : {Case{"Ctrl+Alt+Nope", "\"Nope\" isn't a key I know"},
                                 Case{"Ctrl+Alt", "needs a key besides its modifiers"},
                                 Case{"Ctrl+A+B", "one key besides its modifiers"},
                                 Case{"Ctrl++", "isn't a key I know"}}) {
        auto checked = keys_->check(combo);
        ASSERT_FALSE(checked) << combo;
        EXPECT_NE(checked.error().text().find(reason), std::string::npos) << combo << ": " << checked.error().text();
    }
}

TEST_F(GlobalKeysX11, AKeyAnotherProgramHoldsIsRefusedAndLeftFree) {
    KeyCode space = code(XK_space);
    XGrabKey(other_, space, ControlMask | Mod1Mask, DefaultRootWindow(other_), False, GrabModeAsync, GrabModeAsync);
    XSync(other_, False);

    auto added = keys_->add("summon", "Ctrl+Alt+Space", [] {});
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().text().find("already grabbed by another program"), std::string::npos)
        << added.error().text();

    // The lock-key variants it did get were given back: once the other program lets go, the grab succeeds.
    XUngrabKey(other_, space, ControlMask | Mod1Mask, DefaultRootWindow(other_));
    XSync(other_, False);
    EXPECT_TRUE(keys_->add("summon", "Ctrl+Alt+Space", [] {}));
}

TEST_F(GlobalKeysX11, APressOfTheCombinationReachesItsHandler) {
    std::atomic<int> pressed = 0;
    ASSERT_TRUE(keys_->add("talk", "Ctrl+Alt+Minus", [&] { ++pressed; }));

    for (KeySym sym : {XK_Control_L, XK_Alt_L, XK_minus})
        XTestFakeKeyEvent(other_, code(sym), True, CurrentTime);
    for (KeySym sym : {XK_minus, XK_Alt_L, XK_Control_L})
        XTestFakeKeyEvent(other_, code(sym), False, CurrentTime);
    XSync(other_, False);

    EXPECT_TRUE(test::eventually([&] {
        g_main_context_iteration(nullptr, FALSE);
        return pressed.load() == 1;
    }));
}

}  // namespace
}  // namespace orvo::platform
