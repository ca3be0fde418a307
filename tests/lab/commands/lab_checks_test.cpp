// The Massive MCP check command against the fake Claude Code, and the runtime status command with a probe
// the test holds, both through the commands as the UI calls them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "claude/status.h"
#include "lab/home/lookups.h"
#include "lab/agents/tools/work/data_tools.h"
#include "lab/agents/runner/child.h"
#include "lab/research/runtime/status.h"
#include "lab/store/store.h"
#include "../lab_found_fixture.h"
#include "support/processes.h"

namespace orvo::lab::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Keeps the recorded order and any repeats, so a test can compare the sequence of events and not
// just which ones were sent.
std::vector<std::string> names(std::vector<orvo::test::RecordedEvent> const& events) {
    std::vector<std::string> out;
    for (auto const& e : events) out.push_back(e.name);
    return out;
}

// A lab with the fake Claude Code in verify mode and a data status the test names.
class MassiveVerify : public ::testing::Test {
protected:
    void SetUp() override {
        lab_ = manage_lab_in(app(), dir_.path());
        ASSERT_TRUE(lab_);
        auto wrapper = dir_ / "bin" / "claude";
        // The fake learns its scenario from the environment, and the path is fixed here, so
        // rewriting the file is enough to change the next run.
        write_text(wrapper, fmt::format("#!/bin/sh\nexport FAKE_CLAUDE_SCENARIO='{}'\nexec /usr/bin/python3 '{}' \"$@\"\n",
                                        (dir_ / "scenario.json").string(), ORVO_FAKE_CLAUDE));
        fs::permissions(wrapper, fs::perms::owner_all);
        claude::ClaudeOptions options;
        program_ = wrapper;
        // Looks at program_ on each call, which lets a test swap the program after SetUp.
        options.locate = [this]() -> std::optional<fs::path> { return program_; };
        app().state().manage(std::make_shared<claude::ClaudeState>(std::move(options)));
        runner::RunnerTimings fast;
        // Far longer than a fake that answers at once should need, and well inside the 30 s that
        // verify() allows for the command.
        fast.verify_deadline = 5s;
        fast.verify_poll = 200ms;
        fast.verify_exit_wait = 2s;
        fast.reader_grace = 300ms;
        fast.linger = 2s;
        app().state().manage(std::make_shared<runner::RunnerTimings>(fast));
        tools::DataConnectors connectors;
        connectors.status = []() -> boost::asio::awaitable<Result<events::LabDataStatus>> {
            events::LabDataStatus status;
            status.message = "fixture status";
            co_return status;
        };
        app().state().manage(std::make_shared<tools::DataConnectors>(std::move(connectors)));
        // Every test starts with a stored check, so "stores nothing" can be shown by this text
        // being unchanged instead of by an empty slot.
        put_stored(earlier);
    }
    App& app() { return t_.app(); }
    // The servers are passed on as the fake's status reply; "start" is left empty.
    void scenario(json const& servers) {
        write_text(dir_ / "scenario.json", json({{"start", json::array()}, {"mcp_status", servers}}).dump());
    }
    orvo::test::Answer verify() { return t_.call("lab_massive_mcp_verify", json::object(), "main", 30s); }
    void put_stored(std::string const& text) {
        auto guard = hold_store(app(), *lab_);
        ASSERT_TRUE(store::meta_put(*guard, lookups::mcp_verify_key, text));
    }
    // A failed read and a missing value both come back empty, but the failed read also marks the
    // test as failed.
    std::optional<std::string> stored() {
        auto guard = hold_store(app(), *lab_);
        auto value = store::meta_get(guard->db(), lookups::mcp_verify_key);
        EXPECT_TRUE(value);
        return value ? *value : std::nullopt;
    }

    std::string const earlier = R"({"status":"connected","detail":"earlier","tools":[],"checkedAt":"2025-01-01T00:00:00.000Z"})";
    orvo::test::TempDir dir_;
    orvo::test::TestApp t_{{.run_setup = false}};
    std::shared_ptr<LabState> lab_;
    fs::path program_;
};

TEST_F(MassiveVerify, TurnedOffAnswersNotConfiguredAndTouchesNothing) {
    // Settings are changed on a copy and put back whole, since replace_settings takes a complete
    // set.
    auto settings = lab_->settings_copy();
    settings.massiveMcpForAgents = false;
    lab_->replace_settings(settings);
    auto answer = verify();
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_EQ(answer.value["status"], "not_configured");
    EXPECT_EQ(answer.value["detail"], "Massive MCP is turned off in the lab settings.");
    EXPECT_EQ(answer.value["tools"], json::array());
    // The answer has a time of its own even though no check ran and nothing was stored.
    EXPECT_TRUE(answer.value["checkedAt"].get<std::string>().ends_with("Z"));
    EXPECT_EQ(stored(), earlier);
    EXPECT_TRUE(t_.events().events().empty());
}

TEST_F(MassiveVerify, AResultIsStoredRecordedAndAnnouncedInOrder) {
    struct Case {
        char const* status;
        json tools;
        char const* level;
    };
    // Each status maps to its own event level. The order matters: "failed" comes after
    // "connected", so the last line of the test can show that a bad result replaces a good one
    // along with its two tools.
    for (auto const& c : {Case{"needs-auth", json::array(), "warning"},
                          Case{"connected", json::array({"get_aggs", "list_tickers"}), "success"},
                          Case{"failed", json::array(), "error"}}) {
        // Clears the previous round's events, so the sequence and the at(0) lookups below belong
        // to this round only.
        t_.events().clear();
        scenario(json::array({{{"name", "massive"}, {"status", c.status}, {"tools", c.tools}}}));
        auto answer = verify();
        ASSERT_TRUE(answer.ok()) << answer.value.dump();
        EXPECT_EQ(answer.value["status"], c.status);
        auto kept = stored();
        ASSERT_TRUE(kept);
        EXPECT_EQ(json::parse(*kept), answer.value) << "the answer is what was stored";
        // Checked on the raw text because parsing into json sorts the keys and would hide the
        // order in which they were stored.
        EXPECT_TRUE(kept->starts_with(R"({"status":)")) << *kept;
        EXPECT_EQ(names(t_.events().events()), (std::vector<std::string>{"lab://event", "lab://changed", "lab://data"}))
            << c.status;
        auto event = t_.events().named("lab://event").at(0).payload;
        EXPECT_EQ(event["kind"], "mcp_verified");
        EXPECT_EQ(event["title"], fmt::format("Massive MCP check: {}", c.status));
        EXPECT_EQ(event["level"], c.level);
        // The event carries the number of tools, for example 2 in the "connected" round, and not
        // their names.
        EXPECT_EQ(event["detail"].dump(), json({{"detail", answer.value["detail"]},
                                                {"status", c.status},
                                                {"tools", answer.value["tools"].size()}})
                                              .dump());
        EXPECT_EQ(t_.events().named("lab://changed").at(0).payload["kind"], "data");
        EXPECT_EQ(t_.events().named("lab://data").at(0).payload["message"], "fixture status");
    }
    EXPECT_EQ(json::parse(*stored())["tools"], json::array()) << "the last check stays";
}

TEST_F(MassiveVerify, ACheckThatCannotStartIsTheAnswerAndStoresNothing) {
    program_ = dir_ / "plain";
    // A plain text file can't be started as a program, so the command itself fails instead of
    // answering with a "failed" check. The earlier record must survive that.
    write_text(program_, "not a program");
    auto answer = verify();
    EXPECT_FALSE(answer.ok());
    EXPECT_EQ(answer.code(), "cli_failed");
    EXPECT_EQ(stored(), earlier);
}

// The tools counted, not named.
TEST_F(MassiveVerify, TheEventCountsTwelveTools) {
    json tools = json::array();
    // Gives tool_00 to tool_11, twelve different names, so merging duplicates takes none away.
    for (int i = 0; i < 12; ++i) tools.push_back(fmt::format("tool_{:02}", i));
    scenario(json::array({{{"name", "massive"}, {"status", "connected"}, {"tools", tools}}}));
    auto answer = verify();
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    ASSERT_EQ(answer.value["tools"].size(), 12u);
    EXPECT_EQ(t_.events().named("lab://event").at(0).payload["detail"]["tools"], 12);
}

// Worker counts that tell the test when a caller has read the status.
class CountingPools final : public runtime::WorkerPools {
public:
    // Counts the read under the lock and notifies after letting it go, so a woken waiter can take
    // the mutex at once. The counts returned are fixed zeros.
    std::vector<runtime::WorkerCount> counts() override {
        {
            std::lock_guard lock(mutex_);
            ++reads_;
        }
        changed_.notify_all();
        return {{"compute", 0, 0}, {"data", 0, 0}};
    }
    // The number is a total since the object was made, not a count of new reads. A read that
    // happened before the call satisfies it at once; after 30 s without enough reads it returns
    // false.
    bool wait_reads(int at_least) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return reads_ >= at_least; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int reads_ = 0;
};

// A lab whose interpreter (MIVOR_LAB_PYTHON) answers the runtime probe as ready, and waits first while the
// file "hold" exists; each probe adds a line to "probes.log".
class RuntimeStatusCommand : public ::testing::Test {
protected:
    // The variable is set before the app is created and put back after the app is gone, because
    // override_ stands between dir_ and t_ in the member order.
    RuntimeStatusCommand() : override_("MIVOR_LAB_PYTHON", (dir_ / "python").string()) {
        // The script logs its line before it waits on "hold", so a probe that is still held can
        // already be counted. The doubled braces are fmt's escape for single ones; the script
        // prints plain JSON.
        write_text(dir_ / "python", fmt::format(R"(#!/bin/sh
PATH=/usr/bin:/bin
echo probe >> {log}
while [ -f {hold} ]; do sleep 0.02; done
echo '{{"python":"3.11.2","major":3,"minor":11,"worker":true,"packages":{{"numpy":"2.2.1"}}}}'
)",
                                                fmt::arg("log", (dir_ / "probes.log").string()),
                                                fmt::arg("hold", (dir_ / "hold").string())));
        ::chmod((dir_ / "python").c_str(), 0755);
        auto opened = store::open(dir_ / "lab.db");
        EXPECT_TRUE(opened);
        LabPaths paths;
        paths.home = dir_.path();
        paths.db = dir_ / "lab.db";
        paths.venv = dir_ / "venv";
        paths.python_src = dir_ / "src";
        fs::create_directories(*paths.python_src);
        app().state().manage(std::make_shared<LabState>(paths, std::move(opened).release_value(), LabSettings::defaults(),
                                                              store_lane(app())));
        // Registered under the interface type, which is the type a lookup asks for; pools_ keeps
        // the concrete type so tests can wait on it.
        app().state().manage<runtime::WorkerPools>(pools_);
    }
    App& app() { return t_.app(); }
    orvo::test::Answer status() { return t_.call("lab_runtime_status", json::object(), "main", 60s); }
    // A log that does not exist yet can't be opened and gives 0, so this can be called before the
    // first probe.
    int probes() {
        std::ifstream in(dir_ / "probes.log");
        int lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }
    // Polls the log because the probe runs in another process and can't signal the test directly.
    bool wait_probes(int at_least) {
        return orvo::test::eventually([&] { return probes() >= at_least; }, 30s);
    }

    orvo::test::TempDir dir_;
    ScopedEnv override_;
    orvo::test::TestApp t_{{.run_setup = false}};
    std::shared_ptr<CountingPools> pools_ = std::make_shared<CountingPools>();
};

TEST_F(RuntimeStatusCommand, ACallRunsACheckAndAnnouncesIt) {
    auto answer = status();
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_EQ(answer.value["state"], "ready");
    EXPECT_EQ(answer.value["method"], "MIVOR_LAB_PYTHON");
    EXPECT_EQ(answer.value["pythonVersion"], "3.11.2");
    auto sent = t_.events().named("lab://runtime");
    ASSERT_EQ(sent.size(), 1u);
    // The event carries the same status as the answer, so a listener needs no second call.
    EXPECT_EQ(sent[0].payload, answer.value);
    EXPECT_EQ(probes(), 1);
}

TEST_F(RuntimeStatusCommand, TwoCallsAtOnceRunOneCheck) {
    // Must exist before the first call; otherwise its probe could finish before the second caller
    // arrives, and the two calls would not overlap.
    write_text(dir_ / "hold", "");
    auto first = std::async(std::launch::async, [&] { return status(); });
    // The second call starts only once the first one's probe is known to be running.
    ASSERT_TRUE(wait_probes(1));
    auto second = std::async(std::launch::async, [&] { return status(); });
    // The second caller found the check running and read the status before waiting for it.
    ASSERT_TRUE(pools_->wait_reads(1));
    // Lets the held probe finish, which frees both callers.
    fs::remove(dir_ / "hold");
    auto a = first.get(), b = second.get();
    ASSERT_TRUE(a.ok() && b.ok()) << a.value.dump() << b.value.dump();
    EXPECT_EQ(a.value["state"], "ready");
    EXPECT_EQ(b.value["state"], "ready");
    // One probe and one event serve both calls: the second caller shares the first one's result
    // instead of checking again.
    EXPECT_EQ(probes(), 1);
    EXPECT_EQ(t_.events().named("lab://runtime").size(), 1u);
}

TEST_F(RuntimeStatusCommand, ACallBehindALongCheckAnswersWhatIsCurrentWhenTheWaitEnds) {
    // Shortens the wait for someone else's check, so the call gives up after 200 ms.
    runtime::runtime_state(app()).other_check_wait = 200ms;
    // The test holds the lock itself and so plays a check that does not end. It must stay in scope
    // until the answer is in, or the call would run its own probe.
    auto held = runtime::runtime_state(app()).setup_lock.try_lock();
    ASSERT_TRUE(held);
    auto answer = status();
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    // When the wait runs out the caller gets the current state rather than an error, and neither
    // probes nor announces anything.
    EXPECT_EQ(answer.value["state"], "checking");
    EXPECT_EQ(probes(), 0);
    EXPECT_TRUE(t_.events().named("lab://runtime").empty());
}

TEST_F(RuntimeStatusCommand, ACallDuringTheSetUpAnswersProvisioningAtOnce) {
    auto& state = runtime::runtime_state(app());
    // Were the caller to wait, it would wait the whole test's limit.
    state.other_check_wait = 10min;
    // The lock is held as in the test before; what differs is the state, and "provisioning" is
    // what makes the call skip the wait.
    auto held = state.setup_lock.try_lock();
    ASSERT_TRUE(held);
    {
        // The inner block releases the mutex before the command runs, since the command has to
        // read this status.
        std::lock_guard lock(state.mutex);
        runtime::RuntimeStatus installing;
        installing.state = "provisioning";
        installing.detail = "Installing…";
        state.status = installing;
    }
    auto answer = status();
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_EQ(answer.value["state"], "provisioning");
    EXPECT_EQ(answer.value["detail"], "Installing…");
    EXPECT_EQ(probes(), 0);
}

TEST(RuntimeStatusCommandWithoutALab, AFailedStartIsTheAnswer) {
    orvo::test::TestApp t({.run_setup = false});
    // No lab is registered here, only the reason it failed to start. The command answers with that
    // reason under the code "lab_unavailable".
    record_start_error(t.app(), "disk full");
    auto answer = t.call("lab_runtime_status");
    EXPECT_EQ(answer.code(), "lab_unavailable");
    EXPECT_EQ(answer.message(), "The Trading lab couldn't start: disk full");
}

}  // namespace
}  // namespace orvo::lab::test
