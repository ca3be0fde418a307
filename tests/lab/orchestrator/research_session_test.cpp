// One short research session end to end, in-process: the real orchestrator loop and agent runner, the local
// MCP server with the lab tools, the stand-in research worker, and the fake Claude Code scripted per agent and
// task kind. The CQRO plans a strategy and asks for its validation backtest, the Head Backtest Engineer runs
// and reports it, the three auditors pass it, the verdict passes, the CQRO ends the session and files the
// report, and the session completes with its reportId. A copy of lab.db taken while the backtest ran
// recovers at the next start. The engineer follows the brief's steps and the tools' answers: a report refused
// for want of the cost stress runs the stress run it names, then reports again. Before it, the start command's
// whole path: the self-test mission's test length through a research runtime and a Claude Code that the command
// finds ready.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "claude/status.h"
#include "common/time_text.h"
#include "lab/home/events.h"
#include "lab/orchestrator/orchestrator.h"
#include "lab/agents/runner/child.h"
#include "lab/research/runtime/status.h"
#include "lab/store/sessions.h"
#include "lab/store/testing/connection.h"
#include "lab/research/worker/pool.h"
#include "../lab_found_fixture.h"
#include "../runtime_fixture.h"
#include "mcp/server.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "support/processes.h"
#include "support/await.h"
#include "vault/services.h"
#include "vault/state.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using namespace orchestrator;
using namespace std::chrono_literals;

// What the cycles announce: the status of every session record sent, the notices and the launches.
class Announced : public Sink {
public:
    Result<void> event(App&, events::LabEvent const&) override { return ok(); }
    void changed(App&, events::ChangeKind, std::optional<std::string> const&) override {}
    Result<void> session(App&, store::LabSession const& s) override {
        std::lock_guard lock(mutex_);
        statuses_.emplace_back(store::status_text(s.status));
        return ok();
    }
    void agents(App&, std::vector<registry::AgentInfo> const&) override {}
    void notify(App&, std::string const& title, std::string const& body) override {
        std::lock_guard lock(mutex_);
        notices_.push_back(title + ": " + body);
    }
    std::vector<std::string> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    std::vector<std::string> notices() {
        std::lock_guard lock(mutex_);
        return notices_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> statuses_, notices_;
};

// Launches recorded, never run: the restarted lab's side of the recovery.
class Recorded : public Launcher {
public:
    void launch(App&, runner::AttemptSpec spec, std::shared_ptr<RunHandle>, runner::RunFinishedSender) override {
        specs.push_back(std::move(spec));
    }
    std::vector<runner::AttemptSpec> specs;
};

json tool(std::string name, json arguments = json::object()) {
    return {{"lab_tool", {{"name", std::move(name)}, {"arguments", std::move(arguments)}}}};
}
json finish(std::string summary) {
    return tool("lab_finish_task", {{"summary", std::move(summary)}, {"outcome", "completed"}});
}
// One attempt's scenario: its steps in one turn, closed by the result line.
json attempt(json steps) {
    steps.push_back({{"result", {{"result", "Done."}}}});
    return {{"turns", json::array({std::move(steps)})}};
}
json audit(std::string summary) {
    return attempt({tool("lab_audit_run", {{"backtestId", "${context.task.refs.backtestId}"}}),
                    tool("lab_audit_submit",
                         {{"backtestId", "${context.task.refs.backtestId}"}, {"verdict", "pass"}, {"summary", std::move(summary)}}),
                    finish("The audit passed.")});
}

// A lab in `dir` with the shipped agents, charter and brief templates, and the stand-in worker's source.
std::shared_ptr<LabState> open_lab(App& app, std::filesystem::path const& dir) {
    std::filesystem::create_directories(dir);
    return manage_lab_in(app, dir, [&dir](LabPaths& paths) {
        paths.data = dir / "data";
        paths.artifacts = dir / "artifacts";
        paths.agents = std::filesystem::path(ORVO_LAB_SOURCE_DIR) / "agents";
        paths.prompts = std::filesystem::path(ORVO_LAB_SOURCE_DIR) / "prompts";
        paths.python_src = std::filesystem::path(ORVO_STAND_IN_SRC);
    });
}

// Claude Code is the fake behind a wrapper script that sets its environment.
void use_fake_claude(App& app, std::filesystem::path const& wrapper, std::string const& environment) {
    write_text(wrapper, fmt::format("#!/bin/sh\n{}exec /usr/bin/python3 '{}' \"$@\"\n", environment, ORVO_FAKE_CLAUDE));
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    claude::ClaudeOptions options;
    options.locate = [wrapper]() -> std::optional<std::filesystem::path> { return wrapper; };
    app.state().manage(std::make_shared<claude::ClaudeState>(std::move(options)));
}

// The orchestrator's loop over a fresh channel with these services, `Recover` first as at start-up.
std::shared_ptr<OrchestratorQueue> start_orchestrator(App& app, std::shared_ptr<Services> services) {
    app.state().manage(std::move(services));
    auto channel = std::make_shared<OrchestratorQueue>();
    app.state().manage(std::make_shared<OrchestratorHandle>(channel));
    register_startup(app);
    channel->push(Recover{});
    start_loop(app, channel);
    return channel;
}

class SessionStartCommand : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = open_lab(app(), dir_ / "lab");
        ASSERT_TRUE(state_);
        {
            auto guard = hold_store(app(), *state_);
            for (auto [id, name, objective] : {std::tuple{"selftest", "Infrastructure self-test", "Check the lab end to end."},
                                               std::tuple{"M-001", "Breadth edges", "o"}})
                seed::row(*guard, "missions", {{"id", id}, {"name", name}, {"objective", objective}, {"markets", "[]"},
                                               {"objectives", "[]"}, {"holdout_start", nullptr}, {"definition", "{}"},
                                               {"created_at", "x"}, {"updated_at", "x"}});
        }
        storage::AppPaths paths;
        paths.data_dir = dir_ / "data";
        std::filesystem::create_directories(paths.data_dir);
        orvo::settings::init(app(), paths);
        app().state().manage(std::make_shared<storage::AppPaths>(paths));
        claude_mode(ClaudeMode::Subscription);
        // The runtime's check finds a ready Python 3.11 through the owner's interpreter override.
        auto python = dir_ / "bin" / "python";
        write_text(python, fmt::format("#!/bin/sh\ncase \"$*\" in\n  \"-X utf8 -c\"*) echo '{}'; exit 0;;\nesac\nexec {} \"$@\"\n",
                                       R"({"python":"3.11.2","major":3,"minor":11,"worker":true,"packages":{"numpy":"2.2.1"}})",
                                       ORVO_PYTHON3));
        std::filesystem::permissions(python, std::filesystem::perms::owner_all);
        override_python_.emplace("MIVOR_LAB_PYTHON", python.string());
        use_fake_claude(app(), dir_ / "bin" / "claude", "");
        auto services = std::make_shared<Services>();
        services->launcher = launcher_;
        services->sink = std::make_shared<Announced>();
        services->probe = [](App&, ProbeKind) {};
        start_orchestrator(app(), services);
    }
    void TearDown() override {
        (void)shutdown(app());
        join_loop(app());
    }
    App& app() { return t_.app(); }
    void claude_mode(ClaudeMode mode) {
        ASSERT_TRUE(orvo::settings::update(app(), [mode](orvo::Settings& s) { s.claude.mode = mode; }));
    }
    orvo::test::Answer start(json input) {
        return t_.call("lab_session_start", {{"input", std::move(input)}}, "main", std::chrono::seconds(60));
    }

    orvo::test::TempDir dir_;
    orvo::test::TestApp t_{{.run_setup = false}};
    std::shared_ptr<LabState> state_;
    std::optional<ScopedEnv> override_python_;
    std::shared_ptr<Recorded> launcher_ = std::make_shared<Recorded>();
};

TEST_F(SessionStartCommand, TheSelfTestWithATestLengthStartsA120SecondSession) {
    // "test" itself is refused by the command, even on the self-test with a test length.
    auto refused = start({{"missionId", "selftest"}, {"duration", "test"}, {"testDurationSecs", 120}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.code(), "invalid_input");
    EXPECT_EQ(refused.message(), "Pick a session length: 1 hour, 5 hours, 10 hours, 25 hours or 5 days.");

    auto answer = start({{"missionId", "selftest"}, {"duration", "25h"}, {"testDurationSecs", 120}});
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    auto const& session = answer.value;
    EXPECT_EQ(session["duration"], "test");
    EXPECT_EQ(session["durationSecs"], 120);
    EXPECT_EQ(session["status"], "running");
    EXPECT_EQ(session["claudeMode"], "subscription");
    EXPECT_EQ(session["name"], "Infrastructure self-test · test 2m");
    auto started = session["startedAt"].get<std::string>();
    auto deadline = session["deadlineAt"].get<std::string>();
    EXPECT_EQ(*time_text::parse_rfc3339_ms(deadline) - *time_text::parse_rfc3339_ms(started), 120000);
    EXPECT_EQ(runtime::status(app()).state, "ready");
    // Its first cycle's plan task went to the launcher.
    ASSERT_EQ(launcher_->specs.size(), 1u);
    EXPECT_EQ(launcher_->specs[0].agent.id, "cqro");
}

TEST_F(SessionStartCommand, AnApiKeyConnectionStartsInApiKeyModeWhenTheLabAllowsIt) {
    claude_mode(ClaudeMode::ApiKey);
    vault::init(app());
    auto saved = vault::save_service_key(app(), "anthropic", "Anthropic API key", "sk-test-1");
    ASSERT_TRUE(saved) << saved.error().text();
    auto refused = start({{"missionId", "M-001"}, {"duration", "1h"}});
    EXPECT_EQ(refused.code(), "api_mode_requires_consent");
    auto lab = state_->settings_copy();
    lab.allowApiMode = true;
    state_->replace_settings(lab);
    auto answer = start({{"missionId", "M-001"}, {"duration", "1h"}});
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_EQ(answer.value["claudeMode"], "apiKey");
    EXPECT_EQ(answer.value["durationSecs"], 3600);
}

class ResearchSession : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = open_lab(app(), dir_ / "lab");
        ASSERT_TRUE(state_);
        plant("missions", {{"id", "M-001"}, {"name", "Breadth edges"},
                           {"objective", "Find a daily edge in index breadth."}, {"markets", "[\"SPY\"]"},
                           {"objectives", "[]"}, {"holdout_start", "2024-05-01"}, {"definition", "{}"},
                           {"created_at", "2025-01-01T00:00:00.000Z"}, {"updated_at", "2025-01-01T00:00:00.000Z"}});
        // A hypothesis an earlier session approved for testing.
        plant("hypotheses", {{"id", "HYP-0001"}, {"author_agent", "sd"}, {"critic_agent", "sd-critic"},
                             {"department", "technical"}, {"title", "Breadth thrusts"}, {"markets", "[\"SPY\"]"},
                             {"signal_name", "breadth_thrust"}, {"rationale", "flows persist"},
                             {"data_sources", "[\"massive:daily\"]"}, {"calculation", "c"}, {"availability", "eod"},
                             {"expected_use", "entry"}, {"limitations", "[\"thin\"]"}, {"test_design", "wf"},
                             {"uncertainty", "medium"}, {"evidence", "[]"}, {"status", "approved_for_testing"},
                             {"created_at", "2025-01-01T00:00:00.000Z"}, {"updated_at", "2025-01-01T00:00:00.000Z"}});

        // The research runtime: the stand-in worker, ready.
        worker::install_worker_state(app(), StandInLab::quick_timings(), orvo::core::make_system_clock());
        runtime::set_ready_runtime(app(), runtime::ReadyRuntime{ORVO_PYTHON3, ORVO_STAND_IN_SRC});
        runtime::runtime_state(app());
        runtime::RuntimeStatus ready;
        ready.state = "ready";
        events::emit_runtime(app(), ready);
        write_worker_script();

        // Claude Code: the fake, through a wrapper that names its scenario, log and attempt counts.
        use_fake_claude(app(), dir_ / "bin" / "claude",
                        fmt::format("export FAKE_CLAUDE_SCENARIO='{}'\nexport FAKE_CLAUDE_LOG='{}'\nexport FAKE_CLAUDE_STATE='{}'\n",
                                    (dir_ / "scenario.json").string(), (dir_ / "claude.log").string(),
                                    (dir_ / "played.json").string()));
        write_text(dir_ / "scenario.json", scenario().dump());
        auto timings = std::make_shared<runner::RunnerTimings>();
        timings->tick = 100ms;
        timings->interrupt_grace = 1s;
        timings->kill_wait = 2s;
        app().state().manage(timings);

        orvo::mcp::register_state(app());
        auto port = orvo::mcp::serve(app());
        ASSERT_TRUE(port) << port.error().text();

        // The orchestrator: the real loop and launcher, a quicker tick, the announcements recorded.
        auto services = std::make_shared<Services>();
        services->sink = sink_;
        services->probe = [](App&, ProbeKind) {};
        auto timing = real_timing();
        timing.period = 200ms;
        services->timing = timing;
        start_orchestrator(app(), services);
    }
    void TearDown() override {
        // Attempts still running (after a failure) are cancelled and end before the application goes.
        (void)shutdown(app());
        join_loop(app());
        write_text(dir_ / "backtest-gate", "");
        EXPECT_TRUE(becomes([&] { return std::to_string(read::count(*hold_store(app(), *state_), "runs", {{"status", "running"}})); }, "0"));
        worker::close_pools(app());
    }

    // The worker's answers: a valid spec, a backtest whose results.json holds strong statistics, passing checks.
    void write_worker_script() {
        std::ifstream in(ORVO_WORKER_RESULTS);
        auto results = json::parse(in);
        results["mode"] = "validation";
        results["segments"]["full"]["trades"] = 48;
        results["segments"]["out_of_sample"]["trades"] = 14;
        results["stats"]["expectancyCi95"] = {0.05, 0.41};
        results["stats"]["deflatedSharpe"] = 0.97;
        write_text(dir_ / "strong_results.json", results.dump());
        json checks = json::array({{{"id", "c1"}, {"title", "t"}, {"severity", "major"}, {"passed", true}, {"detail", "d"}}});
        json methods{
            {"strategy.validate",
             {{"result", {{"ok", true}, {"specHash", "h1"}, {"normalized", {{"schema", "mivor.strategy/1"}, {"name", "Thrust"}}}}}}},
            {"backtest.run",
             {{"resultsFrom", (dir_ / "strong_results.json").string()},
              {"result", {{"headline", {{"trades", 48}}}, {"warnings", json::array()}, {"codeVersion", "lab-1"}}}}},
            {"audit.run", {{"result", {{"checks", checks}}}}}};
        write_text(dir_ / "lab" / "stand-in.json", json{{"methods", methods}}.dump());
    }

    json scenario() {
        json provenance = json::array({{{"component", "entry"}, {"rule", "breadth thrust above 0.615"}, {"source", "desk"},
                                        {"why", "flows persist"}, {"authorAgent", "sd"}, {"evidence", {"HYP-0001"}},
                                        {"limitations", "one market"}}});
        json plan = attempt({tool("lab_strategy_create",
                                  {{"name", "Thrust"},
                                   {"spec", {{"schema", "mivor.strategy/1"}, {"name", "Thrust"}}},
                                   {"provenance", provenance},
                                   {"hypotheses", {"HYP-0001"}}}),
                             tool("lab_backtest_request", {{"strategyVersionId", "${lab_strategy_create.strategyVersionId}"},
                                                           {"mode", "validation"},
                                                           {"objective", "Validate the thrust entry."}}),
                             finish("Created STR-0001 and asked for its validation backtest.")});
        json end = attempt({tool("lab_session_end", {{"reason", "The thrust strategy passed validation; nothing else is open."}}),
                            finish("Ended the session.")});
        // The engineer as the brief's first steps read (run, get, report, finish) and doing what a refusal says:
        // a refused report makes the call the refusal names and reports again.
        json run = tool("lab_backtest_run", {{"strategyVersionId", "${context.task.refs.strategyVersionId}"}, {"plan", json::object()}});
        run["lab_tool"]["as"] = "main";
        json report_main = tool("lab_backtest_report",
                                {{"backtestId", "${main.backtestId}"}, {"report", "48 trades, 14 out of sample; the CI excludes 0."}});
        json reported = report_main;
        reported["lab_tool"]["on_error"] = json::array({{{"follow", "lab_backtest_report"}}, report_main});
        json backtest = attempt({{{"wait_file", (dir_ / "backtest-gate").string()}},
                                 run,
                                 tool("lab_backtest_get", {{"id", "${main.backtestId}"}}),
                                 reported,
                                 finish("Ran and reported the validation backtest.")});
        json report = attempt({finish("# Session report\n\nThe breadth thrust strategy STR-0001 v1 passed validation.")});
        return {{"agents",
                 {{"cqro:plan", {plan, end}},
                  {"head-backtest:backtest", backtest},
                  {"audit-data:audit", audit("The data is point-in-time.")},
                  {"audit-stats:audit", audit("The statistics hold.")},
                  {"audit-exec:audit", audit("The fills are realistic.")},
                  {"cqro:report", report}}}};
    }

    App& app() { return t_.app(); }
    void plant(store::Ident table, store::Cells const& cells) { seed::row(*hold_store(app(), *state_), table, cells); }
    // Polls the read until it answers `want` (at most a minute: every attempt is a child process).
    bool becomes(std::function<std::string()> const& read, std::string const& want) {
        return orvo::test::eventually([&] { return read() == want; }, 60s);
    }
    // Each row's values joined by `between`, NULL as nothing.
    static std::vector<std::string> lines(std::vector<store::TextRow> const& rows, std::string_view between) {
        std::vector<std::string> out;
        for (auto const& row : rows) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i) line += (i ? std::string(between) : "") + row[i].value_or("");
            out.push_back(line);
        }
        return out;
    }
    // The tasks, the events and the fake's tool calls, for a failure's message.
    std::string lab_state() {
        auto tasks = lines(read::rows(*hold_store(app(), *state_), "tasks", {"id", "agent_id", "kind", "status", "error"}), " ");
        auto events = lines(read::rows(*hold_store(app(), *state_), "events", {"kind", "title"}), ": ");
        std::vector<std::string> calls;
        std::ifstream in(dir_ / "claude.log");
        for (std::string line; std::getline(in, line);)
            if (line.find("\"lab_tool\"") != std::string::npos || line.find("agent_scenario") != std::string::npos)
                calls.push_back(line.substr(0, 600));
        return fmt::format("tasks:\n{}\nevents:\n{}\ncalls:\n{}", fmt::join(tasks, "\n"), fmt::join(events, "\n"),
                           fmt::join(calls, "\n"));
    }
    // The backtest tools the engineer called, in order, each with how it answered.
    std::vector<std::string> backtest_calls() {
        std::vector<std::string> out;
        std::ifstream in(dir_ / "claude.log");
        for (std::string line; std::getline(in, line);)
            if (auto record = json::parse(line, nullptr, false); record.is_object() && record.contains("lab_tool")) {
                auto name = record["lab_tool"].get<std::string>();
                if (name.starts_with("lab_backtest_") && name != "lab_backtest_request")
                    out.push_back(name + (record["result"].value("is_error", true) ? " refused" : " ok"));
            }
        return out;
    }
    std::vector<std::string> scenarios_played() {
        std::vector<std::string> out;
        std::ifstream in(dir_ / "claude.log");
        for (std::string line; std::getline(in, line);)
            if (auto record = json::parse(line, nullptr, false); record.is_object() && record.contains("agent_scenario"))
                out.push_back(record["agent_scenario"].is_string() ? record["agent_scenario"].get<std::string>() : "none");
        std::sort(out.begin(), out.end());
        return out;
    }

    orvo::test::TempDir dir_;
    orvo::test::TestApp t_{{.run_setup = false}};
    std::shared_ptr<LabState> state_;
    std::shared_ptr<Announced> sink_ = std::make_shared<Announced>();
};

TEST_F(ResearchSession, RunsFromPlanToAPassedVerdictAndTheReportAndACopyTakenMidwayRecovers) {
    auto started = orvo::test::await(app(), request(app(), StartRequest{"M-001", std::nullopt, store::SessionLength::OneHour,
                                                                         3600, false}));
    ASSERT_TRUE(started) << started.error().text();
    auto const id = started->id;
    EXPECT_EQ(started->status, store::SessionStatus::Running);

    // Mid-session: the plan is done and the backtest's attempt runs, held before its first tool call.
    ASSERT_TRUE(becomes([&] { return read::text(*hold_store(app(), *state_), "tasks", "status", {{"kind", "plan"}}).value_or(""); }, "done")) << lab_state();
    // One attempt of the backtest task runs.
    ASSERT_TRUE(becomes(
        [&] {
            auto task = read::text(*hold_store(app(), *state_), "tasks", "id", {{"kind", "backtest"}});
            return task ? std::to_string(read::count(*hold_store(app(), *state_), "runs", {{"task_id", *task}, {"status", "running"}})) : "";
        },
        "1"))
        << lab_state();
    auto const copy = dir_ / "restart" / "lab.db";
    std::filesystem::create_directories(copy.parent_path());
    ASSERT_TRUE(store::copy_database(hold_store(app(), *state_)->db(), copy));
    write_text(dir_ / "backtest-gate", "");

    ASSERT_TRUE(becomes([&] { return read::text(*hold_store(app(), *state_), "sessions", "status", {{"id", id}}).value_or(""); }, "completed")) << lab_state();
    // The page and the owner hear of the end just after the row changed.
    ASSERT_TRUE(orvo::test::eventually([&] {
        auto statuses = sink_->statuses();
        return !statuses.empty() && statuses.back() == "completed" && !sink_->notices().empty();
    }));
    EXPECT_EQ(lines(read::rows(*hold_store(app(), *state_), "tasks", {"agent_id", "kind", "status"}), " "),
              (std::vector<std::string>{"cqro plan done", "head-backtest backtest done", "audit-data audit done",
                                        "audit-stats audit done", "audit-exec audit done", "cqro plan done",
                                        "cqro report done"}));
    // The main run charges costs (the spec keeps the default commission and slippage): its report waited for
    // the cost stress the refusal named, and both runs took the passing verdict.
    EXPECT_EQ(backtest_calls(), (std::vector<std::string>{"lab_backtest_run ok", "lab_backtest_get ok",
                                                          "lab_backtest_report refused", "lab_backtest_run ok",
                                                          "lab_backtest_report ok"}));
    EXPECT_EQ(read::joined(*hold_store(app(), *state_), "backtests", {"id", "mode", "verdict", "plan"}, {}, " "),
              R"(BT-0001 validation passed {"holdoutStart":"2024-05-01","mode":"validation"},)"
              R"(BT-0002 validation passed {"costs":{"multiplier":2.0},"holdoutStart":"2024-05-01","mode":"validation"})");
    EXPECT_EQ(read::count(*hold_store(app(), *state_), "audits", {{"verdict", "pass"}}), 3);
    auto report = read::text(*hold_store(app(), *state_), "sessions", "report_id", {{"id", id}}).value_or("");
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(read::joined(*hold_store(app(), *state_), "kb_entries", {"kind", "body"}, {{"id", report}}, " "),
              "report # Session report\n\nThe breadth thrust strategy STR-0001 v1 passed validation.");
    std::vector<std::string> ended;
    for (auto const& kind : lines(read::rows(*hold_store(app(), *state_), "events", {"kind"}), ""))
        if (kind == "session_started" || kind == "verdict" || kind == "session_ending_early" || kind == "report_saved" ||
            kind == "session_completed")
            ended.push_back(kind);
    EXPECT_EQ(ended, (std::vector<std::string>{"session_started", "verdict", "session_ending_early", "report_saved",
                                               "session_completed"}));
    EXPECT_EQ(scenarios_played(),
              (std::vector<std::string>{"audit-data:audit", "audit-exec:audit", "audit-stats:audit", "cqro:plan",
                                        "cqro:plan", "cqro:report", "head-backtest:backtest"}));
    EXPECT_EQ(sink_->statuses().back(), "completed");
    EXPECT_EQ(sink_->notices(), (std::vector<std::string>{
                                    fmt::format("Orvo research session ended: {} — completed · the report is in Sessions",
                                                started->name)}));

    // The copy, opened by a lab that starts again: the run is closed, the backtest goes back to the queue and,
    // with automatic resumption on, the session goes on and starts it again at once.
    orvo::test::TestApp restarted({.run_setup = false});
    auto again = open_lab(restarted.app(), copy.parent_path());
    ASSERT_TRUE(again);
    auto services = std::make_shared<Services>();
    auto launcher = std::make_shared<Recorded>();
    services->sink = std::make_shared<Announced>();
    services->launcher = launcher;
    services->probe = [](App&, ProbeKind) {};
    restarted.app().state().manage(services);
    auto restarted_channel = std::make_shared<OrchestratorQueue>();
    restarted.app().state().manage(std::make_shared<OrchestratorHandle>(restarted_channel));
    runtime::runtime_state(restarted.app());
    runtime::RuntimeStatus ready;
    ready.state = "ready";
    events::emit_runtime(restarted.app(), ready);
    auto guard = hold_store(restarted.app(), *again);
    run_cycle(restarted.app(), OrchestratorMsg{Recover{}});
    std::string last_unfinished;
    for (auto const& run : read::rows(*guard, "runs", {"status", "error"}))
        if (run[0] != "done") last_unfinished = lines({run}, " · ")[0];
    EXPECT_EQ(last_unfinished, "interrupted · Orvo was closed while this was running.");
    EXPECT_EQ(read::joined(*guard, "sessions", {"status", "phase"}, {{"id", id}}, " · "),
              "running · cycle 1 · resumed after a restart");
    auto detail = json::parse(read::text(*guard, "events", "detail", {{"kind", "session_recovered"}}).value_or(""));
    auto backtest_task = read::text(*guard, "tasks", "id", {{"kind", "backtest"}}).value_or("");
    EXPECT_EQ(detail["previousStatus"], "running");
    EXPECT_EQ(detail["requeuedTasks"], json::array({backtest_task}));
    EXPECT_EQ(detail["interruptedRuns"], 1);
    ASSERT_EQ(launcher->specs.size(), 1u);
    EXPECT_EQ(launcher->specs[0].task.id, backtest_task);
    EXPECT_EQ(read::joined(*guard, "tasks", {"status", "attempts"}, {{"id", backtest_task}}, " "), "running 2");
}

}  // namespace
}  // namespace orvo::lab::test
