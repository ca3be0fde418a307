// The wait of a tool call on its long job (an analysis, a backtest, an audit's automated checks): the job runs
// as a task of its own on the application's runtime and outlives the call; the call waits for its end at most a
// limit on the application's clock (the registered `core::Clock`, which tests replace to let minutes pass at
// once) and holds no runtime thread while it waits.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

namespace orvo {
class App;
}

namespace orvo::lab::tools::work {

// How long a tool call waits for its job, and the same in the words of the still-running answers.
inline constexpr std::chrono::milliseconds job_wait_limit = std::chrono::seconds(720);
inline constexpr int job_wait_minutes =
    static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(job_wait_limit).count());

// The limit passed before the job ended; the job goes on and stores its outcome itself.
struct JobRunning {};
// The job's task ended without an answer (it threw, or the runtime dropped it); `reason` says how.
struct JobCrashed {
    std::string reason;
};
template <class T>
using JobEnd = std::variant<T, JobRunning, JobCrashed>;

// The text a crashed job leaves on its record: "The job crashed inside Orvo: {reason}".
std::string crash_text(JobCrashed const& crash);

namespace detail {
enum class RaceEnd { Finished, Running, Crashed };
struct RaceOutcome {
    RaceEnd end = RaceEnd::Running;
    std::string reason;
};
// Starts `job` on the runtime and waits until it ends or `limit` passes, whichever comes first.
boost::asio::awaitable<RaceOutcome> race_job(App& app, boost::asio::awaitable<void> job,
                                             std::chrono::milliseconds limit);

template <class T>
boost::asio::awaitable<void> keep_answer(std::shared_ptr<std::optional<T>> out, boost::asio::awaitable<T> job) {
    auto answer = co_await std::move(job);
    *out = std::move(answer);
}
}  // namespace detail

// The application's steady time, on the clock the waits use.
std::chrono::steady_clock::time_point clock_now(App& app);
// Resumes once `delay` has passed on the application's clock, holding no runtime thread meanwhile.
boost::asio::awaitable<void> pause_for(App& app, std::chrono::milliseconds delay);

// Starts `job` as a task of its own and waits for it at most `limit`: its answer, JobRunning when the limit
// passed first (the job is not cancelled), or JobCrashed when its task ended without an answer.
template <class T>
boost::asio::awaitable<JobEnd<T>> await_job(App& app, boost::asio::awaitable<T> job,
                                            std::chrono::milliseconds limit = job_wait_limit) {
    auto out = std::make_shared<std::optional<T>>();
    auto racing = detail::race_job(app, detail::keep_answer(out, std::move(job)), limit);
    auto outcome = co_await std::move(racing);
    if (outcome.end == detail::RaceEnd::Finished && *out)
        co_return JobEnd<T>(std::in_place_index<0>, std::move(**out));
    if (outcome.end == detail::RaceEnd::Running)
        co_return JobEnd<T>(JobRunning{});
    co_return JobEnd<T>(JobCrashed{outcome.reason.empty() ? std::string("the job ended without an answer")
                                                          : std::move(outcome.reason)});
}

}  // namespace orvo::lab::tools::work
