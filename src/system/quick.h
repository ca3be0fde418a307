// The quick chat window `quick`: created hidden on first use and kept, shown beside the pointer (or where
// the owner last moved it) by the quick-chat shortcut, and handed the prompt of an instruction shortcut.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/windows.h"
#include "system/monitors.h"

namespace orvo {
class App;
}

namespace orvo::system::quick {

inline constexpr char const* label = "quick";
inline constexpr char const* page = "index.html?view=quick";

// The remembered position (physical pixels) and the prompt waiting for the page; in memory only.
struct QuickState {
    std::mutex mutex;
    std::optional<std::pair<std::int32_t, std::int32_t>> position;
    std::optional<std::string> pending;
};

struct Placement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Where a first showing without a remembered position puts the window: on the monitor under the pointer
// (else the primary, else the first), 440 logical pixels wide, at most 700 high, 20 from the left edge,
// centred vertically. None without monitors.
std::optional<Placement> placement_for(std::vector<MonitorDesc> const& monitors,
                                       std::optional<std::pair<std::int32_t, std::int32_t>> pointer);

// The quick-chat shortcut: shows the window, focuses it, or hides it when it is already in front.
void toggle(App& app);
// An instruction shortcut: stores the text and shows the window, which then takes it ("quick://run").
void run_prompt(App& app, std::string text);
// The window's moves (remembered) and close requests (hidden unless quitting).
void on_window_event(App& app, core::WindowEvent const& event);
// The prompt waiting for the page, taken out.
std::optional<std::string> take_pending(App& app);

std::shared_ptr<QuickState> state(App& app);

}  // namespace orvo::system::quick
