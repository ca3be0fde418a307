// The worker pools on the stand-in worker: reuse, waiting for a free worker, killing a hanging worker with its
// grandchild, idle ageing, start-up failures, draining and closing, and the workers' environments.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "../runtime_fixture.h"
#include "support/processes.h"

namespace orvo::lab::test {
namespace {

using json = nlohmann::json;
using worker::PoolKind;

using orvo::test::eventually;
using orvo::test::process_gone;

class WorkerPools : public ::testing::Test {
protected:
    StandInLab lab_;
    int pid_of(Result<json> const& answer) { return answer ? (*answer)["pid"].get<int>() : -1; }
};

TEST(WorkerPoolSize, ComputeSizeIsClampedToOneToEight) {
    EXPECT_EQ(worker::compute_pool_size(-3), 1u);
    EXPECT_EQ(worker::compute_pool_size(0), 1u);
    EXPECT_EQ(worker::compute_pool_size(5), 5u);
    EXPECT_EQ(worker::compute_pool_size(12), 8u);
}

TEST_F(WorkerPools, TheThirdCallOfAPoolOfTwoWaitsAndReusesAWorker) {
    // The default maxParallelCompute is 2.
    auto& app = lab_.app();
    auto slow = [&] {
        return start(app, worker::call(app, PoolKind::Compute, "sleep", {{"seconds", 0.4}}, std::chrono::seconds(20)));
    };
    auto a = slow();
    auto b = slow();
    auto c = slow();
    std::set<int> pids;
    std::vector<std::string> ids;
    for (auto* call : {&a, &b, &c}) {
        auto answer = *call->get();
        ASSERT_TRUE(answer) << answer.error().text();
        pids.insert((*answer)["pid"].get<int>());
        ids.push_back((*answer)["id"].get<std::string>());
    }
    // Two processes served the three calls: one of them got its second request.
    EXPECT_EQ(pids.size(), 2u);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"r1", "r1", "r2"}));
    auto counts = worker::pool_counts(app);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].pool, "compute");
    EXPECT_EQ(counts[0].running, 2);
    EXPECT_EQ(counts[0].busy, 0);
    EXPECT_EQ(counts[1].pool, "data");
}

TEST_F(WorkerPools, AHangingWorkerIsKilledWithItsGrandchildAndReplaced) {
    auto first = lab_.compute("pid");
    ASSERT_TRUE(first);
    int grandchild = 0;
    auto& app = lab_.app();
    auto answer = await(app, worker::call_with_progress(app, PoolKind::Compute, "hang", json::object(),
                                                        std::chrono::milliseconds(1500), [&](json const& v) {
                                                            grandchild = v["grandchild"].get<int>();
                                                        }));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "timeout");
    EXPECT_EQ(answer.error().text(), "The research runtime did not finish `hang` in time; the compute worker was stopped "
                                     "and will be restarted.");
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(eventually([&] { return process_gone(grandchild); }));
    EXPECT_TRUE(eventually([&] { return process_gone(pid_of(first)); }));
    auto next = lab_.compute("pid");
    ASSERT_TRUE(next);
    EXPECT_NE(pid_of(next), pid_of(first));
    EXPECT_EQ((*next)["id"], "r1");
}

TEST_F(WorkerPools, AWorkerIdleFor1200SecondsIsNotReused) {
    auto first = pid_of(lab_.compute("pid"));
    lab_.clock().advance(std::chrono::milliseconds(1'199'999));
    EXPECT_EQ(pid_of(lab_.compute("pid")), first);
    lab_.clock().advance(std::chrono::seconds(1200));
    auto fresh = pid_of(lab_.compute("pid"));
    EXPECT_NE(fresh, first);
    EXPECT_TRUE(eventually([&] { return process_gone(first); }));
}

TEST_F(WorkerPools, EnvironmentsOfComputeAndDataWorkers) {
    ScopedEnv key("MASSIVE_API_KEY", "mk-live-0123456789");
    ScopedEnv proxy("HTTPS_PROXY", "http://127.0.0.1:9");
    ScopedEnv aws("AWS_SECRET_ACCESS_KEY", "aws-secret-value");
    ScopedEnv blas("OPENBLAS_CORETYPE", "Haswell");
    auto compute = lab_.compute("env");
    ASSERT_TRUE(compute) << compute.error().text();
    for (auto const* name : {"MASSIVE_API_KEY", "FRED_API_KEY", "HTTPS_PROXY", "SEC_USER_AGENT", "AWS_SECRET_ACCESS_KEY",
                             "MIVOR_MASSIVE_RPM"})
        EXPECT_FALSE(compute->contains(name)) << name;
    EXPECT_EQ((*compute)["PYTHONPATH"], ORVO_STAND_IN_SRC);
    EXPECT_EQ((*compute)["MIVOR_LAB_HOME"], lab_.home().string());
    EXPECT_EQ((*compute)["PYTHONUNBUFFERED"], "1");
    EXPECT_EQ((*compute)["PYTHONDONTWRITEBYTECODE"], "1");
    EXPECT_EQ((*compute)["NUMBA_CACHE_DIR"], (lab_.home() / "compiled").string());
    EXPECT_EQ((*compute)["OPENBLAS_CORETYPE"], "Haswell");

    auto data = lab_.call(PoolKind::Data, "env");
    ASSERT_TRUE(data) << data.error().text();
    EXPECT_EQ((*data)["MASSIVE_API_KEY"], "mk-live-0123456789");
    EXPECT_EQ((*data)["HTTPS_PROXY"], "http://127.0.0.1:9");
    EXPECT_EQ((*data)["MIVOR_MASSIVE_RPM"], "5");
    EXPECT_EQ((*data)["MIVOR_MASSIVE_PLAN"], "Stocks Basic (free)");
    EXPECT_FALSE(data->contains("SEC_USER_AGENT"));  // the setting is empty
    EXPECT_FALSE(data->contains("AWS_SECRET_ACCESS_KEY"));
}

TEST(WorkerStartup, FailuresBeforeTheReadyLine) {
    struct Case {
        char const* mode;
        std::string want;
    } cases[] = {
        {"crash", "The research runtime's compute worker exited during startup (last output: ImportError: no module named "
                  "numpy). Check Data Sources → Research runtime."},
        {"silent", "The research runtime's compute worker did not start within 1 seconds."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.mode);
        auto timings = StandInLab::quick_timings();
        timings.ready_wait = std::chrono::seconds(1);
        StandInLab lab(timings);
        lab.startup(c.mode);
        auto answer = lab.compute("pid");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code(), "worker_spawn");
        EXPECT_EQ(answer.error().text(), c.want);
        auto counts = worker::pool_counts(lab.app());
        EXPECT_EQ(counts[0].running, 0);
    }
}

TEST_F(WorkerPools, ADrainRetiresIdleWorkersAndBusyOnesWhenTheyFinish) {
    auto& app = lab_.app();
    auto idle = pid_of(lab_.compute("pid"));
    auto busy = start(app, worker::call(app, PoolKind::Compute, "sleep", {{"seconds", 0.5}}, std::chrono::seconds(20)));
    ASSERT_TRUE(eventually([&] { return worker::pool_counts(app)[0].busy == 1; }));
    worker::drain_pool(app, PoolKind::Compute);
    ASSERT_TRUE(*busy.get());
    EXPECT_EQ(worker::pool_counts(app)[0].running, 0);
    EXPECT_TRUE(eventually([&] { return process_gone(idle); }));
    auto next = lab_.compute("pid");
    EXPECT_EQ((*next)["id"], "r1");
}

TEST_F(WorkerPools, AfterClosingEveryCheckoutIsRefused) {
    ASSERT_TRUE(lab_.compute("pid"));
    worker::close_pools(lab_.app());
    auto answer = lab_.compute("pid");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "shutting_down");
    EXPECT_EQ(worker::pool_counts(lab_.app())[0].running, 0);
}

TEST_F(WorkerPools, ACallWaitingForTheBusyDataWorkerTimesOut) {
    auto& app = lab_.app();
    auto sync = start(app, worker::call(app, PoolKind::Data, "sleep", {{"seconds", 1.0}}, std::chrono::seconds(20)));
    ASSERT_TRUE(eventually([&] { return worker::pool_counts(app)[1].busy == 1; }));
    auto status = lab_.call(PoolKind::Data, "pid", json::object(), std::chrono::milliseconds(200));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code(), "timeout");
    EXPECT_EQ(status.error().text(), "Every data worker of the research runtime stayed busy until the call timed out.");
    EXPECT_TRUE(*sync.get());
}

}  // namespace
}  // namespace orvo::lab::test
