// The scheduler: a tick every 15 seconds (the first 10 seconds after start) that plans each daily run anew in
// the zone of now from the record of the slot its last run answered, re-plans interval runs the clock went back
// past, starts due automations in tasks of their own and logs runs missed by more than ten minutes. Also the
// start-up runs after the UI's `app_ready`.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::automations::scheduler {

inline constexpr char const* log_target = "mivor_lib::automations::scheduler";
inline constexpr auto first_tick = std::chrono::seconds(10);
inline constexpr auto tick_every = std::chrono::seconds(15);

// What a tick compares with the previous one.
struct Readings {
    std::chrono::system_clock::time_point wall;
    std::chrono::steady_clock::time_point steady;
    std::chrono::seconds offset{0};  // of the local zone
};
Readings read_clock(App& app);

// Starts the tick timer on the automations' clock; never stops while the process lives.
void start(App& app);
// One tick after `previous`, which it replaces.
void tick(App& app, Readings& previous);

// `app_ready`: the first call after start-up starts the enabled start-up automations, one after another.
Result<void> app_ready(App& app);

}  // namespace orvo::automations::scheduler
