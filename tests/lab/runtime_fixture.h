// A running lab whose research runtime is the stand-in worker (tests/fakes/lab_worker, python3 stdlib only),
// with the pools' waits and clock under the test's control, and a way to await coroutines from a test.
#pragma once

#include <chrono>
#include <future>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.h"
#include "lab/research/runtime/status.h"
#include "lab/research/worker/call.h"
#include "lab/research/worker/pool.h"
#include "lab_found_fixture.h"
#include "support/await.h"
#include "support/manual_clock.h"

namespace orvo::lab::test {

using orvo::test::await;
// Starts `task` on the application's runtime; the future holds its result.
template <class T>
std::future<std::optional<T>> start(App& app, boost::asio::awaitable<T> task) {
    return orvo::test::spawn(app, std::move(task));
}

class StandInLab {
public:
    explicit StandInLab(worker::Timings timings = quick_timings()) {
        worker::install_worker_state(lab_.app(), timings, clock_);
        runtime::set_ready_runtime(lab_.app(), runtime::ReadyRuntime{ORVO_PYTHON3, ORVO_STAND_IN_SRC});
    }
    ~StandInLab() { worker::close_pools(lab_.app()); }

    static worker::Timings quick_timings() {
        worker::Timings t;
        t.ready_wait = std::chrono::seconds(10);
        t.startup_pause = std::chrono::milliseconds(300);
        t.end_pause = std::chrono::milliseconds(100);
        return t;
    }

    App& app() { return lab_.app(); }
    RunningLab& lab() { return lab_; }
    orvo::test::ManualClock& clock() { return *clock_; }
    std::filesystem::path home() { return lab_.state().paths.home; }
    void startup(std::string_view mode) { write_text(home() / "stand-in.json", fmt::format(R"({{"startup":"{}"}})", mode)); }

    Result<nlohmann::json> call(worker::PoolKind pool, std::string method, nlohmann::json params = nlohmann::json::object(),
                                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return await(app(), worker::call(app(), pool, std::move(method), std::move(params), limit));
    }
    Result<nlohmann::json> compute(std::string method, nlohmann::json params = nlohmann::json::object(),
                                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return call(worker::PoolKind::Compute, std::move(method), std::move(params), limit);
    }

private:
    RunningLab lab_;
    std::shared_ptr<orvo::test::ManualClock> clock_ = std::make_shared<orvo::test::ManualClock>();
};

}  // namespace orvo::lab::test
