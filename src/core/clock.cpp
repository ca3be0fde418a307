/*
 * Supplies the system clock and picks between it and a registered one.
 */
#include "core/clock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/app.h"
#include "core/runtime.h"

namespace orvo::core {
namespace {

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall() override { return std::chrono::system_clock::now(); }
    void after(App& app, std::chrono::milliseconds delay, std::function<void()> work) override {
        auto timer = std::make_shared<boost::asio::steady_timer>(app.runtime().io(), delay);
        // The handler holds its own timer: without that share the timer would be destroyed when
        // `after` returns, cancelling the wait. On an error, cancellation included, `work` is
        // skipped.
        timer->async_wait([timer, work = std::move(work)](boost::system::error_code const& ec) {
            if (!ec)
                work();
        });
    }
};

}  // namespace

std::shared_ptr<Clock> make_system_clock() { return std::make_shared<SystemClock>(); }

std::shared_ptr<Clock> clock(App& app) {
    // Looked up at each call, so a clock registered later still takes precedence.
    if (auto registered = app.state().try_get<Clock>())
        return registered;
    static auto const system = make_system_clock();
    return system;
}

}  // namespace orvo::core
