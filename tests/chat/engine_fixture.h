// The core with the chat engine driving the fake claude program: a scenario of its own, its log, short time
// limits, and helpers that wait for chat events and read what the fake received.
#pragma once

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/engine/options.h"
#include "chat/engine/session/state.h"
#include "claude/run.h"
#include "lib/setup.h"
#include "support/harness.h"
#include "support/manual_clock.h"
#include "support/processes.h"

namespace orvo::test {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Time limits short enough for tests; each test that cares sets its own.
inline chat::engine::Timings fast_timings() {
    chat::engine::Timings t;
    t.stop_grace = 300ms;
    t.close_wait = 500ms;
    t.kill_wait = 3s;
    // An hour between checks keeps idle closing out of tests that run on real time for seconds.
    t.idle_check_period = 3600s;
    t.idle_limit = 900s;
    t.input_closed_grace = 3s;
    t.exit_grace = 500ms;
    return t;
}

// Polls until `done` holds or the limit passes.

struct EngineSetup {
    // Written to a file as JSON for the fake program to read; an empty object when a test sets
    // nothing.
    Json scenario = Json::object();
    chat::engine::Timings timings = fast_timings();
    bool manual_clock = false;
    std::function<void(std::function<bool()> const&)> after_launch;
};

// Owns the app, the clock and the two files shared with the fake program. The order inside the
// constructor matters: scenario and options first, start-up last.
class EngineHarness {
public:
    // Set-up is held back here, because the options must be in the app's state before the engine
    // starts.
    explicit EngineHarness(EngineSetup setup = {}) : app_(TestApp::Options{.run_setup = false}) {
        log_file_ = app_.root() / "fake-claude.log";
        scenario_file_ = app_.root() / "scenario.json";
        std::ofstream(scenario_file_) << setup.scenario.dump();
        auto options = std::make_shared<chat::engine::EngineOptions>();
        options->timings = setup.timings;
        if (setup.manual_clock)
            options->clock = clock_;
        // Readiness is answered at once, so no test depends on a real installation or sign-in.
        options->claude.ensure_ready = [](App&) -> boost::asio::awaitable<Result<void>> { co_return ok(); };
        options->claude.cli_path = [](App&) { return std::optional<std::filesystem::path>(ORVO_FAKE_CLAUDE); };
        // Captures this, so the harness must stay where it was built for as long as the engine may
        // launch a program. The variables tell the fake program where its scenario and log are.
        options->claude.child_env = [this](App&, ClaudeMode) -> Result<chat::engine::ChildEnv> {
            return chat::engine::ChildEnv{{"PATH", "/usr/bin:/bin"},
                                          {"FAKE_CLAUDE_SCENARIO", scenario_file_.string()},
                                          {"FAKE_CLAUDE_LOG", log_file_.string()}};
        };
        options->after_launch = setup.after_launch;
        app_.app().state().manage(options);
        // A constructor cannot use ASSERT, so a failed start is recorded and the test goes on with
        // an app that did not start.
        auto started = lib::setup(app_.app());
        if (!started)
            ADD_FAILURE() << "start-up failed: " << started.error().text();
    }

    TestApp& t() { return app_; }
    App& app() { return app_.app(); }
    // The clock exists in any case but drives the engine just when the setup asked for
    // manual_clock; otherwise advancing it has no effect there.
    ManualClock& clock() { return *clock_; }
    std::shared_ptr<chat::engine::ChatEngine> engine() { return app().state().try_get<chat::engine::ChatEngine>(); }

    std::string new_conversation() {
        auto made = app_.call("conversation_create");
        EXPECT_TRUE(made.ok()) << made.message();
        return made.value.value("id", "");
    }

    Answer send(std::string const& id, std::string const& text, Json extra = Json::object()) {
        Json input = {{"conversationId", id}, {"text", text}};
        // Members of extra win over the two set above when they share a name.
        input.update(extra);
        return app_.call("chat_send", {{"input", input}});
    }

    // The chat events of one conversation, in order.
    std::vector<Json> chat_events(std::string const& id) {
        std::vector<Json> out;
        for (auto const& e : app_.events().named("chat://event"))
            if (e.payload.value("conversationId", "") == id)
                out.push_back(e.payload);
        return out;
    }
    std::vector<Json> chat_events(std::string const& id, std::string const& type) {
        std::vector<Json> out;
        for (auto& e : chat_events(id))
            if (e.value("type", "") == type)
                out.push_back(std::move(e));
        return out;
    }

    // The final answer of the conversation's first finished turn.
    std::optional<Json> wait_done(std::string const& id, std::size_t count = 1, std::chrono::milliseconds limit = 20s) {
        // Counts the events recorded so far, not those since the call: a count of 2 waits for the
        // second finished turn and returns its message, even if both ended earlier. Clearing the
        // events starts the count again. Running out of time gives nullopt.
        if (!eventually([&] { return chat_events(id, "assistantDone").size() >= count; }, limit))
            return std::nullopt;
        return chat_events(id, "assistantDone")[count - 1]["message"];
    }

    // Reads the whole log anew on each call, so records written since the last call are included.
    // A line that is not complete JSON makes parse throw.
    std::vector<Json> fake_log() {
        std::vector<Json> out;
        std::ifstream in(log_file_);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                out.push_back(Json::parse(line));
        return out;
    }
    // Keeps the records that have the key, whatever its value, in the order they were logged.
    std::vector<Json> fake_log(std::string const& key) {
        std::vector<Json> out;
        for (auto& record : fake_log())
            if (record.contains(key))
                out.push_back(std::move(record));
        return out;
    }

private:
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    TestApp app_;
    std::filesystem::path log_file_;
    std::filesystem::path scenario_file_;
};

}  // namespace orvo::test
