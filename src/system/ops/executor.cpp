/*
 * Carries out one system operation and answers it as JSON or an error: execute collects the
 * desktop's services, switches on the operation and awaits the helper for it. Blocking calls go
 * through job to the blocking pool, accessibility calls through uia_job to that service's thread
 * under a time limit, and both resume the coroutine on its own executor. Clicks, drags and scrolls
 * first pass clear_indicator, which hides a covering indicator until the input is done. Pointer,
 * keyboard and focus operations heed the stop token.
 */
#include <chrono>
#include <future>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "settings/settings.h"
#include "system/apps/open.h"
#include "system/capture.h"
#include "system/control/desktop.h"
#include "system/control/keys.h"
#include "system/control/pointer.h"
#include "system/control/session.h"
#include "system/monitors.h"
#include "system/ops/geometry.h"
#include "system/ops/key_combo.h"
#include "system/ops/run.h"
#include "system/system_info.h"
#include "system/uia/uia.h"
#include "system/window_mgr.h"

namespace orvo::system::ops {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using platform::Point;
template <class T>
using Task = asio::awaitable<T>;

// Gives an exception that escaped a job the shape of an ordinary error, so callers of job and
// uia_job handle one kind of failure.
AppError task_failed(std::string_view why) {
    return AppError::coded("task_failed", fmt::format("A system task failed: {}", why));
}

// Callers pass named lambdas, never temporaries: GCC 12 destroys the captures of a temporary inside a
// co_await expression twice.
// Runs `work` on the blocking pool and resumes on the caller's executor with its outcome.
template <class F>
auto job(App& app, F work) -> Task<decltype(work())> {
    using R = decltype(work());
    // Shared by the coroutine and the pool task. It is an optional because R need not have a
    // default value; each path of the task fills it before the handler is posted, so the coroutine
    // can read it unchecked.
    auto out = std::make_shared<std::optional<R>>();
    // Named rather than a temporary inside the co_await: GCC 12 mishandles captured temporaries there.
    auto initiation = [&app, work = std::move(work), out](auto handler) mutable {
        // Taken before the handler is moved into the pool task, since it can't be asked for
        // afterwards.
        auto ex = asio::get_associated_executor(handler);
        asio::post(app.runtime().blocking(), [work = std::move(work), out, handler = std::move(handler), ex]() mutable {
            try {
                out->emplace(work());
            } catch (std::exception const& e) {
                // An exception must not leave the pool thread. It is stored as an R, so `work` has
                // to return a Result, or another type that can be made from an AppError.
                out->emplace(task_failed(e.what()));
            } catch (...) {
                out->emplace(task_failed("the job ended abnormally"));
            }
            // Posted, not called: calling the handler here would run the rest of the coroutine on
            // the pool thread.
            asio::post(ex, std::move(handler));
        });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
    // Moved out of the shared slot first: returning straight from it would run after the slot is freed.
    R result = std::move(**out);
    out.reset();
    co_return result;
}

// Answers are built outside the coroutines: GCC 12 mishandles some temporaries in coroutine bodies.
std::shared_ptr<CaptureExclusion> exclusion_for(App& app, Desktop const& d) {
    // An exclusion kept in the application state takes precedence; otherwise one is built from the
    // desktop's windows and this process's id.
    if (auto e = app.state().try_get<CaptureExclusion>())
        return e;
    return std::make_shared<OwnWindowBlackout>(d.windows, d.own_pid);
}
// Only a real screenshot replaces the remembered geometry of its monitor; a preview leaves it
// alone, so looking at a preview doesn't change what was stored for the last real one.
json screenshot_answer(ScreenCapture shot, bool preview) {
    if (!preview)
        remember_screen_geometry(shot.monitor, {shot.scale, shot.x, shot.y, shot.width, shot.height, shot.monitor_width,
                                                shot.monitor_height});
    // JSON has no infinity or NaN, so such a scale is written as null.
    json scale = std::isfinite(shot.scale) ? json(shot.scale) : json(nullptr);
    return {{"image", std::move(shot.picture)}, {"mimeType", "image/jpeg"}, {"width", shot.width},
            {"height", shot.height}, {"monitor", shot.monitor}, {"scale", scale}, {"offsetX", shot.x},
            {"offsetY", shot.y}};
}
Result<std::pair<std::string, std::string>> system_info_job() { return read_system_info(); }
json info_answer(App& app, std::pair<std::string, std::string> const& names, std::vector<MonitorDesc> const& monitors) {
    auto s = settings::get(app);
    return {{"hostname", names.first}, {"os", names.second}, {"mivorVersion", std::string(App::version)},
            {"isAgent", s.devices.agentEnabled}, {"monitors", monitors_to_json(monitors)}};
}
json monitors_answer(std::vector<MonitorDesc> const& monitors) { return {{"monitors", monitors_to_json(monitors)}}; }
json waited_answer(std::int64_t ms) { return {{"ok", true}, {"waitedMs", ms}}; }
json ok_answer() { return {{"ok", true}}; }
json pressed_answer(std::string const& combo) { return {{"ok", true}, {"pressed", combo}}; }
json windows_answer(std::vector<window_mgr::WindowInfo> const& w) { return {{"windows", window_mgr::windows_to_json(w)}}; }
json focused_answer(std::string const& title) { return {{"ok", true}, {"focused", title}}; }

// Other operations await this too, so a desktop without a screen service fails them with the same
// "unavailable" error before a job is started.
Task<Result<std::vector<MonitorDesc>>> monitors_job(App& app, Desktop const& d) {
    if (!d.screen)
        co_return no_service("screen");
    auto screen = d.screen;
    auto work1 = [screen] { return enumerate_monitors(*screen); };
    co_return co_await job(app, std::move(work1));
}

json point_json(Point p) { return json::array({p.x, p.y}); }

json moved_answer(Point p) { return {{"ok", true}, {"screen", point_json(p)}}; }
// The screen field is null when no position was known, that is, when no target was given and the
// pointer could not be read.
json click_answer(std::string const& button, bool twice, std::optional<Point> at) {
    return {{"ok", true}, {"button", button}, {"double", twice}, {"screen", at ? point_json(*at) : json(nullptr)}};
}
json drag_answer(Point from, Point to) { return {{"ok", true}, {"from", point_json(from)}, {"to", point_json(to)}}; }
json scroll_answer(std::int32_t dx, std::int32_t dy) { return {{"ok", true}, {"dx", dx}, {"dy", dy}}; }
AppError one_coordinate() {
    return AppError::coded("invalid_input", "Give both x and y, or neither to click at the current position.");
}
AppError not_pointer() { return AppError::message("not a pointer operation"); }
std::vector<Point> two_points(Point a, Point b) { return {a, b}; }
std::vector<Point> points_of(std::optional<Point> p) { return p ? std::vector<Point>{*p} : std::vector<Point>{}; }

// Physical coordinates are used as they stand: the monitor number is ignored and the monitors are
// not listed, so this path can't fail. Others are mapped against a list read anew on each call, so
// a monitor added or removed in between is taken into account.
Task<Result<Point>> resolve_point(App& app, Desktop const& d, std::optional<std::uint32_t> monitor, std::int32_t x,
                                  std::int32_t y, bool physical) {
    if (physical)
        co_return Point{x, y};
    CO_TRY_ASSIGN(auto monitors, co_await monitors_job(app, d));
    co_return map_point(monitors, monitor, x, y);
}

std::optional<platform::WindowId> indicator_native(App& app) {
    if (auto hud = app.state().try_get<control::IndicatorWindow>(); hud && hud->exists())
        return hud->native();
    return std::nullopt;
}

// Callers run this before clear_indicator, so a refused click or drag never makes the indicator
// flicker. The indicator's own window id is handed along so that the test can tell it from the
// program's other windows.
Result<void> check_not_own_window(App& app, Desktop const& d, Point p) {
    if (control::is_own_window_at(d, p, indicator_native(app)))
        return control::on_own_window();
    return ok();
}

// Shows a hidden indicator again when the input is done, also when the operation is abandoned.
struct IndicatorGuard {
    // Null means that there is nothing to show again, as in a default-made or moved-from guard.
    App* app = nullptr;
    IndicatorGuard() = default;
    explicit IndicatorGuard(App* a) : app(a) {}
    // Moving passes the duty on and empties the source; a copy would show the indicator twice.
    IndicatorGuard(IndicatorGuard&& o) noexcept : app(std::exchange(o.app, nullptr)) {}
    IndicatorGuard& operator=(IndicatorGuard&& o) noexcept {
        // The guard's present duty is settled before the new one is taken over, or that indicator
        // would stay hidden.
        release();
        app = std::exchange(o.app, nullptr);
        return *this;
    }
    ~IndicatorGuard() { release(); }
    // The pointer is cleared before the call, so a second release does nothing. Callers release by
    // hand as soon as the input is over, and the destructor then covers only the early ways out.
    void release() {
        if (auto* a = std::exchange(app, nullptr))
            control::show_indicator(*a);
    }
};

// Hides the indicator if it covers one of the points and returns a guard that brings it back. The
// guard is empty when there are no points, no shell or no session, and also when nothing was
// hidden. Failing to hide doesn't fail the operation: the input goes ahead with an empty guard.
Task<IndicatorGuard> clear_indicator(App& app, std::vector<Point> points) {
    auto session = control::session_state(app);
    if (points.empty() || !app.shell() || !session)
        co_return IndicatorGuard{};
    auto wait = session->hide_wait;
    auto work2 = [&app, points, wait]() -> Result<bool> {
        // Shared because the main thread may get to its task after the wait below has given up;
        // the promise must still exist then.
        auto answer = std::make_shared<std::promise<bool>>();
        auto future = answer->get_future();
        // Windows are handled on the main thread, while the wait for it blocks a pool thread, so
        // the coroutine's executor stays free. If hiding throws, no value is set and the wait runs
        // to its limit and yields false.
        app.shell()->run_on_main([&app, points, answer] {
            try {
                answer->set_value(control::hide_indicator_if_covering(app, points));
            } catch (...) {
            }
        });
        if (future.wait_for(wait) != std::future_status::ready)
            return false;
        return future.get();
    };
    auto hidden = co_await job(app, std::move(work2));
    co_return hidden && *hidden ? IndicatorGuard{&app} : IndicatorGuard{};
}

AppError uia_timeout() {
    return AppError::coded("uia_timeout",
                           "The window didn't answer AT-SPI accessibility in time (it may be busy or not responding). Try "
                           "again, or use a screenshot instead.");
}

// The accessibility job's outcome or the deadline, whichever comes first; the first to arrive takes the
// waiting coroutine's handler, so the other finds nothing to resume.
template <class R>
struct Race {
    // Guards all the members below: the job on the service's thread, the timer's callback and the
    // resumed coroutine each lock it.
    std::mutex mutex;
    // Set from the start of the wait until one side takes it. An empty one tells the other side
    // that it came too late, which keeps the coroutine from being resumed twice.
    std::optional<asio::any_completion_handler<void()>> handler;
    // Filled only when the job wins, so an empty outcome after resuming means that the deadline
    // passed.
    std::optional<R> outcome;
    std::optional<asio::steady_timer> timer;  // touched only under the mutex
};

// Runs `work` on the accessibility service's thread and waits at most the time limit; a job that misses
// it keeps running there and its outcome is dropped.
template <class F>
auto uia_job(App& app, platform::UiAutomation& service, F work) -> Task<decltype(work())> {
    using R = decltype(work());
    // The type's default holds unless the application state carries a limit of its own.
    auto limit = UiaTimeLimit{}.limit;
    if (auto set = app.state().try_get<UiaTimeLimit>())
        limit = set->limit;
    auto race = std::make_shared<Race<R>>();
    auto initiation = [&service, work = std::move(work), race, limit](auto handler) mutable {
        auto ex = asio::get_associated_executor(handler);
        // Held until the handler, the timer and the posted job are all in place, so neither side
        // can see a half-built race. The service must therefore queue the job and not run it
        // inside post, as the job locks the same mutex.
        std::lock_guard lock(race->mutex);
        race->handler.emplace(std::move(handler));
        race->timer.emplace(ex, limit);
        // The error code is ignored because the callback also runs when the timer is cancelled;
        // whether the handler is still there decides who won.
        race->timer->async_wait([race](boost::system::error_code) {
            std::lock_guard lock(race->mutex);
            if (!race->handler)
                return;
            auto h = std::move(*race->handler);
            race->handler.reset();
            asio::post(race->timer->get_executor(), [h = std::move(h)]() mutable { std::move(h)(); });
        });
        service.post([work = std::move(work), race]() mutable {
            // The work runs without the lock, so the deadline can fire while it is still busy.
            std::optional<R> value;
            try {
                value.emplace(work());
            } catch (std::exception const& e) {
                value.emplace(task_failed(e.what()));
            } catch (...) {
                value.emplace(task_failed("the job ended abnormally"));
            }
            std::lock_guard lock(race->mutex);
            if (!race->handler)
                return;
            race->outcome = std::move(value);
            // Ends the wait early when the job wins. The cancelled callback then finds no handler
            // and returns, and the race it holds can be freed.
            race->timer->cancel();
            auto h = std::move(*race->handler);
            race->handler.reset();
            asio::post(race->timer->get_executor(), [h = std::move(h)]() mutable { std::move(h)(); });
        });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
    std::optional<R> outcome;
    {
        // Moved out under the lock, as a job that missed the deadline may be at its own check at
        // this moment.
        std::lock_guard lock(race->mutex);
        outcome = std::move(race->outcome);
    }
    if (!outcome)
        co_return uia_timeout();
    R result = std::move(*outcome);
    co_return result;
}

// Reads a window's element tree or acts on one element. An action may answer with a "clickAt"
// point instead of being finished; the click is then made here with the same own-window check and
// indicator handling as an ordinary click, and the action's answer is returned.
Task<Result<json>> ui_op(App& app, Desktop const& d, SystemOp const& op, OpStopToken const& token) {
    if (!d.uia)
        co_return AppError::coded("uia_failed", "AT-SPI accessibility call failed: no accessibility service is running");
    auto clock = core::clock(app);
    if (op.op == Op::UiTree) {
        uia::TreeRequest request{op.window, op.filter, op.max_elements};
        // The captures are copies because after a timeout the job can go on running when this
        // coroutine and its arguments are gone.
        auto work13 = [d, request, clock] { return uia::read_tree(d, request, *clock); };
        co_return co_await uia_job(app, *d.uia, std::move(work13));
    }
    CO_TRY(check_stop(token));
    uia::ActionRequest request{op.element, op.action, op.value};
    // A stop that comes while the job waits for the service's thread still keeps it from acting.
    auto work14 = [d, request, clock, token]() -> Result<json> {
        TRY(check_stop(token));
        return uia::perform_action(d, request, *clock);
    };
    CO_TRY_ASSIGN(auto answer, co_await uia_job(app, *d.uia, std::move(work14)));
    // Without a "clickAt" the action is complete and no pointer input follows.
    if (!answer.is_object() || !answer.contains("clickAt"))
        co_return answer;
    auto p = click_point(answer["clickAt"]);
    CO_TRY(check_not_own_window(app, d, p));
    auto clicked_at = points_of(p);
    auto guard = co_await clear_indicator(app, std::move(clicked_at));
    auto work15 = [d, p, token] { return control::click(d, p, "left", false, token); };
    auto clicked = co_await job(app, std::move(work15));
    // Comes before the error check, so the indicator is back before either outcome is returned.
    guard.release();
    CO_TRY(std::move(clicked));
    co_return answer;
}

Task<Result<json>> screenshot(App& app, Desktop const& d, SystemOp const& op) {
    if (!d.screen)
        co_return no_service("screen");
    auto limit = screenshot_width_limit(op.max_width);
    auto exclusion = exclusion_for(app, d);
    auto screen = d.screen;
    auto monitor = op.monitor;
    auto work3 = [screen, exclusion, monitor, limit] {
        return capture_screen(*screen, exclusion.get(), monitor, limit);
    };
    CO_TRY_ASSIGN(auto shot, co_await job(app, std::move(work3)));
    co_return screenshot_answer(std::move(shot), op.preview);
}

// Coordinates are resolved first, then checked against the program's own windows where the
// operation presses a button, and only then is the indicator hidden and the input sent. The
// helpers borrow `d`, `op` and `token`, while the jobs carry copies.
Task<Result<json>> pointer_op(App& app, Desktop const& d, SystemOp const& op, OpStopToken const& token) {
    switch (op.op) {
    case Op::MouseMove: {
        // A move must arrive with both x and y set; only clicks and scrolls can do without them.
        CO_TRY_ASSIGN(auto p, co_await resolve_point(app, d, op.monitor, *op.x, *op.y, op.physical));
        // move_pointer takes no token, so this is the last point at which a stop prevents the
        // move.
        CO_TRY(check_stop(token));
        auto work4 = [d, p] { return control::move_pointer(d, p); };
        CO_TRY(co_await job(app, std::move(work4)));
        co_return moved_answer(p);
    }
    case Op::MouseClick: {
        std::string button = op.button ? *op.button : std::string("left");
        // One coordinate alone is refused: x = 5 without y gives the invalid_input error, while
        // neither means a click where the pointer is.
        if (op.x.has_value() != op.y.has_value())
            co_return one_coordinate();
        std::optional<Point> target;
        if (op.x) {
            CO_TRY_ASSIGN(auto p, co_await resolve_point(app, d, op.monitor, *op.x, *op.y, op.physical));
            target = p;
        }
        // The position serves the own-window check, the indicator and the answer. The click itself
        // gets `target`, which stays empty when no coordinates were given, so the pointer isn't
        // moved to a spot read earlier.
        std::optional<Point> position = target;
        if (!position && d.input)
            position = d.input->pointer();
        if (position)
            CO_TRY(check_not_own_window(app, d, *position));
        auto clicked_at = points_of(position);
        auto guard = co_await clear_indicator(app, std::move(clicked_at));
        bool twice = op.double_click;
        auto work5 = [d, target, button, twice, token] {
            return control::click(d, target, button, twice, token);
        };
        auto clicked = co_await job(app, std::move(work5));
        guard.release();
        CO_TRY(std::move(clicked));
        co_return click_answer(button, op.double_click, position);
    }
    case Op::Drag: {
        CO_TRY_ASSIGN(auto from, co_await resolve_point(app, d, op.monitor, op.from_x, op.from_y, op.physical));
        CO_TRY_ASSIGN(auto to, co_await resolve_point(app, d, op.monitor, op.to_x, op.to_y, op.physical));
        // Both ends are checked, since the button goes down at one and comes up at the other; the
        // path between them is not checked.
        CO_TRY(check_not_own_window(app, d, from));
        CO_TRY(check_not_own_window(app, d, to));
        auto ends = two_points(from, to);
        auto guard = co_await clear_indicator(app, std::move(ends));
        auto work6 = [d, from, to, token] { return control::drag(d, from, to, token); };
        auto dragged = co_await job(app, std::move(work6));
        guard.release();
        CO_TRY(std::move(dragged));
        co_return drag_answer(from, to);
    }
    case Op::Scroll: {
        std::optional<Point> at;
        // The pointer is moved first when both coordinates are given; otherwise the scroll happens
        // where the pointer already is.
        if (op.x && op.y) {
            CO_TRY_ASSIGN(auto p, co_await resolve_point(app, d, op.monitor, *op.x, *op.y, false));
            CO_TRY(check_stop(token));
            auto work7 = [d, p] { return control::move_pointer(d, p); };
            CO_TRY(co_await job(app, std::move(work7)));
            at = p;
        }
        if (!at && d.input)
            at = d.input->pointer();
        auto scrolled_at = points_of(at);
        auto guard = co_await clear_indicator(app, std::move(scrolled_at));
        // Hiding the indicator can take a while and scroll takes no token, so a stop that came
        // meanwhile is caught here, just before the input.
        if (auto stopped = check_stop(token); !stopped) {
            guard.release();
            co_return std::move(stopped).release_error();
        }
        auto dx = op.dx, dy = op.dy;
        auto work8 = [d, dx, dy] { return control::scroll(d, dx, dy); };
        auto scrolled = co_await job(app, std::move(work8));
        guard.release();
        CO_TRY(std::move(scrolled));
        co_return scroll_answer(op.dx, op.dy);
    }
    default:
        co_return not_pointer();
    }
}

}  // namespace

// The operation, the token and the App are held by reference across suspensions, so the caller
// must keep them alive until the task ends. The desktop's services are looked up once and used for
// the whole operation.
Task<Result<json>> execute(App& app, SystemOp const& op, OpStopToken const& token) {
    auto d = desktop_of(app);
    switch (op.op) {
    case Op::Info: {
        CO_TRY_ASSIGN(auto monitors, co_await monitors_job(app, d));
        CO_TRY_ASSIGN(auto names, co_await job(app, system_info_job));
        co_return info_answer(app, names, monitors);
    }
    case Op::ListMonitors: {
        CO_TRY_ASSIGN(auto monitors, co_await monitors_job(app, d));
        co_return monitors_answer(monitors);
    }
    case Op::Wait: {
        // Waits are capped at ten seconds and the answer gives the capped value: 60000 is answered
        // with waitedMs 10000.
        auto wait = std::chrono::milliseconds(std::min<std::uint32_t>(op.ms, 10000));
        auto deadline = std::chrono::steady_clock::now() + wait;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // Sleeps in slices of at most 100 ms so that a stop is noticed soon: 250 ms takes about
        // three, of 100, 100 and 50. The fixed deadline keeps late wake-ups from adding up. The
        // stop is checked before the time left, so even a wait of 0 reports it.
        while (true) {
            CO_TRY(check_stop(token));
            auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                break;
            timer.expires_after(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
            co_await timer.async_wait(asio::use_awaitable);
        }
        co_return waited_answer(wait.count());
    }
    case Op::TypeText: {
        auto text = op.text;
        auto work9 = [d, text, token] { return control::type_text(d, text, token); };
        CO_TRY(co_await job(app, std::move(work9)));
        co_return ok_answer();
    }
    case Op::PressKeys: {
        auto combo = op.combo;
        auto flag = parse_key_combo(combo) ? control::WindowSwitch::Yes : control::WindowSwitch::No;
        auto work10 = [d, combo, token, flag] { return control::press_keys(d, combo, token, flag); };
        CO_TRY(co_await job(app, std::move(work10)));
        co_return pressed_answer(op.combo);
    }
    case Op::ListWindows: {
        auto work11 = [d] { return window_mgr::list_windows(d); };
        CO_TRY_ASSIGN(auto windows, co_await job(app, std::move(work11)));
        co_return windows_answer(windows);
    }
    case Op::FocusWindow: {
        // focus_window gets no token, so the stop has to be checked before the job is posted.
        CO_TRY(check_stop(token));
        auto title = op.title;
        auto work12 = [d, title] { return window_mgr::focus_window(d, title); };
        CO_TRY_ASSIGN(auto focused, co_await job(app, std::move(work12)));
        co_return focused_answer(focused);
    }
    case Op::Screenshot:
        co_return co_await screenshot(app, d, op);
    case Op::MouseMove:
    case Op::MouseClick:
    case Op::Drag:
    case Op::Scroll:
        co_return co_await pointer_op(app, d, op, token);
    case Op::ListApps: {
        auto query = op.query;
        auto work13 = [query]() -> Result<json> {
            auto items = json::array();
            for (auto const& e : apps::list_apps(query))
                items.push_back({{"name", e.name}, {"path", e.path}});
            return json{{"apps", std::move(items)}};
        };
        co_return co_await job(app, std::move(work13));
    }
    case Op::OpenApp: {
        auto name = op.name;
        auto work14 = [&app, name] { return apps::open_app(app, name); };
        CO_TRY_ASSIGN(auto opened, co_await job(app, std::move(work14)));
        co_return json{{"ok", true}, {"opened", opened}};
    }
    case Op::OpenTarget: {
        auto target = op.target;
        auto work15 = [&app, target] { return apps::open_target(app, target); };
        CO_TRY(co_await job(app, std::move(work15)));
        co_return json{{"ok", true}, {"opened", op.target}};
    }
    case Op::UiTree:
    case Op::UiAction:
        co_return co_await ui_op(app, d, op, token);
    }
    // Reached only by a value that no case above handles, as each of them returns.
    co_return AppError::message("unknown operation");
}

}  // namespace orvo::system::ops
