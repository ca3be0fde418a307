/*
 * Tracks what computer control is doing, shows it in the `hud` window and carries out the owner's
 * stop. ControlSession holds the activity, the pause deadline, the hooks and two counters;
 * ShellIndicator drives the window. Showing and hiding are queued to the main thread, so the
 * queued work looks at the session again when it runs. The end of an operation starts a timer that
 * hides the indicator only if the sequence number hasn't moved and nothing is running. A stop
 * signals first, then releases input, calls the hooks and hides the indicator.
 */
#include "system/control/session.h"

#include <cmath>
#include <ctime>
#include <set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "common/log.h"
#include "common/time_text.h"
#include "core/runtime.h"
#include "core/windows.h"
#include "system/control/desktop.h"
#include "system/ops/stop_token.h"

namespace orvo::system::control {
namespace {

constexpr char const* target = "mivor_lib::system::control";

// Looks up core::Windows on each call instead of keeping it, so a shell without windows gives an
// error or false. Holds App by reference, so the app must outlive it.
class ShellIndicator final : public IndicatorWindow {
public:
    explicit ShellIndicator(App& app) : app_(app) {}

    bool exists() override {
        auto w = app_.state().try_get<core::Windows>();
        return w && w->exists("hud");
    }
    Result<void> create() override {
        auto w = app_.state().try_get<core::Windows>();
        if (!w)
            return AppError::shell("the desktop shell has no windows");
        // The snapshot has to be taken before the window is created, because native() recognizes
        // the indicator as the window missing from it.
        auto before = own_windows();
        {
            std::lock_guard lock(mutex_);
            before_ = std::move(before);
        }
        return w->create("hud", "index.html?view=hud");
    }
    Result<void> show() override {
        auto w = app_.state().try_get<core::Windows>();
        if (!w)
            return AppError::shell("the desktop shell has no windows");
        TRY(w->show("hud"));
        // Set only once the shell has shown the window, so a failed show leaves the flag
        // unchanged.
        visible_.store(true);
        return ok();
    }
    Result<void> hide() override {
        auto w = app_.state().try_get<core::Windows>();
        if (!w)
            return AppError::shell("the desktop shell has no windows");
        TRY(w->hide("hud"));
        visible_.store(false);
        return ok();
    }
    // The flag alone isn't enough: it stays true if the window goes away without hide() being
    // called.
    bool visible() override { return visible_.load() && exists(); }
    std::optional<platform::ScreenRect> frame() override {
        auto id = native();
        auto d = desktop_of(app_);
        if (!id || !d.windows)
            return std::nullopt;
        auto w = d.windows->find(*id);
        if (!w)
            return std::nullopt;
        return w->frame;
    }
    void place(platform::ScreenRect frame) override {
        auto id = native();
        auto d = desktop_of(app_);
        if (id && d.windows)
            (void)d.windows->place(*id, frame, true);
    }
    // Compares this process's current windows with the snapshot from create(): with {10, 11}
    // before and {10, 11, 15} now, it picks 15. A match is remembered; a miss is not, so a later
    // call searches again.
    std::optional<platform::WindowId> native() override {
        // Also asked from operation tasks (the own-window check), not only on the main thread.
        std::lock_guard lock(mutex_);
        if (native_)
            return native_;
        // The window of this process that appeared when the indicator was built.
        for (auto id : own_windows())
            if (!before_.contains(id)) {
                native_ = id;
                break;
            }
        return native_;
    }

private:
    // Takes no lock itself, which lets native() call it while holding mutex_. A missing window
    // service or a failed listing gives an empty set.
    std::set<platform::WindowId> own_windows() {
        std::set<platform::WindowId> out;
        auto d = desktop_of(app_);
        if (!d.windows)
            return out;
        if (auto all = d.windows->list())
            for (auto const& w : *all)
                if (w.pid == d.own_pid)
                    out.insert(w.id);
        return out;
    }

    App& app_;
    std::mutex mutex_;
    // before_ and native_ are guarded by mutex_; visible_ is atomic and is read without it.
    std::set<platform::WindowId> before_;
    std::optional<platform::WindowId> native_;
    std::atomic<bool> visible_{false};
};

// Uses an indicator already managed in the app state and builds the shell one only when there is
// none.
std::shared_ptr<IndicatorWindow> indicator_of(App& app) {
    if (auto i = app.state().try_get<IndicatorWindow>())
        return i;
    app.state().manage<IndicatorWindow>(make_shell_indicator(app));
    return app.state().try_get<IndicatorWindow>();
}

std::int64_t round_half_away(double v) { return static_cast<std::int64_t>(std::llround(v)); }

// Without a shell the work is dropped. It may run after the caller has returned, so it must not
// capture the caller's locals by reference.
void run_on_main(App& app, std::function<void()> work) {
    if (auto* shell = app.shell())
        shell->run_on_main(std::move(work));
}

}  // namespace

std::shared_ptr<IndicatorWindow> make_shell_indicator(App& app) { return std::make_shared<ShellIndicator>(app); }

void ControlSession::set_hooks(StopHooks hooks) {
    std::lock_guard lock(hooks_mutex_);
    hooks_ = std::move(hooks);
}
// Returns a copy, so the caller runs the hooks without holding the lock and a hook may itself call
// set_hooks().
StopHooks ControlSession::hooks() const {
    std::lock_guard lock(hooks_mutex_);
    return hooks_;
}
std::optional<std::chrono::steady_clock::time_point> ControlSession::pause_deadline() const {
    std::lock_guard lock(pause_mutex_);
    return pause_deadline_;
}
void ControlSession::set_pause_deadline(std::chrono::steady_clock::time_point at) {
    std::lock_guard lock(pause_mutex_);
    pause_deadline_ = at;
}
// The comparison comes before the move, which would empty `activity`. The first activity after a
// clear counts as a change.
bool ControlSession::replace_activity(ControlActivity activity) {
    std::lock_guard lock(activity_mutex_);
    bool changed = !activity_ || *activity_ != activity;
    activity_ = std::move(activity);
    return changed;
}
std::optional<ControlActivity> ControlSession::activity() const {
    std::lock_guard lock(activity_mutex_);
    return activity_;
}
void ControlSession::clear_activity() {
    std::lock_guard lock(activity_mutex_);
    activity_.reset();
}

std::shared_ptr<ControlSession> session_state(App& app) { return app.state().try_get<ControlSession>(); }

std::string utc_now_text() { return time_text::now_rfc3339(); }

// Without an activity the keys are all still present: active is false, device is null and action
// is an empty string.
nlohmann::ordered_json activity_event(std::optional<ControlActivity> const& activity) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["active"] = activity.has_value();
    out["device"] = activity && activity->device ? nlohmann::ordered_json(*activity->device) : nlohmann::ordered_json(nullptr);
    out["action"] = activity ? activity->action : std::string();
    out["at"] = utc_now_text();
    return out;
}

// An exception from emitting is logged and goes no further, so hide_indicator() and stop() still
// finish.
void emit_activity(App& app, std::optional<ControlActivity> const& activity) {
    try {
        app.events().emit_ordered("control://activity", activity_event(activity));
    } catch (std::exception const& e) {
        log::warn(target, "could not emit {}: {}", "control://activity", e.what());
    }
}

// Requires at least one monitor, because the last fallback takes the front of the list. Right and
// bottom edges are exclusive, so a pointer on the border between two adjoining monitors matches
// just one.
platform::ScreenRect indicator_frame(std::vector<MonitorDesc> const& monitors, std::optional<platform::Point> pointer) {
    MonitorDesc const* chosen = nullptr;
    if (pointer)
        for (auto const& m : monitors)
            if (pointer->x >= m.x && pointer->x < std::int64_t(m.x) + m.width && pointer->y >= m.y &&
                pointer->y < std::int64_t(m.y) + m.height) {
                chosen = &m;
                break;
            }
    if (!chosen)
        for (auto const& m : monitors)
            if (m.primary) {
                chosen = &m;
                break;
            }
    if (!chosen)
        chosen = &monitors.front();
    // A scale of 0.1 or less, or NaN, is treated as 1.0 so the indicator keeps a usable size.
    double s = chosen->scale_factor > 0.1f ? double(chosen->scale_factor) : 1.0;
    auto width = std::clamp<std::int64_t>(round_half_away(420 * s), 0, 4294967295);
    auto height = std::clamp<std::int64_t>(round_half_away(56 * s), 0, 4294967295);
    // Centred horizontally, near the top. On a monitor at x = 1920, y = 0, 2560 wide with scale
    // 1.5, the width is 630, so x = 1920 + 965 = 2885 and y = 24. The max keeps x at the left edge
    // when the monitor is narrower than the indicator.
    std::int64_t x = chosen->x + std::max<std::int64_t>(0, (std::int64_t(chosen->width) - width) / 2);
    std::int64_t y = chosen->y + round_half_away(16 * s);
    return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(width),
            static_cast<std::int32_t>(height)};
}

// The margin applies on all four sides: a frame at x = 100 with width 200 covers x from 96 to 303.
// The 64-bit sums keep frames near the integer limits from overflowing.
bool indicator_covers(platform::ScreenRect f, platform::Point p) {
    return p.x >= std::int64_t(f.x) - 4 && p.x < std::int64_t(f.x) + f.width + 4 && p.y >= std::int64_t(f.y) - 4 &&
           p.y < std::int64_t(f.y) + f.height + 4;
}

void show_indicator(App& app) {
    run_on_main(app, [&app] { show_indicator_on_main(app); });
}

void show_indicator_on_main(App& app) {
    auto session = session_state(app);
    // The activity may have been cleared between queuing and running, and then the indicator must
    // not appear.
    if (!session || !session->activity())
        return;
    auto hud = indicator_of(app);
    if (!hud->exists()) {
        if (auto made = hud->create(); !made) {
            log::warn(target, "could not create the control HUD: {}", made.error().text());
            return;
        }
    }
    // Placed before it is shown, so it doesn't appear elsewhere and then jump. If the monitors
    // can't be read, it keeps its current place.
    auto desktop = desktop_of(app);
    if (desktop.screen)
        if (auto monitors = enumerate_monitors(*desktop.screen); monitors && !monitors->empty())
            hud->place(indicator_frame(*monitors, desktop.input ? desktop.input->pointer() : std::nullopt));
    platform::WindowId previous = 0;  // 0: no foreground window to give back
    if (desktop.windows)
        previous = desktop.windows->active().value_or(0);
    (void)hud->show();
    auto own = hud->native().value_or(0);
    // Hands the foreground back only if the indicator itself took it. If another window is in
    // front by now, that choice is left alone.
    if (desktop.windows && own != 0 && previous != 0 && previous != own && desktop.windows->active() == own)
        desktop.windows->activate(previous);
}

void hide_indicator(App& app) {
    // Cleared before the hide is queued, so a show still waiting on the main thread finds no
    // activity and returns.
    if (auto session = session_state(app))
        session->clear_activity();
    run_on_main(app, [&app] {
        auto hud = indicator_of(app);
        if (hud->exists())
            (void)hud->hide();
    });
    emit_activity(app, std::nullopt);
}

// One covering point is enough. A failed hide answers false, as does an indicator that is not
// visible or whose frame is unknown.
bool hide_indicator_if_covering(App& app, std::vector<platform::Point> const& points) {
    auto hud = indicator_of(app);
    if (!hud->exists() || !hud->visible())
        return false;
    auto frame = hud->frame();
    if (!frame)
        return false;
    for (auto const& p : points)
        if (indicator_covers(*frame, p))
            return static_cast<bool>(hud->hide());
    return false;
}

void end_activity(App& app) {
    auto session = session_state(app);
    if (!session)
        return;
    auto count = session->running.load();
    // Lowers the count without going below zero: a failed exchange reloads count and tests it
    // again. A plain decrement at 0 would wrap this unsigned counter to its maximum, and the
    // indicator would not retire.
    while (count > 0 && !session->running.compare_exchange_weak(count, count - 1)) {
    }
    // Any change to the sequence before the timer fires, such as the one stop() makes, turns this
    // pending hide into a no-op.
    auto captured = session->sequence.load();
    auto timer = std::make_shared<boost::asio::steady_timer>(app.runtime().io(), session->retire_after);
    // The handler holds the shared pointer to its own timer; without that, the timer would be
    // destroyed on return and the wait cancelled.
    timer->async_wait([timer, &app, captured](boost::system::error_code const& ec) {
        if (ec)
            return;
        auto s = session_state(app);
        if (s && s->sequence.load() == captured && s->running.load() == 0)
            hide_indicator(app);
    });
}

void stop(App& app) {
    // Comes first, so the stop is already signalled while the slower cleanup below runs.
    ops::stop_signal().advance();
    auto session = session_state(app);
    if (session) {
        // With the default pause_for, the deadline lies 3000 ms from now; a repeated stop sets it
        // afresh.
        session->set_pause_deadline(std::chrono::steady_clock::now() + session->pause_for);
        session->sequence.fetch_add(1);
    }
    auto desktop = desktop_of(app);
    if (desktop.input) {
        // Whatever a job of ours still holds goes up first, then the modifiers the server reports down.
        desktop.input->release_held();
        static std::vector<std::uint32_t> const modifiers = {0xA2, 0xA3, 0x11, 0xA0, 0xA1, 0x10,
                                                             0xA4, 0xA5, 0x12, 0x5B, 0x5C};
        auto down = desktop.input->keys_down(modifiers);
        // Only keys reported as down get a release, and no connection is opened when there are
        // none.
        if (!down.empty()) {
            auto connection = desktop.input->open();
            for (auto vk : down)
                (void)connection->key({platform::Key::Kind::Virtual, vk}, platform::KeyDirection::Release);
        }
    }
    if (session) {
        // Either hook may be unset, and calling an empty std::function would throw. Grants are
        // revoked before this function goes on, while interrupting the turns is handed to the
        // runtime.
        auto hooks = session->hooks();
        if (hooks.revoke_computer_control_grants)
            hooks.revoke_computer_control_grants();
        if (hooks.interrupt_all_turns)
            app.runtime().post(hooks.interrupt_all_turns);
    }
    // Runs even without a session, so the window is hidden and listeners get the inactive event
    // either way.
    hide_indicator(app);
    log::info(target, "computer control stopped by the owner");
}

}  // namespace orvo::system::control
