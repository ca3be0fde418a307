/*
 * Moves the cursor, clicks, drags and scrolls through desktop.input, and turns failures into coded
 * AppErrors. Requested points are tested against the virtual desktop before the cursor moves, and
 * click looks at the stop token and the window under the cursor before each press. Cursor moves go
 * straight to desktop.input, while button and wheel events go through a connection opened for that
 * call. Nothing is kept between calls: the state comes in through Desktop and the stop token.
 */
#include "system/control/pointer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "system/control/keys.h"
#include "common/unicode.h"

namespace orvo::system::control {
namespace {

using namespace std::chrono_literals;
using platform::Point;

// Trimming and lowercasing come first, so " Right " gives Right and a blank name means the left
// button. The error quotes the name in that normalized form.
Result<platform::Button> parse_button(std::string_view name) {
    auto n = unicode::lower_ascii(unicode::trim(name));
    if (n.empty() || n == "left" || n == "primary")
        return platform::Button::Left;
    if (n == "right" || n == "secondary")
        return platform::Button::Right;
    if (n == "middle" || n == "wheel")
        return platform::Button::Middle;
    return AppError::coded("invalid_input", fmt::format("Unknown mouse button \"{}\" — use left, right or middle.", n));
}

// Dereferences desktop.input unchecked, so callers must have ruled out null.
Result<void> set_cursor(Desktop const& desktop, Point p) {
    if (auto r = desktop.input->set_pointer(p); !r)
        return AppError::coded("input_failed", fmt::format("Couldn't move the mouse: {}", r.error().text()));
    return ok();
}

Result<void> click_once(platform::InputConnection& c, platform::Button b) {
    if (auto r = c.button(b, true); !r)
        return input_failed_error(r.error());
    if (auto r = c.button(b, false); !r)
        return input_failed_error(r.error());
    return ok();
}

}  // namespace

AppError on_own_window() {
    return AppError::coded("on_mivor",
                           "That point is on Orvo's own window, and Orvo never clicks its own UI. Bring the target app "
                           "to the front (focus_window or open_app) or move Orvo aside, then try again.");
}

// A missing window service, or no window at the point, counts as not ours. A window with pid 0 is
// not ours either, even if own_pid is 0 too.
bool is_own_window_at(Desktop const& desktop, Point point, std::optional<platform::WindowId> allowed) {
    if (!desktop.windows)
        return false;
    auto w = desktop.windows->window_at(point);
    if (!w)
        return false;
    if (allowed && *allowed == w->id)
        return false;
    return w->pid != 0 && w->pid == desktop.own_pid;
}

// Passes when there is no screen service or the desktop reports an empty size, since there is
// nothing to measure against.
Result<void> check_on_screen(Desktop const& desktop, Point p) {
    if (!desktop.screen)
        return ok();
    auto d = desktop.screen->virtual_desktop();
    if (d.width <= 0 || d.height <= 0)
        return ok();
    // The far edges are exclusive and computed in 64 bits so the sum can't overflow. With x =
    // -1920 and width = 3840, right is 1920: 1919 passes, 1920 fails, and the message names 1919
    // as the last valid column.
    std::int64_t right = std::int64_t(d.x) + d.width, bottom = std::int64_t(d.y) + d.height;
    if (p.x >= d.x && p.x < right && p.y >= d.y && p.y < bottom)
        return ok();
    return AppError::coded("out_of_bounds", fmt::format("({}, {}) is outside the screen area ({}, {}) to ({}, {}).", p.x,
                                                        p.y, d.x, d.y, right - 1, bottom - 1));
}

Result<void> move_pointer(Desktop const& desktop, Point p) {
    if (!desktop.input)
        return no_service("pointer input");
    TRY(check_on_screen(desktop, p));
    return set_cursor(desktop, p);
}

// Reads where the cursor really is, not where it was sent, so it also covers a click without a
// point and a mouse moved by hand. An unknown position passes. Needs a non-null desktop.input.
Result<void> check_cursor_target(Desktop const& desktop, ops::OpStopToken const& token) {
    TRY(ops::check_stop(token));
    auto at = desktop.input->pointer();
    if (!at)
        return ok();
    if (is_own_window_at(desktop, *at, std::nullopt))
        return on_own_window();
    return ok();
}

Result<void> click(Desktop const& desktop, std::optional<Point> point, std::string_view button_name,
                   bool double_click, ops::OpStopToken const& token) {
    // Parsed first so that a bad button name fails before the mouse has moved.
    auto button = TRY(parse_button(button_name));
    if (!desktop.input)
        return no_service("pointer input");
    if (point) {
        TRY(move_pointer(desktop, *point));
        std::this_thread::sleep_for(40ms);
    }
    // Runs after the wait above, so a stop that arrives during it still prevents the press.
    TRY(check_cursor_target(desktop, token));
    auto connection = desktop.input->open();
    TRY(click_once(*connection, button));
    if (double_click) {
        std::this_thread::sleep_for(60ms);
        // The first click or the pause may have changed what lies under the cursor, so the second
        // click needs its own check.
        TRY(check_cursor_target(desktop, token));
        TRY(click_once(*connection, button));
    }
    return ok();
}

Result<void> drag(Desktop const& desktop, Point from, Point to, ops::OpStopToken const& token) {
    if (!desktop.input)
        return no_service("pointer input");
    // Both ends are tested before anything moves, so a bad destination leaves the cursor where it
    // was.
    TRY(check_on_screen(desktop, from));
    TRY(check_on_screen(desktop, to));
    TRY(set_cursor(desktop, from));
    std::this_thread::sleep_for(40ms);
    // Last exit before the button goes down; from the press onward, a stop has to pass through the
    // release below.
    TRY(ops::check_stop(token));
    auto connection = desktop.input->open();
    if (auto r = connection->button(platform::Button::Left, true); !r)
        return input_failed_error(r.error());
    bool stopped = false;
    std::int64_t dx = std::int64_t(to.x) - from.x, dy = std::int64_t(to.y) - from.y;
    // Multiplying before dividing spreads the rounding over the path and lands exactly on the
    // target: from x = 100 to 148, step 1 gives 102, step 12 gives 124 and step 24 gives 148.
    for (std::int64_t k = 1; k <= 24; ++k) {
        if (token.stopped()) {
            stopped = true;
            break;
        }
        (void)desktop.input->set_pointer({static_cast<std::int32_t>(from.x + k * dx / 24),
                                          static_cast<std::int32_t>(from.y + k * dy / 24)});
        std::this_thread::sleep_for(8ms);
    }
    Result<void> released = connection->button(platform::Button::Left, false);
    if (!released) {
        (void)connection->button(platform::Button::Left, false);
        released = input_failed_error(released.error());
    }
    // A stop takes precedence over a release error in what the caller sees.
    if (stopped)
        return ops::control_stopped();
    return released;
}

Result<void> scroll(Desktop const& desktop, std::int32_t dx, std::int32_t dy) {
    if (dx == 0 && dy == 0)
        return ok();
    if (!desktop.input)
        return no_service("pointer input");
    auto connection = desktop.input->open();
    // Each axis is clamped on its own, so dy = 250 scrolls by 100. The vertical part goes first,
    // and if it fails the horizontal part is not sent.
    if (dy != 0)
        if (auto r = connection->wheel(std::clamp(dy, -100, 100), 0); !r)
            return input_failed_error(r.error());
    if (dx != 0)
        if (auto r = connection->wheel(0, std::clamp(dx, -100, 100)); !r)
            return input_failed_error(r.error());
    return ok();
}

}  // namespace orvo::system::control
