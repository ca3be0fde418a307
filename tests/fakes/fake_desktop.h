// Test doubles for the desktop services: a screen of given monitors and colour, an input device that
// logs every event, a window manager over a list of windows, and an indicator window.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/desktop_windows.h"
#include "platform/input.h"
#include "platform/screen.h"
#include "core/state.h"
#include "system/control/session.h"

namespace orvo::test {

// Tests set the public fields directly. The methods lock `mutex`, so a test that changes a field
// while other threads use the screen must lock it too.
class FakeScreen final : public platform::Screen {
public:
    Result<std::vector<platform::Monitor>> monitors() override {
        std::lock_guard lock(mutex);
        // Once set, the error comes back on each call until the field is reset.
        if (fail)
            return AppError::message(*fail);
        return list;
    }
    // Not computed from `list`: a test that adds a monitor must widen `desktop` itself.
    platform::ScreenRect virtual_desktop() override {
        std::lock_guard lock(mutex);
        return desktop;
    }
    Result<platform::Pixels> capture(platform::ScreenRect area) override {
        std::lock_guard lock(mutex);
        // Keeps the requested areas in order, so a test can check what was captured and how often.
        captures.push_back(area);
        platform::Pixels p;
        // The area must not have negative sizes, because the cast would turn -1 into
        // 4,294,967,295.
        p.width = static_cast<std::uint32_t>(area.width);
        p.height = static_cast<std::uint32_t>(area.height);
        // Three bytes per pixel, all 200, give an even light grey. The first factor is widened so
        // that the product is not cut to 32 bits: 1920 x 1080 needs 6,220,800 bytes.
        p.rgb.assign(std::size_t(p.width) * p.height * 3, 200);
        return p;
    }

    std::mutex mutex;
    std::vector<platform::Monitor> list{{"Main", 0, 0, 1920, 1080, 1.0f, true}};
    platform::ScreenRect desktop{0, 0, 1920, 1080};
    std::optional<std::string> fail;
    std::vector<platform::ScreenRect> captures;
};

// Every event as text: "down ctrl", "up 0x54", "click left", "wheel 3 0", "move 10,20", "text abc".
class FakeInput final : public platform::Input {
public:
    // Shared by the input device and all its connections, so their events form one sequence and
    // held keys outlast the connection that pressed them.
    struct Log {
        std::mutex mutex;
        std::vector<std::string> events;
        // A multiset, so a key pressed twice needs two releases before it counts as up.
        std::multiset<std::uint32_t> held;  // virtual keys down
        // Compared with the whole event text, for example "press left" or "down vk11".
        std::set<std::string> fail_on;      // an event text that fails
        // Takes the lock itself, so a caller must not already hold `mutex`, which is not
        // recursive.
        void add(std::string e) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
        }
    };

    // Refers to the log of the `FakeInput` that opened it and must not outlive that object.
    class Connection final : public platform::InputConnection {
    public:
        explicit Connection(Log& log) : log_(log) {}
        Result<void> button(platform::Button b, bool down) override {
            return record(fmt::format("{} {}", down ? "press" : "release", name(b)));
        }
        Result<void> wheel(std::int32_t v, std::int32_t h) override { return record(fmt::format("wheel {} {}", v, h)); }
        Result<void> key(platform::Key k, platform::KeyDirection d) override {
            // Codes are written in upper-case hexadecimal: pressing virtual key 0x11 logs "down
            // vk11", and tapping the character U+0041 logs "tap char0041".
            std::string what = k.kind == platform::Key::Kind::Virtual ? fmt::format("vk{:02X}", k.code)
                                                                       : fmt::format("char{:04X}", k.code);
            auto text = fmt::format("{} {}", d == platform::KeyDirection::Press     ? "down"
                                             : d == platform::KeyDirection::Release ? "up"
                                                                                    : "tap",
                                    what);
            // A refused event returns here, before `held` changes, so a failed press leaves no key
            // down.
            TRY(record(text));
            std::lock_guard lock(log_.mutex);
            // Character keys are not tracked. A tap changes nothing either, since it ends with the
            // key up, and releasing a key that isn't held is ignored.
            if (k.kind == platform::Key::Kind::Virtual) {
                if (d == platform::KeyDirection::Press)
                    log_.held.insert(k.code);
                else if (d == platform::KeyDirection::Release)
                    if (auto f = log_.held.find(k.code); f != log_.held.end())
                        log_.held.erase(f);
            }
            return ok();
        }
        // Logs the number of code points and not the text: typing "abc" gives "text 3".
        Result<void> text(std::u32string_view t) override { return record(fmt::format("text {}", t.size())); }

    private:
        static char const* name(platform::Button b) {
            return b == platform::Button::Left ? "left" : b == platform::Button::Right ? "right" : "middle";
        }
        // The check and the entry take the lock separately because `add` locks for itself. A
        // refused event is not logged.
        Result<void> record(std::string e) {
            {
                std::lock_guard lock(log_.mutex);
                if (log_.fail_on.contains(e))
                    return AppError::message("refused " + e);
            }
            log_.add(std::move(e));
            return ok();
        }
        Log& log_;
    };

    std::unique_ptr<platform::InputConnection> open() override { return std::make_unique<Connection>(log); }
    // Doesn't consult `fail_on`, so a move always succeeds.
    Result<void> set_pointer(platform::Point p) override {
        log.add(fmt::format("move {},{}", p.x, p.y));
        std::lock_guard lock(log.mutex);
        cursor = p;
        return ok();
    }
    std::optional<platform::Point> pointer() override {
        std::lock_guard lock(log.mutex);
        return cursor;
    }
    // A key counts as down if a connection pressed it or the test listed it as physically down.
    // The answer keeps the order of the question.
    std::vector<std::uint32_t> keys_down(std::vector<std::uint32_t> const& keys) override {
        std::lock_guard lock(log.mutex);
        std::vector<std::uint32_t> out;
        for (auto k : keys)
            if (log.held.contains(k) || physically_down.contains(k))
                out.push_back(k);
        return out;
    }
    // Lets go of injected keys only; those in `physically_down` stay down, as they would under a
    // user's finger.
    void release_held() override {
        log.add("release held");
        std::lock_guard lock(log.mutex);
        log.held.clear();
    }

    std::vector<std::string> events() {
        std::lock_guard lock(log.mutex);
        return log.events;
    }
    std::multiset<std::uint32_t> held() {
        std::lock_guard lock(log.mutex);
        return log.held;
    }

    Log log;
    // Resetting this makes `pointer()` report no position.
    std::optional<platform::Point> cursor = platform::Point{5, 5};
    std::set<std::uint32_t> physically_down;
};

class FakeDesktopWindows final : public platform::DesktopWindows {
public:
    Result<std::vector<platform::TopWindow>> list() override {
        std::lock_guard lock(mutex);
        if (fail)
            return AppError::message(*fail);
        return windows;
    }
    std::optional<platform::WindowId> active() override {
        std::lock_guard lock(mutex);
        return front;
    }
    // Searches from the back because the list is ordered bottom first, so the topmost window wins.
    // Right and bottom edges lie outside: a frame at x 0 with width 100 covers 0 to 99. Hidden and
    // minimized windows let the point through.
    std::optional<platform::TopWindow> window_at(platform::Point p) override {
        std::lock_guard lock(mutex);
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            auto const& f = it->frame;
            if (it->visible && !it->minimized && p.x >= f.x && p.x < f.x + f.width && p.y >= f.y && p.y < f.y + f.height)
                return *it;
        }
        return std::nullopt;
    }
    // Returns a copy, whether the window is visible or not; changing it doesn't alter the list.
    std::optional<platform::TopWindow> find(platform::WindowId id) override {
        std::lock_guard lock(mutex);
        for (auto const& w : windows)
            if (w.id == id)
                return w;
        return std::nullopt;
    }
    // An unknown process gives an empty name.
    std::string process_name(std::uint32_t pid) override {
        std::lock_guard lock(mutex);
        auto f = programs.find(pid);
        return f == programs.end() ? "" : f->second;
    }
    // An unknown id is still logged and succeeds without changing a window.
    Result<void> restore(platform::WindowId id) override {
        std::lock_guard lock(mutex);
        calls.push_back(fmt::format("restore {}", id));
        for (auto& w : windows)
            if (w.id == id)
                w.minimized = false;
        return ok();
    }
    // The attempt is logged before a refusal, so tests can count retries. Success changes `front`
    // but not the stacking order that `window_at` uses.
    bool activate(platform::WindowId id) override {
        std::lock_guard lock(mutex);
        calls.push_back(fmt::format("activate {}", id));
        if (refuse_focus)
            return false;
        front = id;
        return true;
    }
    // `above` shows up only as a suffix in the log, as in "place 7 0,0 800x600 above"; the order
    // of the windows stays the same.
    Result<void> place(platform::WindowId id, platform::ScreenRect f, bool above) override {
        std::lock_guard lock(mutex);
        calls.push_back(fmt::format("place {} {},{} {}x{}{}", id, f.x, f.y, f.width, f.height, above ? " above" : ""));
        for (auto& w : windows)
            if (w.id == id)
                w.frame = f;
        return ok();
    }

    std::mutex mutex;
    std::vector<platform::TopWindow> windows;  // bottom first
    std::optional<platform::WindowId> front;
    std::map<std::uint32_t, std::string> programs;
    std::optional<std::string> fail;
    bool refuse_focus = false;
    std::vector<std::string> calls;
};

// Creation and visibility are separate flags: `show` doesn't require `create`, so a test has to
// check the order of calls in the log.
class FakeIndicator final : public system::control::IndicatorWindow {
public:
    bool exists() override { std::lock_guard l(mutex); return built; }
    Result<void> create() override {
        std::lock_guard l(mutex);
        calls.push_back("create");
        // The attempt stays in the log while `built` remains false, so a caller may try again.
        if (fail_create)
            return AppError::shell("no hud");
        built = true;
        return ok();
    }
    Result<void> show() override { std::lock_guard l(mutex); calls.push_back("show"); shown = true; return ok(); }
    Result<void> hide() override { std::lock_guard l(mutex); calls.push_back("hide"); shown = false; return ok(); }
    bool visible() override { std::lock_guard l(mutex); return shown; }
    // Reports the rectangle even before the window is created or shown.
    std::optional<platform::ScreenRect> frame() override { std::lock_guard l(mutex); return rect; }
    void place(platform::ScreenRect f) override {
        std::lock_guard l(mutex);
        calls.push_back(fmt::format("place {},{} {}x{}", f.x, f.y, f.width, f.height));
        rect = f;
    }
    std::optional<platform::WindowId> native() override { return id; }

    std::vector<std::string> log() { std::lock_guard l(mutex); return calls; }

    std::mutex mutex;
    bool built = false, shown = false, fail_create = false;
    platform::ScreenRect rect{100, 16, 420, 56};
    std::optional<platform::WindowId> id = 900;
    std::vector<std::string> calls;
};

// The screen, input and window doubles of one desktop, put in place of the platform's before start-up.
struct FakeDesktopDoubles {
    // Shared pointers let a test keep its typed handle while the registry holds the same object.
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
    std::shared_ptr<FakeInput> input = std::make_shared<FakeInput>();
    std::shared_ptr<FakeDesktopWindows> windows = std::make_shared<FakeDesktopWindows>();

    // Registers each double under its platform interface, the type that code asks the registry
    // for. Later changes made through the handles above reach that code too.
    void manage_desktop(StateRegistry& state) const {
        state.manage<platform::Screen>(screen);
        state.manage<platform::Input>(input);
        state.manage<platform::DesktopWindows>(windows);
    }
};

}  // namespace orvo::test
