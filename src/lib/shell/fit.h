// Fitting the `main` window to its monitor at start: shrink an oversized window, re-centre a stray one.
#pragma once

#include <cstdint>

namespace orvo::lib::shell {

struct Rect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

inline constexpr double fit_ratio = 0.94;       // share of the monitor an oversized window keeps
inline constexpr std::int64_t fit_margin = 8;   // pixels a window may hang over an edge before it is re-centred

struct Fit {
    enum class Action { Keep, Centre, ResizeAndCentre };
    Action action = Action::Keep;
    Rect frame;  // the window's frame after the fit (unchanged for Keep)
};

// Pure geometry in physical pixels; a maximised window is the caller's to skip.
Fit fit_to_monitor(Rect window, Rect monitor);

}  // namespace orvo::lib::shell
