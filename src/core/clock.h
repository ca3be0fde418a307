// The application's one clock: steady time for spans and deadlines, wall time for stamps and schedules, and
// timers (local time is the C library's: core/local_time.h). Components read it through the App (or are handed one); tests register a
// clock of their own before start-up to let minutes pass at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace orvo {
class App;
}

namespace orvo::core {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual std::chrono::system_clock::time_point wall() = 0;
    // Runs `work` once `delay` has passed; nothing waits for it.
    virtual void after(App& app, std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

// Steady and system clocks; timers of the application's runtime.
std::shared_ptr<Clock> make_system_clock();

// The clock registered as managed state, else the system one (shared by every caller).
std::shared_ptr<Clock> clock(App& app);

}  // namespace orvo::core
