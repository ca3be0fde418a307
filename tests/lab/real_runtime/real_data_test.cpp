// A Massive sync from the lab's command through the real research worker (the research venv that tools.sh makes
// from the wheelhouse) against the loopback fake of the Massive REST API, its pacing clock made virtual.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lab/research/runtime/status.h"
#include "lab/research/worker/pool.h"
#include "lab_tools_fixture.h"
#include "fixtures/reads.h"
#include "runtime_fixture.h"
#include "support/processes.h"
#include "support/loopback_server.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;

// The fake server is told to expect this key and the worker gets it through its environment, so
// the test can search the request log for it.
constexpr char const* massive_key = "real-data-test-massive-key-0042";

// Runs a sync along its whole path: the lab command starts a real Python worker, which sends its
// requests to a local fake server, and the results are read back from the data_syncs table and the
// server's request log.
class RealWorkerData : public LabToolsTest {
protected:
    void SetUp() override {
        auto python = std::getenv("ORVO_LAB_TEST_VENV_PYTHON");
        // The skip leaves SetUp before anything is built, but gtest still calls TearDown, which is
        // why `started_` guards the clean-up there.
        if (!python) GTEST_SKIP() << "no research venv (run through tools.sh)";
        LabToolsTest::SetUp();
        auto fakes = std::filesystem::path(ORVO_FAKES_DIR) / "lab_data";
        log_ = lab_.state().paths.home / "massive.jsonl";
        // The server has to run before the next command, which writes its address into the copied
        // source.
        massive_ = std::make_unique<orvo::test::LoopbackServer>(
            (fakes / "massive_server").string(),
            std::vector<std::string>{"--log", log_.string(), "--key", massive_key, "--first", "2024-06-03"});
        auto src = lab_.state().paths.home / "lab-src";
        // Makes a separate copy of the lab's source that talks to the fake server and paces itself
        // by a virtual clock. The runtime set below loads the worker from this copy and not from
        // the real source folder.
        auto command = fmt::format("/usr/bin/python3 '{}' --out '{}' --lab '{}' --massive '{}' "
                                   "--virtual-clock 2025-01-10T23:00:00Z > /dev/null",
                                   (fakes / "fixture_src").string(), src.string(), ORVO_LAB_SOURCE_DIR, massive_->base());
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        auto timings = StandInLab::quick_timings();
        timings.ready_wait = std::chrono::seconds(60);
        worker::install_worker_state(lab_.app(), timings, steady_);
        runtime::set_ready_runtime(lab_.app(), runtime::ReadyRuntime{python, src / "python" / "src"});
        channel_ = orchestrator();
        // Set last, so a set-up that stopped earlier does not close pools that were never
        // installed.
        started_ = true;
    }
    void TearDown() override {
        if (started_) worker::close_pools(lab_.app());
    }
    // Starts a Massive sync of the symbols and waits for its end (the orchestrator's wake).
    json sync(json symbols) {
        auto answer = lab_.test_app().call("lab_data_sync", {{"input", {{"source", "massive"}, {"symbols", symbols}}}});
        EXPECT_TRUE(answer.ok()) << answer.message();
        // Taking the message off the queue matters: each sync uses up its own wake, so the next
        // call cannot mistake an old one for its own end.
        orvo::test::eventually([&] { return channel_->try_pop().has_value(); }, std::chrono::minutes(3));
        auto id = answer.value.value("id", "");
        auto rows = read::rows(*lab_.store(), "data_syncs", {"status", "datasets", "requests", "rows", "error"}, {{"id", id}});
        // Without a row the result is null, and the caller's check of the status then fails with a
        // readable message.
        if (rows.empty()) return json();
        auto const& row = rows[0];
        // The store hands columns back as text; NULL stays null and is not turned into 0, so a
        // count that was never written cannot look like a real zero.
        auto number = [](std::optional<std::string> const& v) { return v ? json(std::stoll(*v)) : json(nullptr); };
        return {{"status", row[0] ? json(*row[0]) : json(nullptr)},
                {"datasets", row[1] ? json::parse(*row[1]) : json(nullptr)},
                {"requests", number(row[2])},
                {"rows", number(row[3])},
                {"error", row[4] ? json(*row[4]) : json(nullptr)}};
    }

    // As members these are in place before SetUp runs, and so before a worker inherits the
    // environment. The other provider's key is unset, whatever the machine has.
    ScopedEnv key_{"MASSIVE_API_KEY", massive_key};
    ScopedEnv fred_{"FRED_API_KEY", std::nullopt};
    std::filesystem::path log_;
    std::unique_ptr<orvo::test::LoopbackServer> massive_;
    std::shared_ptr<inbox::OrchestratorQueue> channel_;
    bool started_ = false;
    std::shared_ptr<orvo::test::ManualClock> steady_ = std::make_shared<orvo::test::ManualClock>();
};

TEST_F(RealWorkerData, AMassiveSyncStoresSplitAndRawBarsOnceAndSendsTheKeyOnlyInTheHeader) {
    // One symbol is given in lower case, but the datasets are expected under AAPL: the sync brings
    // symbols to upper case.
    auto first = sync({"aapl", "MSFT"});
    ASSERT_EQ(first["status"], "done") << first.dump();
    auto datasets = first["datasets"].get<std::vector<std::string>>();
    for (auto key : {"prices/split/AAPL", "prices/raw/AAPL", "prices/split/MSFT", "prices/raw/MSFT"})
        EXPECT_NE(std::find(datasets.begin(), datasets.end(), key), datasets.end()) << key << " in " << first.dump();
    EXPECT_GT(first["rows"].get<std::int64_t>(), 0);
    auto requests = orvo::test::read_json_lines(log_);
    ASSERT_FALSE(requests.empty());
    // The count the lab stores must match what the server really received, one log line per
    // request.
    EXPECT_EQ(first["requests"].get<std::size_t>(), requests.size());
    for (auto const& request : requests) {
        EXPECT_EQ(request["headers"]["authorization"], fmt::format("Bearer {}", massive_key));
        EXPECT_EQ(request["path"].get<std::string>().find(massive_key), std::string::npos);
        EXPECT_EQ(request["query"].dump().find(massive_key), std::string::npos);
    }

    // The stored history is not fetched again.
    auto second = sync({"AAPL"});
    // Zero requests is a success here, not a failure, and the unchanged log confirms it from the
    // server's side.
    EXPECT_EQ(second["status"], "done") << second.dump();
    EXPECT_EQ(second["requests"], 0);
    EXPECT_EQ(orvo::test::read_json_lines(log_).size(), requests.size());

    // A refused key fails the sync with a message that does not carry it.
    worker::drain_pool(lab_.app(), worker::PoolKind::Data);
    ScopedEnv wrong("MASSIVE_API_KEY", "wrong-massive-key-000000000");
    // A symbol that was not synced before is needed: for AAPL the stored history would be enough,
    // no request would go out and the key would not be tested.
    auto refused = sync({"NVDA"});
    EXPECT_EQ(refused["status"], "failed") << refused.dump();
    ASSERT_TRUE(refused["error"].is_string());
    EXPECT_EQ(refused["error"].get<std::string>().find("wrong-massive-key"), std::string::npos);
}

}  // namespace
}  // namespace orvo::lab::test
