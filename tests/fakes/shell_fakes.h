// Test doubles for the desktop shell: windows by label, a recording notifier, a tray icon and a clipboard.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/windows.h"
#include "platform/clipboard.h"
#include "platform/global_keys.h"
#include "platform/login_item.h"
#include "platform/notifier.h"
#include "platform/tray_icon.h"

namespace orvo::test {

// Replaces the parts of the desktop the core drives: windows, notifications, tray icon, global
// keys, login item and clipboard. Calls change plain in-memory state that a test reads directly,
// and callbacks handed in by the core are kept so the test can fire them as the desktop would. The
// windows, notifier and global keys doubles guard their state with a public mutex, which a test
// can take when it reads their fields while other threads run. The tray icon, login item and
// clipboard have no lock, so their use must not overlap between threads.
class FakeWindows final : public core::Windows {
public:
    struct Window {
        // A window starts hidden, neither minimized nor focused, until calls or the test itself
        // change that.
        bool visible = false;
        bool minimized = false;
        bool focused = false;
        std::string address;
        std::int32_t x = 0, y = 0;
        std::uint32_t width = 0, height = 0;
        bool above = false;
    };

    bool exists(std::string_view label) override {
        std::lock_guard lock(mutex_);
        return windows.contains(std::string(label));
    }
    Result<void> show(std::string_view label) override { return change(label, "show", [](Window& w) { w.visible = true; }); }
    Result<void> hide(std::string_view label) override { return change(label, "hide", [](Window& w) { w.visible = false; }); }
    Result<void> unminimize(std::string_view label) override {
        return change(label, "unminimize", [](Window& w) { w.minimized = false; });
    }
    Result<void> set_focus(std::string_view label) override {
        // Sets the flag on this window and leaves that of other windows as it was.
        return change(label, "set_focus", [](Window& w) { w.focused = true; });
    }
    Result<void> create(std::string_view label, std::string_view address) override {
        std::lock_guard lock(mutex_);
        // Adds the window if the label is new; for a known label only the address changes and the
        // rest of its state is kept. Not noted in `calls`.
        windows[std::string(label)].address = std::string(address);
        return ok();
    }
    Result<core::WindowFlags> flags(std::string_view label) override {
        std::lock_guard lock(mutex_);
        // Queries are counted here rather than listed in `calls`, so polling does not clutter the
        // record of operations. Failed ones count too.
        ++flag_queries;
        if (fail_flags)
            return AppError::shell(*fail_flags);
        auto found = windows.find(std::string(label));
        if (found == windows.end())
            return AppError::shell("no such window");
        // The order follows the initialiser of WindowFlags, with focused before minimized, and so
        // differs from the order of the fields in Window.
        return core::WindowFlags{found->second.visible, found->second.focused, found->second.minimized};
    }
    Result<void> set_position(std::string_view label, std::int32_t x, std::int32_t y) override {
        // The numbers become part of the record: moving "main" to 10, 20 is noted as "main:move
        // 10,20", and a resize to 800 by 600 as "main:size 800x600".
        return change(label, fmt::format("move {},{}", x, y), [&](Window& w) {
            w.x = x;
            w.y = y;
        });
    }
    Result<void> set_size(std::string_view label, std::uint32_t width, std::uint32_t height) override {
        return change(label, fmt::format("size {}x{}", width, height), [&](Window& w) {
            w.width = width;
            w.height = height;
        });
    }
    Result<void> set_always_on_top(std::string_view label, bool on) override {
        return change(label, on ? "above" : "not above", [&](Window& w) { w.above = on; });
    }
    void on_window_event(std::string_view label, std::function<void(core::WindowEvent const&)> handler) override {
        std::lock_guard lock(mutex_);
        // One handler per label: a second registration replaces the first. The window need not
        // exist yet.
        handlers[std::string(label)] = std::move(handler);
    }
    // Delivers a window event as the shell would.
    void deliver(std::string_view label, core::WindowEvent const& event) {
        // The handler is copied under the lock and run after it is let go, because handlers may
        // well call `hide` or `flags`, which take the same mutex. An event for a label without a
        // handler is dropped.
        std::function<void(core::WindowEvent const&)> handler;
        {
            std::lock_guard lock(mutex_);
            if (auto found = handlers.find(std::string(label)); found != handlers.end()) handler = found->second;
        }
        // Delivering changes nothing in `windows`; a test that wants the flags to match the event
        // sets them itself.
        if (handler) handler(event);
    }
    bool confirm(core::ConfirmDialog const& dialog, std::function<void(bool)> answer) override {
        std::lock_guard lock(mutex_);
        // False tells the caller that no dialog was shown. The answer callback is then dropped
        // without being called, and nothing is recorded.
        if (!dialogs_available) return false;
        dialogs.push_back(dialog);
        // Kept at the same index as its dialog, so the test answers dialogs[0] by calling
        // answers[0] with true or false.
        answers.push_back(std::move(answer));
        return true;
    }
    void window_op(std::string_view label, std::string_view op, nlohmann::json const&, core::ReplyHandle reply) override {
        std::lock_guard lock(mutex_);
        // Notes the operation's name without its arguments, and replies null whatever was asked.
        calls.push_back(std::string(label) + ":" + std::string(op));
        reply.resolve(nullptr);
    }
    void dialog_open(std::string_view label, nlohmann::json const& args, core::ReplyHandle reply) override {
        std::lock_guard lock(mutex_);
        // The arguments are written into the record as json text, so a test can check what the
        // dialog was asked to show. The null reply comes at once, with no choice made.
        calls.push_back(std::string(label) + ":dialog " + args.dump());
        reply.resolve(nullptr);
    }

    std::mutex mutex_;
    std::map<std::string, Window> windows;
    std::vector<std::string> calls;  // "{label}:{operation}", in order
    // Applies to `hide` on a window that exists; an unknown label still gets "no such window".
    std::optional<std::string> fail_hide;
    std::optional<std::string> fail_flags;
    int flag_queries = 0;
    std::map<std::string, std::function<void(core::WindowEvent const&)>> handlers;
    bool dialogs_available = true;
    std::vector<core::ConfirmDialog> dialogs;
    std::vector<std::function<void(bool)>> answers;

private:
    // Shared path of the calls that alter an existing window: note the call, find the window,
    // apply the change. `f` runs with the mutex held, so it must touch the window alone and not
    // call methods of this class.
    template <class F>
    Result<void> change(std::string_view label, std::string const& op, F f) {
        std::lock_guard lock(mutex_);
        // Noted before anything can fail, so `calls` also holds requests for unknown windows and
        // refused hides.
        calls.push_back(std::string(label) + ":" + std::string(op));
        auto found = windows.find(std::string(label));
        if (found == windows.end())
            return AppError::shell("no such window");
        if (op == "hide" && fail_hide)
            return AppError::shell(*fail_hide);
        f(found->second);
        return ok();
    }
};

class RecordingNotifier final : public platform::Notifier {
public:
    Result<void> notify(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mutex_);
        // A refused notification is not added to `shown`, so that list holds just what a user
        // would have seen.
        if (failure)
            return AppError::shell(*failure);
        shown.push_back({std::string(title), std::string(body)});
        return ok();
    }
    // Set: no notification is shown and each is refused with this text (as without a notification service).
    void fail_with(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        failure = std::move(text);
    }
    std::vector<std::pair<std::string, std::string>> all() {
        std::lock_guard lock(mutex_);
        return shown;
    }
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> shown;
    std::optional<std::string> failure;
};

class FakeTrayIcon final : public platform::TrayIcon {
public:
    // Takes the new menu and callback in place of the old ones. A test plays the user's choice by
    // calling `activated`.
    Result<void> show(std::vector<platform::TrayEntry> const& menu, std::function<void(std::string_view)> on) override {
        entries = menu;
        activated = std::move(on);
        return ok();
    }
    // Only sets the flag: the entries and the callback stay readable, and a later `show` does not
    // reset it.
    void remove() override { removed = true; }
    std::vector<platform::TrayEntry> entries;
    std::function<void(std::string_view)> activated;
    bool removed = false;
};

// Global keys that accept any "Mods+Key" text, refuse what `unknown` or `taken` name, and record grabs.
class FakeGlobalKeys final : public platform::GlobalKeys {
public:
    Result<void> check(std::string_view combo) override {
        // The empty test comes first because back() on an empty view is undefined. With the
        // default `unknown`, "Ctrl+K" passes, while "Ctrl+" has no key after its plus and
        // "Ctrl+Foo" contains the unknown name.
        if (combo.empty() || combo.back() == '+' || combo.find(unknown) != std::string_view::npos)
            return AppError::message("unknown key");
        return ok();
    }
    Result<void> add(std::string const& id, std::string_view combo, std::function<void()> pressed) override {
        std::lock_guard lock(mutex_);
        // Compares the whole text, so a combination written in another order or case does not
        // count as taken. Whether the keys are known is left to `check`.
        if (combo == taken) return AppError::message("already grabbed by another client");
        // Adding under an id already in use replaces its combination and callback.
        grabs[id] = {std::string(combo), std::move(pressed)};
        return ok();
    }
    void remove(std::string const& id) override {
        std::lock_guard lock(mutex_);
        grabs.erase(id);
    }
    void press(std::string const& id) {
        std::function<void()> f;
        {
            std::lock_guard lock(mutex_);
            // Copies the callback so it can run without the lock; a pressed key may lead to `add`
            // or `remove`, even of its own grab. An id that is not grabbed does nothing.
            if (auto g = grabs.find(id); g != grabs.end()) f = g->second.second;
        }
        if (f) f();
    }
    std::mutex mutex_;
    std::map<std::string, std::pair<std::string, std::function<void()>>> grabs;
    // Matched anywhere in the combination. It must not be empty, since an empty text is found in
    // any string and `check` would refuse them all.
    std::string unknown = "Foo";
    std::string taken;
};

// Keeps the start-at-login setting in a flag that a test can preset or read; enabling or disabling
// twice is harmless, as each just sets it.
class FakeLoginItem final : public platform::LoginItem {
public:
    Result<bool> is_enabled() override { return enabled; }
    Result<void> enable() override {
        enabled = true;
        return ok();
    }
    Result<void> disable() override {
        enabled = false;
        return ok();
    }
    bool enabled = false;
};

class MemoryClipboard final : public platform::Clipboard {
public:
    Result<std::optional<std::string>> read_text() override { return text; }
    Result<void> write_text(std::string_view t) override {
        text = std::string(t);
        return ok();
    }
    Result<void> clear() override {
        text.reset();
        return ok();
    }
    // Unset means the clipboard holds no text, as after `clear`. Writing an empty text is
    // different: `read_text` then gives a set but empty string.
    std::optional<std::string> text;
};

}  // namespace orvo::test
