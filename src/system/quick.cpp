#include "system/quick.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "core/app.h"
#include "system/control/desktop.h"
#include "system/quit.h"
#include "system/tray.h"

namespace orvo::system::quick {
namespace {

constexpr auto log_target = "mivor_lib::system::quick";
constexpr double width_logical = 440, height_logical = 700, margin_logical = 20;
// Room kept above and below the window on a short screen (a taskbar and a title strip).
constexpr double vertical_room = 40 + 48;
// Windows reports minimised windows at (-32000, -32000); such moves are not the owner's.
constexpr std::int32_t lowest_real_coordinate = -29'999;

std::uint32_t to_pixels(double v) {
    auto rounded = std::round(v);
    return static_cast<std::uint32_t>(std::clamp(rounded, 0.0, double(std::numeric_limits<std::uint32_t>::max())));
}

std::shared_ptr<core::Windows> windows_of(App& app) { return app.state().try_get<core::Windows>(); }

// The quick window, built on first use.
std::shared_ptr<core::Windows> open_quick_window(App& app) {
    auto windows = windows_of(app);
    if (!windows) {
        log::error(log_target, "quick chat window could not be created: {}", "no window service");
        return nullptr;
    }
    if (windows->exists(label))
        return windows;
    if (auto made = windows->create(label, page); !made) {
        log::error(log_target, "quick chat window could not be created: {}", made.error().text());
        return nullptr;
    }
    windows->on_window_event(label, [&app](core::WindowEvent const& e) { on_window_event(app, e); });
    return windows;
}

std::optional<std::pair<std::int32_t, std::int32_t>> pointer_of(Desktop const& desktop) {
    if (!desktop.input)
        return std::nullopt;
    auto p = desktop.input->pointer();
    if (!p)
        return std::nullopt;
    return std::pair{p->x, p->y};
}

void place(App& app, core::Windows& windows, bool unminimize, bool first_showing) {
    if (unminimize)
        (void)windows.unminimize(label);
    if (first_showing) {
        std::optional<std::pair<std::int32_t, std::int32_t>> remembered;
        {
            auto s = state(app);
            std::lock_guard lock(s->mutex);
            remembered = s->position;
        }
        if (remembered) {
            (void)windows.set_position(label, remembered->first, remembered->second);
        } else {
            auto desktop = desktop_of(app);
            std::vector<MonitorDesc> monitors;
            if (desktop.screen)
                if (auto listed = enumerate_monitors(*desktop.screen))
                    monitors = std::move(*listed);
            if (auto at = placement_for(monitors, pointer_of(desktop))) {
                (void)windows.set_size(label, at->width, at->height);
                (void)windows.set_position(label, at->x, at->y);
            }
        }
    }
    (void)windows.show(label);
    (void)windows.set_always_on_top(label, true);
    if (auto focused = windows.set_focus(label); !focused)
        log::warn(log_target, "quick chat: focus failed: {}", focused.error().text());
}

void emit_to_quick(App& app, char const* event) { app.events().emit_to(label, event, nullptr); }

}  // namespace

std::shared_ptr<QuickState> state(App& app) {
    app.state().manage(std::make_shared<QuickState>());
    return app.state().try_get<QuickState>();
}

std::optional<Placement> placement_for(std::vector<MonitorDesc> const& monitors,
                                       std::optional<std::pair<std::int32_t, std::int32_t>> pointer) {
    if (monitors.empty())
        return std::nullopt;
    MonitorDesc const* target = nullptr;
    if (pointer)
        for (auto const& m : monitors) {
            auto [px, py] = *pointer;
            if (px >= m.x && py >= m.y && std::int64_t(px) < std::int64_t(m.x) + m.width &&
                std::int64_t(py) < std::int64_t(m.y) + m.height) {
                target = &m;
                break;
            }
        }
    if (!target)
        for (auto const& m : monitors)
            if (m.primary) {
                target = &m;
                break;
            }
    if (!target)
        target = &monitors.front();
    double scale = target->scale_factor > 0.1f ? double(target->scale_factor) : 1.0;
    Placement p;
    p.width = to_pixels(width_logical * scale);
    p.height = to_pixels(std::min(double(target->height) / scale - vertical_room, height_logical) * scale);
    p.x = target->x + static_cast<std::int32_t>(to_pixels(margin_logical * scale));
    std::int64_t spare = std::max<std::int64_t>(0, (std::int64_t(target->height) - std::int64_t(p.height)) / 2);
    p.y = target->y + static_cast<std::int32_t>(spare);
    return p;
}

void toggle(App& app) {
    system::on_main_thread(app, [&app] {
        auto windows = open_quick_window(app);
        if (!windows)
            return;
        auto flags = windows->flags(label).value_or(core::WindowFlags{});
        if (!flags.visible) {
            place(app, *windows, flags.minimized, true);
            emit_to_quick(app, "quick://opened");
        } else if (!flags.minimized && flags.focused) {
            (void)windows->hide(label);
        } else {
            place(app, *windows, flags.minimized, false);
        }
    });
}

void run_prompt(App& app, std::string text) {
    system::on_main_thread(app, [&app, text = std::move(text)]() mutable {
        auto windows = open_quick_window(app);
        if (!windows)
            return;
        {
            auto s = state(app);
            std::lock_guard lock(s->mutex);
            s->pending = std::move(text);
        }
        auto flags = windows->flags(label).value_or(core::WindowFlags{});
        place(app, *windows, flags.minimized, !flags.visible);
        emit_to_quick(app, "quick://run");
    });
}

void on_window_event(App& app, core::WindowEvent const& event) {
    switch (event.kind) {
    case core::WindowEvent::Kind::Moved:
        if (event.x >= lowest_real_coordinate && event.y >= lowest_real_coordinate) {
            auto s = state(app);
            std::lock_guard lock(s->mutex);
            s->position = std::pair{event.x, event.y};
        }
        break;
    case core::WindowEvent::Kind::CloseRequested: {
        auto quit = app.state().try_get<tray::QuitState>();
        if (quit && quit->quitting.load())
            break;  // the exit closes every window
        if (auto windows = windows_of(app))
            (void)windows->hide(label);
        break;
    }
    }
}

std::optional<std::string> take_pending(App& app) {
    auto s = state(app);
    std::lock_guard lock(s->mutex);
    return std::exchange(s->pending, std::nullopt);
}

}  // namespace orvo::system::quick
