#include "lab/agents/tools/work/job_wait.h"

#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/exception_text.h"
#include "core/app.h"
#include "core/async/executor.h"
#include "core/clock.h"
#include "core/async/one_shot.h"
#include "core/async/spawn.h"
#include "core/runtime.h"
#include "core/wakeup.h"

namespace orvo::lab::tools::work {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

std::string crash_text(JobCrashed const& crash) { return "The job crashed inside Orvo: " + crash.reason; }

namespace detail {

namespace {

// How the job ended: none when it finished, the reason when it crashed.
using JobEnded = core::async::OneShot<std::optional<std::string>>;

// The job as its own task: how it ended reaches the waiting call, and a crash is logged as well, since the call
// may have stopped waiting long before.
asio::awaitable<void> run_job(asio::awaitable<void> job, JobEnded::Sender ended) {
    try {
        co_await std::move(job);
    } catch (...) {
        ended.send(exception_text(std::current_exception()));
        throw;
    }
    ended.send(std::nullopt);
}

// The job's end against the limit; the two race on a strand of their own, since they may complete on
// different threads.
asio::awaitable<RaceOutcome> first_of(std::shared_ptr<JobEnded> ended, std::shared_ptr<core::async::Event> limit) {
    auto receiving = ended->receive();
    auto passing = limit->wait();
    auto first = co_await (std::move(receiving) || std::move(passing));
    if (first.index() == 1) co_return RaceOutcome{RaceEnd::Running, {}};
    auto end = std::get<0>(std::move(first));
    // None when the job's task was dropped before it ended: a crash without a reason.
    if (!end) co_return RaceOutcome{RaceEnd::Crashed, {}};
    if (*end) co_return RaceOutcome{RaceEnd::Crashed, std::move(**end)};
    co_return RaceOutcome{RaceEnd::Finished, {}};
}

}  // namespace

asio::awaitable<RaceOutcome> race_job(App& app, asio::awaitable<void> job, std::chrono::milliseconds limit) {
    auto io = app.runtime().io().get_executor();
    auto ended = std::make_shared<JobEnded>(io);
    core::async::spawn(app, run_job(std::move(job), JobEnded::Sender(ended)), "lab job");
    // The timer holds the limit only weakly: a job that ended long ago leaves nothing behind for it.
    auto passed = std::make_shared<core::async::Event>(io);
    core::clock(app)->after(app, limit, [weak = std::weak_ptr<core::async::Event>(passed)] {
        if (auto alive = weak.lock()) alive->set();
    });
    auto here = co_await asio::this_coro::executor;
    auto racing = core::async::spawn_awaited(core::async::make_strand(here), first_of(std::move(ended), std::move(passed)));
    co_return co_await std::move(racing);
}

}  // namespace detail

std::chrono::steady_clock::time_point clock_now(App& app) { return core::clock(app)->now(); }

asio::awaitable<void> pause_for(App& app, std::chrono::milliseconds delay) {
    auto woken = std::make_shared<core::Wakeup>(app.runtime().io().get_executor());
    core::clock(app)->after(app, delay, [woken] { woken->notify(); });
    auto waiting = woken->wait();
    co_await std::move(waiting);
}

}  // namespace orvo::lab::tools::work
