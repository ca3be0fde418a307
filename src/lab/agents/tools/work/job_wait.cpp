#include "lab/agents/tools/work/job_wait.h"

#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "common/exception_text.h"
#include "core/app.h"
#include "core/runtime.h"
#include "core/wakeup.h"
#include "vault/state.h"

namespace orvo::lab::tools::work {

namespace asio = boost::asio;

std::string crash_text(JobCrashed const& crash) { return "The job crashed inside Orvo: " + crash.reason; }

namespace detail {

namespace {

// What the job's completion and the timer tell the waiting call; whichever comes first wakes it.
struct Race {
    explicit Race(asio::any_io_executor context) : woken(std::move(context)) {}
    std::mutex mutex;
    bool finished = false;
    bool timed_out = false;
    std::optional<std::string> crash;
    core::Wakeup woken;
};

std::shared_ptr<vault::Clock> wait_clock(App& app) {
    if (auto registered = app.state().try_get<vault::Clock>()) return registered;
    static auto const system = vault::make_system_clock();
    return system;
}

}  // namespace

asio::awaitable<RaceOutcome> race_job(App& app, asio::awaitable<void> job, std::chrono::milliseconds limit) {
    auto race = std::make_shared<Race>(app.runtime().io().get_executor());
    asio::co_spawn(app.runtime().io(), std::move(job), [race](std::exception_ptr error) {
        {
            std::lock_guard lock(race->mutex);
            if (error)
                race->crash = exception_text(error);
            else
                race->finished = true;
        }
        race->woken.notify();
    });
    // The timer holds the race only weakly: a job that ended long ago leaves nothing behind for it.
    std::weak_ptr<Race> weak = race;
    wait_clock(app)->after(app, limit, [weak] {
        auto alive = weak.lock();
        if (!alive) return;
        {
            std::lock_guard lock(alive->mutex);
            alive->timed_out = true;
        }
        alive->woken.notify();
    });
    while (true) {
        auto woken = race->woken.wait();
        co_await std::move(woken);
        std::lock_guard lock(race->mutex);
        if (race->finished) co_return RaceOutcome{RaceEnd::Finished, {}};
        if (race->crash) co_return RaceOutcome{RaceEnd::Crashed, *race->crash};
        if (race->timed_out) co_return RaceOutcome{RaceEnd::Running, {}};
    }
}

}  // namespace detail

std::chrono::steady_clock::time_point clock_now(App& app) { return detail::wait_clock(app)->now(); }

asio::awaitable<void> pause_for(App& app, std::chrono::milliseconds delay) {
    auto woken = std::make_shared<core::Wakeup>(app.runtime().io().get_executor());
    detail::wait_clock(app)->after(app, delay, [woken] { woken->notify(); });
    auto waiting = woken->wait();
    co_await std::move(waiting);
}

}  // namespace orvo::lab::tools::work
