// The control session: what computer control is doing now, the on-screen indicator (`hud`), activity
// events and the owner's stop switch.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "platform/desktop_windows.h"
#include "platform/screen.h"
#include "system/monitors.h"
#include "system/registered_shortcut.h"

namespace orvo {
class App;
}

namespace orvo::system::control {

struct ControlActivity {
    std::string action;
    std::optional<std::string> device;  // "a paired PC", or none for the owner's assistant
    friend bool operator==(ControlActivity const&, ControlActivity const&) = default;
};

inline constexpr char const* paired_pc = "a paired PC";

// The `hud` window as the session drives it; runs on the main thread.
class IndicatorWindow {
public:
    virtual ~IndicatorWindow() = default;
    virtual bool exists() = 0;
    virtual Result<void> create() = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual bool visible() = 0;
    virtual std::optional<platform::ScreenRect> frame() = 0;
    virtual void place(platform::ScreenRect frame) = 0;
    virtual std::optional<platform::WindowId> native() = 0;
};

// The indicator built through the shell's windows; its native window is found among this process's.
std::shared_ptr<IndicatorWindow> make_shell_indicator(App& app);

// Hooks other subsystems fill when they exist: withdrawing the "computer-control" approval grants and
// interrupting every running chat turn.
struct StopHooks {
    std::function<void()> revoke_computer_control_grants;
    std::function<void()> interrupt_all_turns;
};

class ControlSession {
public:
    // How long input is refused after a stop, and how long after the last operation the indicator stays.
    std::chrono::milliseconds pause_for{3000};
    std::chrono::milliseconds retire_after{2000};
    std::chrono::milliseconds hide_wait{500};

    void set_hooks(StopHooks hooks);
    StopHooks hooks() const;

    std::optional<std::chrono::steady_clock::time_point> pause_deadline() const;
    void set_pause_deadline(std::chrono::steady_clock::time_point at);

    // Replaces the current activity; answers whether it changed (label or actor).
    bool replace_activity(ControlActivity activity);
    std::optional<ControlActivity> activity() const;
    void clear_activity();

    std::atomic<std::uint64_t> sequence{0};
    std::atomic<std::uint64_t> running{0};
    // The control-stop shortcut registered with the desktop.
    RegisteredShortcut stop_shortcut;

private:
    mutable std::mutex hooks_mutex_;
    StopHooks hooks_;
    mutable std::mutex pause_mutex_;
    std::optional<std::chrono::steady_clock::time_point> pause_deadline_;
    mutable std::mutex activity_mutex_;
    std::optional<ControlActivity> activity_;
};

std::shared_ptr<ControlSession> session_state(App& app);

// {"active", "device", "action", "at"} with `at` the current UTC time to the millisecond.
nlohmann::ordered_json activity_event(std::optional<ControlActivity> const& activity);
std::string utc_now_text();

void emit_activity(App& app, std::optional<ControlActivity> const& activity);
void show_indicator(App& app);
void show_indicator_on_main(App& app);
void hide_indicator(App& app);
// Main thread: hides the indicator when a point lies within 4 pixels of its frame; answers whether it did.
bool hide_indicator_if_covering(App& app, std::vector<platform::Point> const& points);
void end_activity(App& app);
void stop(App& app);

// The indicator's frame on the monitor under the pointer (else the primary, else the first).
platform::ScreenRect indicator_frame(std::vector<MonitorDesc> const& monitors, std::optional<platform::Point> pointer);
bool indicator_covers(platform::ScreenRect frame, platform::Point point);

}  // namespace orvo::system::control
