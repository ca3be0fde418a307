// The core with the Claude connection pointed at the fake Claude Code program: a wrapper in a temporary folder
// hands the fake its scenario file and log, so each test scripts the answers and reads back every run.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "claude/detail/async_lock.h"
#include "claude/status.h"
#include "core/runtime.h"
#include "platform/process.h"
#include "lib/setup.h"
#include "settings/settings.h"
#include "support/processes.h"
#include "support/await.h"
#include "support/harness.h"
#include "support/loopback_server.h"
#include "storage/paths.h"
#include "support/temp_dir.h"

namespace orvo::test {

using nlohmann::json;

// Claude Code as the fake reports it signed out (the real program prints this object and exits with 1).
inline json const signed_out_scenario = {
    {"auth_status", {{"stdout", R"({"loggedIn": false, "authMethod": "none"})"}, {"exit", 1}}}};

class ClaudeFixture : public ::testing::Test {
protected:
    // Starts the core with the fake on the locator; waits for the first status check unless told otherwise.
    void start(claude::ClaudeOptions options = {}, bool wait_for_first_check = true) {
        if (!std::filesystem::exists(scenario_file())) scenario(signed_out_scenario);
        auto wrapper = dir_ / "bin" / "claude";
        write_text(wrapper, "#!/bin/sh\nexport FAKE_CLAUDE_SCENARIO='" + scenario_file().string() +
                                "'\nexport FAKE_CLAUDE_LOG='" + (dir_ / "claude.log").string() + "'\nexec /usr/bin/python3 '" +
                                ORVO_FAKE_CLAUDE + "' \"$@\"\n");
        std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
        if (!options.locate) {
            options.locate = [this]() -> std::optional<std::filesystem::path> {
                if (!installed_) return std::nullopt;
                return dir_ / "bin" / "claude";
            };
        }
        t_ = std::make_unique<TestApp>(TestApp::Options{.run_setup = false, .cloud = cloud_options_});
        state_ = std::make_shared<claude::ClaudeState>(std::move(options));
        app().state().manage(state_);
        before_setup();
        auto done = lib::setup(app());
        ASSERT_TRUE(done) << done.error().text();
        if (wait_for_first_check) wait_for_status();
    }
    virtual void before_setup() {}
    // The cloud service credits mode registers with; a closed port unless a test starts one.
    cloud::CloudOptions cloud_options_ = closed_cloud();

    void wait_for_status() {
        orvo::test::eventually([&] { return state_->last_status() && !state_->refresh_lock().held(); }, std::chrono::seconds(30));
        ASSERT_TRUE(state_->last_status()) << "the first status check did not finish";
    }

    void scenario(json const& value) { write_text(scenario_file(), value.dump()); }
    std::filesystem::path scenario_file() const { return dir_ / "scenario.json"; }
    // The fake's records: {"argv", "env", "cwd"} at each start, then what it read and its exit.
    std::vector<json> fake_log() const { return read_json_lines(dir_ / "claude.log"); }
    std::vector<json> fake_runs() const {
        std::vector<json> runs;
        for (auto& r : fake_log())
            if (r.contains("argv")) runs.push_back(r);
        return runs;
    }
    void clear_fake_log() { std::filesystem::remove(dir_ / "claude.log"); }

    void set_mode(ClaudeMode mode) {
        auto saved = settings::update(app(), [mode](Settings& s) { s.claude.mode = mode; });
        ASSERT_TRUE(saved) << saved.error().text();
    }

    App& app() { return t_->app(); }
    TestApp& t() { return *t_; }
    Result<claude::ClaudeStatus> refresh(bool force) { return await(app(), claude::refresh_status(app(), force)); }

    TempDir dir_;
    std::atomic<bool> installed_{true};
    std::unique_ptr<TestApp> t_;
    std::shared_ptr<claude::ClaudeState> state_;
};

}  // namespace orvo::test
