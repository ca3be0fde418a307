/*
 * Runs whole agent attempts against a fake command-line agent and checks what they leave behind:
 * the outcome, the run and task rows, the events, the files and the child processes. A test writes
 * a scenario, which the fake plays back, and then reads the fake's log to see what the runner sent
 * to it. Tests that need the lab tools call serve() first; without it an attempt ends as not
 * started. The log is added to by each start of the fake and the scenario file is replaced, so a
 * test with several runs has to write the scenario before each.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "claude/status.h"
#include "http_client.h"
#include "lab/agents/tools/registration.h"
#include "lab/agents/runner/attempt.h"
#include "lab/agents/runner/outcome.h"
#include "lab/store/runs.h"
#include "../lab_found_fixture.h"
#include "mcp/run_registry.h"
#include "mcp/server.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "support/processes.h"
#include "support/await.h"
#include "support/log_capture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using orvo::test::await;
using orvo::test::LogCapture;

// A running lab with all its folders, the fake Claude Code on the locator and, unless told otherwise, the
// local MCP server with its lab tool route.
class Attempts : public ::testing::Test {
protected:
    // Brings up the lab in a temporary folder, then puts the fake and the short timings into the
    // app state, where they must be before the first attempt starts.
    void SetUp() override {
        state_ = manage_lab_in(app(), dir_.path());
        ASSERT_TRUE(state_);

        // The fake gets its scenario and log paths through the environment, set by a small shell
        // script. The exec replaces the shell by Python under the same process id, so a signal or
        // a kill from the runner reaches the fake itself and not a shell around it.
        auto wrapper = dir_ / "bin" / "claude";
        write_text(wrapper, fmt::format("#!/bin/sh\nexport FAKE_CLAUDE_SCENARIO='{}'\nexport FAKE_CLAUDE_LOG='{}'\n"
                                        "exec /usr/bin/python3 '{}' \"$@\"\n",
                                        (dir_ / "scenario.json").string(), log_file().string(), ORVO_FAKE_CLAUDE));
        // A file written as text is not executable, and the runner has to start this one.
        std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
        claude::ClaudeOptions options;
        options.locate = [wrapper]() -> std::optional<std::filesystem::path> { return wrapper; };
        app().state().manage(std::make_shared<claude::ClaudeState>(std::move(options)));

        // Waits that are long in normal use are cut to fractions of a second or a few seconds, so
        // that the tests of interrupts, kills and lingering children end quickly.
        timings_->tick = 50ms;
        timings_->interrupt_grace = 400ms;
        timings_->exit_wait = 3s;
        timings_->linger = 2s;
        timings_->kill_wait = 2s;
        timings_->reader_grace = 300ms;
        app().state().manage(timings_);

        // The task that spec() names. It has to exist because an attempt adds its tool calls and
        // cost to this row.
        plant("tasks", {{"id", "TSK-000001"}, {"agent_id", "sd"}, {"kind", "research"}, {"title", "Study"},
                        {"instructions", "Look"}, {"status", "running"}, {"refs", "{}"}, {"created_at", "t"},
                        {"updated_at", "t"}});
    }

    // Registers the MCP state before the server starts. A failed ASSERT in here leaves only this
    // helper; the calling test goes on.
    void serve() {
        orvo::mcp::register_state(app());
        auto port = orvo::mcp::serve(app());
        ASSERT_TRUE(port) << port.error().text();
        port_ = *port;
    }
    // Stays 0 until serve() has run.
    std::uint16_t port_ = 0;

    App& app() { return t_.app(); }
    // The store is held just for this one statement, so a test never keeps it while an attempt
    // needs it.
    void plant(store::Ident table, store::Cells const& cells) { seed::row(*hold_store(app(), *state_), table, cells); }
    void scenario(json const& value) { write_text(dir_ / "scenario.json", value.dump()); }
    std::filesystem::path log_file() const { return dir_ / "claude.log"; }
    // The fake's records, one JSON object per line.
    std::vector<json> fake_log() const {
        // When the file does not exist the stream fails to open and the result is empty. Tests use
        // that as proof that no child was started.
        std::vector<json> out;
        std::ifstream in(log_file());
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                out.push_back(json::parse(line));
        return out;
    }
    // Counts the messages on the fake's standard input that contain the quoted word interrupt,
    // which is how the runner asks a turn to stop.
    std::size_t interrupts() const {
        std::size_t n = 0;
        for (auto const& record : fake_log())
            if (record.contains("stdin") && record["stdin"].get<std::string>().find("\"interrupt\"") != std::string::npos)
                ++n;
        return n;
    }

    // A complete specification for the planted task. The budget of 10 shows up again in a log line
    // that one of the tests compares, and the attempt number is left at its default, which gives
    // the folder name TSK-000001-1.
    runner::AttemptSpec spec(runner::UsageMode mode = 0) {
        runner::AttemptSpec s;
        s.session_id = "";
        s.task.id = "TSK-000001";
        s.agent.id = "sd";
        s.agent.model = "opus";
        s.agent.effort = "high";
        s.agent.profiles = {"core"};
        s.agent.system_prompt = "You are the strategy designer.";
        s.system_prompt = "You are the strategy designer.\n";
        s.prompt = "Study the market.";
        s.wall_time_limit = 60s;
        s.tool_budget = 10;
        s.usage_mode = mode;
        return s;
    }
    // Waits for the whole attempt. A test passes its own handle only when it wants to cancel;
    // otherwise a fresh one is made.
    runner::AttemptResult run(runner::AttemptSpec s, std::shared_ptr<RunHandle> handle = nullptr) {
        if (!handle)
            handle = std::make_shared<RunHandle>();
        return await(app(), runner::run_attempt(app(), std::move(s), std::move(handle)));
    }
    // Runs a task of the core to its end.
    void finish(boost::asio::awaitable<void> task) {
        // Wraps the coroutine in one that yields a value. The task is handed over as a parameter
        // and not as a capture: parameters are moved into the coroutine's frame, while captures
        // would be gone with the temporary lambda after the first suspension.
        await(app(), [](boost::asio::awaitable<void> t) -> boost::asio::awaitable<bool> {
            co_await std::move(t);
            co_return true;
        }(std::move(task)));
    }
    // Reads a run by id, by default the first of the test. If it is missing, the check fails and
    // an empty run comes back, so the test goes on without reading through an error.
    store::LabRun only_run(std::string id = "RUN-000001") {
        auto guard = hold_store(app(), *state_);
        auto run = store::get_run(*guard, id);
        EXPECT_TRUE(run) << run.error().fmt();
        return run ? *run : store::LabRun{};
    }
    // Two layers are opened: the result of the query, then the optional row in it.
    store::LabTask task() {
        auto guard = hold_store(app(), *state_);
        return **store::find_task(*guard, "TSK-000001");
    }

    // Members are destroyed in reverse order, so the folder declared first is still there while
    // the app that works in it is taken down.
    orvo::test::TempDir dir_;
    orvo::test::TestApp t_{{.run_setup = false}};
    std::shared_ptr<LabState> state_;
    // Shared with the app state, so a test can still change a timing after SetUp and before its
    // run.
    std::shared_ptr<runner::RunnerTimings> timings_ = std::make_shared<runner::RunnerTimings>();
};

// A turn that uses two lab tools, says something and ends with a result. Other tests take element
// [1], the lab_finish_task call, on its own, so the order of the steps must stay.
json const finishing_turn = json::array(
    {{{"lab_tool", {{"name", "lab_context"}}}},
     {{"lab_tool", {{"name", "lab_finish_task"}, {"arguments", {{"summary", "Found a pattern"}, {"outcome", "completed"}}}}}},
     {{"text", "All done."}},
     {{"result", {{"result", "All done."}}}}});

TEST_F(Attempts, AFinishedRunRecordsItsUsageAndItsTokenEnds) {
    serve();
    scenario({{"turns", json::array({finishing_turn})}});
    auto result = run(spec());

    // ASSERT, since std::get on the next line throws when the outcome is of another kind.
    ASSERT_TRUE(std::holds_alternative<runner::outcome::Finished>(result.outcome)) << runner::describe(result.outcome);
    auto const& finished = std::get<runner::outcome::Finished>(result.outcome);
    EXPECT_EQ(finished.summary, "Found a pattern");
    EXPECT_EQ(finished.outcome, "completed");
    EXPECT_EQ(result.run_id, "RUN-000001");

    auto row = only_run();
    EXPECT_EQ(row.status, "done");
    EXPECT_EQ(row.outcome, "finished");
    EXPECT_FALSE(row.error);
    // The scenario calls lab_context and lab_finish_task, hence 2. The cost, tokens and duration
    // are not in the scenario: they are what the fake reports by itself.
    EXPECT_EQ(row.tool_calls, 2);
    EXPECT_DOUBLE_EQ(row.cost_usd, 0.0123);
    EXPECT_EQ(row.output_tokens, 20);
    EXPECT_EQ(row.duration_ms, 1200);
    EXPECT_EQ(row.exit_code, 0);
    EXPECT_EQ(row.api_key_source, "none");
    ASSERT_TRUE(row.claude_session_id);
    EXPECT_EQ(row.mcp_servers, json::array({{{"name", "lab"}, {"status", "connected"}}}));

    auto after = task();
    // The task's totals equal those of the run because it is the only run of this task.
    EXPECT_EQ(after.tool_calls, 2);
    EXPECT_DOUBLE_EQ(after.cost_usd, 0.0123);
    {
        EXPECT_EQ(read::text(*hold_store(app(), *state_), "tasks", "claude_session_id", {{"id", "TSK-000001"}}), *row.claude_session_id);
    }

    // What the fake was given: the command line, an environment without secrets, the lab tools over HTTP.
    auto records = fake_log();
    // The first record is written at the start of the fake and holds its command line and
    // environment.
    ASSERT_FALSE(records.empty());
    auto argv = records[0]["argv"];
    auto at = std::find(argv.begin(), argv.end(), "--mcp-config");
    ASSERT_NE(at, argv.end());
    // The path is the argument that follows the option. The folder is named after the task and the
    // attempt number.
    auto mcp_file = std::filesystem::path((at + 1)->get<std::string>());
    EXPECT_EQ(mcp_file, dir_ / "runs" / "TSK-000001-1" / "mcp.json");
    EXPECT_FALSE(std::filesystem::exists(mcp_file)) << "the run's MCP configuration outlived the attempt";
    EXPECT_EQ(records[0]["env"]["MCP_TOOL_TIMEOUT"], "900000");
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / "runs").c_str(), &info), 0);
    // The mask removes the file type bits. What is left must be 0700, so that other users can't
    // read the run configurations kept below this folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    int tool_results = 0;
    for (auto const& record : records)
        if (record.contains("lab_tool")) {
            ++tool_results;
            if (record["lab_tool"] == "lab_finish_task") {
                EXPECT_EQ(record["result"]["is_error"], false) << record.dump();
            }
        }
    EXPECT_EQ(tool_results, 2);

    // The ended run's token is no longer accepted on the route.
    auto connected = std::find_if(records.begin(), records.end(), [](json const& r) { return r.contains("lab_connected"); });
    ASSERT_NE(connected, records.end());
    auto authorization = (*connected)["authorization"].get<std::string>();
    EXPECT_TRUE(authorization.starts_with("Bearer "));
    orvo::mcp::test::HttpClient client(port_);
    // Uses the very token the fake used, after the attempt is over. The server still runs, so the
    // 401 comes from the ended run and not from a closed port.
    auto reply = client.send("POST", "/lab/tools", R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
                             {{"Authorization", authorization}});
    EXPECT_EQ(reply.status, 401);
}

TEST_F(Attempts, TheStreamBecomesEventsAndPermissionAnswers) {
    serve();
    // One turn with three kinds of traffic: a request for the shell that is denied and answered
    // with a text, a tool reported with its result, and the finishing lab tool.
    scenario({{"turns", json::array({json::array(
                  {{{"permission", {{"tool_name", "Bash"}, {"input", {{"command", "ls"}}},
                                    {"on_deny", json::array({{{"text", "  Understood, no shell.  "}}})}}}},
                   {{"tool", {{"name", "Read"}, {"input", {{"file_path", "/tmp/a.txt"}}}, {"result", "contents"}}}},
                   finishing_turn[1], {{"result", json::object()}}})})}});
    auto result = run(spec());
    ASSERT_TRUE(std::holds_alternative<runner::outcome::Finished>(result.outcome)) << runner::describe(result.outcome);

    std::vector<std::tuple<std::string, std::string, std::string>> seen;
    {
        // Keeps kind, level and title of the events in stored order, with an empty text for a
        // missing column.
        for (auto const& row : read::rows(*hold_store(app(), *state_), "events", {"kind", "level", "title"}))
            seen.emplace_back(row[0].value_or(""), row[1].value_or(""), row[2].value_or(""));
    }
    auto denied = std::string("Bash is not available to lab agents (no shell, files or other tools); use the lab tools "
                              "(mcp__lab__\u2026).");
    // The texts are compared exactly, except for the tool_call: its title is copied from the
    // events themselves, so here it only has to have the right kind and level. Further down it is
    // checked not to be empty. The agent's message arrives without its outer blanks.
    std::vector<std::tuple<std::string, std::string, std::string>> want = {
        {"permission", "warning", "Denied Bash: " + denied},
        {"agent_message", "info", "Understood, no shell."},
        {"tool_call", "info", seen.size() > 2 ? std::get<2>(seen[2]) : ""},
        {"tool_result", "info", "Read returned"},
        {"permission", "info", "Allowed mcp__lab__lab_finish_task"},
    };
    // The lab tool's own call is recorded by the tool route (tool_call events of the lab), after these.
    std::vector<std::tuple<std::string, std::string, std::string>> runner_events;
    // Leaves out titles that begin with the tool's name or carry its arrow, which is how the tool
    // route writes them. The permission title contains the name too but starts with "Allowed", so
    // it stays.
    for (auto const& event : seen)
        if (std::get<2>(event).find("lab_finish_task \u2192") == std::string::npos &&
            !std::get<2>(event).starts_with("lab_finish_task"))
            runner_events.push_back(event);
    EXPECT_EQ(runner_events, want);
    ASSERT_GT(seen.size(), 2u);
    EXPECT_NE(std::get<2>(seen[2]), "");

    // The denial reached Claude Code as the answer to its request.
    bool deny_sent = false;
    // An event alone would not show that the child was told, so the fake's input is searched for
    // the answer.
    for (auto const& record : fake_log())
        if (record.contains("stdin") && record["stdin"].get<std::string>().find("\"behavior\":\"deny\"") != std::string::npos)
            deny_sent = true;
    EXPECT_TRUE(deny_sent);
}

TEST_F(Attempts, TheMassiveServerJoinsOnlyWhenNoMassiveEntryIsSwitchedOff) {
    serve();
    // The choice of servers reads the settings, which the fixture does not set up, so this test
    // gives the app its paths and settings itself.
    storage::AppPaths paths;
    paths.data_dir = dir_ / "data";
    std::filesystem::create_directories(paths.data_dir);
    app().state().manage(std::make_shared<storage::AppPaths>(paths));
    orvo::settings::init(app(), paths);
    // Each run gets its own attempt number and is read back by the id in its result, because the
    // default of only_run() is the first run.
    auto servers_of_a_run = [&](int attempt) {
        scenario({{"turns", json::array({json::array({{{"result", json::object()}}})})}});
        auto s = spec();
        s.massive_allowed = true;
        s.attempt = attempt;
        auto result = run(s);
        EXPECT_TRUE(result.run_id);
        return only_run(result.run_id.value_or("")).mcp_servers.value_or(json());
    };
    json lab = {{"name", "lab"}, {"status", "connected"}};
    // With no entry in the settings, the permission in the specification is enough for the second
    // server to join.
    EXPECT_EQ(servers_of_a_run(1), json::array({lab, {{"name", "massive"}, {"status", "pending"}}}));

    // The entry has another id and a capital letter in its name, and being switched off it still
    // keeps the server out.
    ASSERT_TRUE(orvo::settings::update(app(), [](Settings& s) {
        McpServerConfig massive;
        massive.id = "m1";
        massive.name = "Massive";
        massive.transport = "http";
        massive.url = "http://127.0.0.1:9/mcp";
        massive.enabled = false;
        s.mcpServers = {massive};
    }));
    EXPECT_EQ(servers_of_a_run(2), json::array({lab}));
}

// Ending a run takes away its access, but its context can still be found for a while, up to a
// fixed number of ended runs.
TEST_F(Attempts, AnEndedRunsTokenIsRefusedButFound) {
    auto context = std::make_shared<LabRunContext>();
    context->task_id = "TSK-000001";
    auto token = tools::register_run(app(), context);
    auto registry = app().state().try_get<orvo::mcp::RunRegistry>();
    ASSERT_TRUE(registry);
    EXPECT_TRUE(registry->authorize_run("Bearer " + token));
    tools::end_run(app(), token);
    EXPECT_FALSE(registry->authorize_run("Bearer " + token));
    // The same shared object comes back, not a copy.
    EXPECT_EQ(tools::find_run(app(), token), context);
    // These 256 ended runs come on top of the first, which makes 257, one more than are kept. The
    // oldest has to go.
    for (int i = 0; i < 256; ++i)
        tools::end_run(app(), tools::register_run(app(), std::make_shared<LabRunContext>()));
    EXPECT_FALSE(tools::find_run(app(), token)) << "the oldest ended run is dropped past 256";
}

// serve() is left out on purpose: the attempt must give up before it writes a configuration or
// starts a child, and still leave a run row that says so.
TEST_F(Attempts, WithoutTheLocalServerNothingStarts) {
    scenario({{"turns", json::array({finishing_turn})}});
    // Must exist before the run, since it collects only what is logged during its life.
    LogCapture logs;
    auto result = run(spec());
    // The run registry's lines keep their own target.
    EXPECT_EQ(logs.count("mivor_lib::lab::mcp", log::Level::Info,
                         "lab MCP: run registered for TSK-000001 (sd, at most 10 tool calls)"),
              1u);
    EXPECT_EQ(logs.count("mivor_lib::lab::mcp", log::Level::Error,
                         "lab MCP: Orvo's local MCP server is not running; this run gets no lab tools"),
              1u);
    EXPECT_EQ(runner::describe(result.outcome),
              "The lab tool server is not available yet (Orvo's local MCP server is starting).");
    EXPECT_TRUE(std::holds_alternative<runner::outcome::NotStarted>(result.outcome));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "runs" / "TSK-000001-1" / "mcp.json"));
    EXPECT_TRUE(fake_log().empty());
    EXPECT_EQ(only_run().status, "not_started");
}

// The callback's answer says whether the end was taken. No server runs here, so both attempts end
// at once as not started, which is all this test needs.
TEST_F(Attempts, TheEndGoesToTheOrchestratorOrIsDroppedWithAWarning) {
    std::vector<runner::RunFinished> delivered;
    finish(runner::attempt_task(app(), spec(), [&](runner::RunFinished finished) {
        delivered.push_back(std::move(finished));
        return true;
    }, std::make_shared<RunHandle>()));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].task_id, "TSK-000001");
    EXPECT_EQ(delivered[0].run_id, "RUN-000001");
    EXPECT_TRUE(std::holds_alternative<runner::outcome::NotStarted>(delivered[0].outcome));

    LogCapture logs;
    // Answering false stands for an orchestrator that has stopped. The end is then given up with
    // one warning, and the attempt itself does not fail.
    finish(runner::attempt_task(app(), spec(), [](runner::RunFinished) { return false; },
                                std::make_shared<RunHandle>()));
    EXPECT_EQ(logs.count("mivor_lib::lab::orchestrator", log::Level::Warn,
                         "an agent attempt ended after the orchestrator stopped"),
              1u);
}

// The reason given to cancel() must come back in the outcome, although there was no process to
// interrupt.
TEST_F(Attempts, ACancelBeforeTheStartStartsNoChild) {
    serve();
    auto handle = std::make_shared<RunHandle>();
    handle->cancel("The session was stopped");
    auto result = run(spec(), handle);
    EXPECT_EQ(runner::describe(result.outcome), "interrupted: The session was stopped");
    EXPECT_EQ(only_run().status, "interrupted");
    EXPECT_TRUE(fake_log().empty());
}

TEST_F(Attempts, AnApiKeyOnASubscriptionStopsTheRunEvenAfterItsFinish) {
    serve();
    // The finish call goes through first and the turn then waits for an interrupt. The run must
    // still count as a billing mismatch and not as finished.
    scenario({{"api_key_source", "ANTHROPIC_API_KEY"},
              {"turns", json::array({json::array({finishing_turn[1], {{"wait_interrupt", true}}})})}});
    auto result = run(spec(0));
    ASSERT_TRUE(std::holds_alternative<runner::outcome::BillingMismatch>(result.outcome)) << runner::describe(result.outcome);
    EXPECT_EQ(std::get<runner::outcome::BillingMismatch>(result.outcome).api_key_source, "ANTHROPIC_API_KEY");
    // At most one, so the test also passes when the run ends without an interrupt having been
    // logged.
    EXPECT_LE(interrupts(), 1u);
    EXPECT_EQ(only_run().outcome, "billing_mismatch");
    EXPECT_EQ(only_run().api_key_source, "ANTHROPIC_API_KEY");
    // Exactly one event, even though the attempt has more than one step at which it could report
    // the mismatch.
    auto events = read::rows(*hold_store(app(), *state_), "events", {"level", "title", "detail"}, {{"kind", "billing_mismatch"}});
    ASSERT_EQ(events.size(), 1u) << "one billing_mismatch event";
    EXPECT_EQ(events[0][0], "error");
    EXPECT_EQ(events[0][1],
              "Stopped sd: Claude Code tried to use an API key (ANTHROPIC_API_KEY) instead of the subscription");
    EXPECT_EQ(json::parse(events[0][2].value_or("")), json({{"apiKeySource", "ANTHROPIC_API_KEY"}}));
}

// The fake ignores the interrupt, so the only way to end the attempt is the kill after the grace
// of 400 ms.
TEST_F(Attempts, ACancelSendsOneInterruptAndTheKillFollowsTheGrace) {
    serve();
    scenario({{"interrupt", "ignore"}, {"turns", json::array({json::array({{{"text", "Working"}}, {{"wait_interrupt", true}}})})}});
    LogCapture logs;
    auto handle = std::make_shared<RunHandle>();
    // Started without waiting, so that the test can cancel while the child is at work.
    auto running = orvo::test::spawn(app(), runner::run_attempt(app(), spec(), handle));
    // Two records mean that the fake is up and has got past its start. A cancel before that could
    // end the attempt without a child, which is another test's subject.
    ASSERT_TRUE(orvo::test::eventually([&] { return fake_log().size() >= 2; }));
    handle->cancel("The owner stopped the session");
    // Bounds the wait, so a runner that never kills fails the test and does not hang it.
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
    auto result = std::move(*running.get());
    EXPECT_EQ(runner::describe(result.outcome), "interrupted: The owner stopped the session");
    EXPECT_EQ(interrupts(), 1u);
    EXPECT_EQ(logs.count(runner::log_target, log::Level::Warn,
                         "[lab run TSK-000001#1] did not stop after the interrupt; killing it"),
              1u);
    EXPECT_EQ(only_run().status, "interrupted");
    // A killed process did not exit by itself, so there is no exit code to store.
    EXPECT_FALSE(only_run().exit_code);
}

TEST_F(Attempts, TheNoOutputWatchdogWaitsForAPendingTool) {
    serve();
    // Longer silence than this ends a run. The tool below is silent for 1.2 s, three times as
    // long, and must not trigger it.
    timings_->no_output = 400ms;
    // The use and the result are tied by the id t1. Between the two the tool counts as pending.
    json tool_use = {{"type", "assistant"},
                     {"message", {{"content", json::array({{{"type", "tool_use"}, {"id", "t1"}, {"name", "mcp__lab__slow"}}})}}}};
    json tool_result = {{"type", "user"},
                        {"message", {{"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "ok"}}})}}}};
    scenario({{"turns", json::array({json::array({{{"emit", tool_use}}, {{"sleep", 1.2}}, {{"emit", tool_result}},
                                                  {{"wait_interrupt", true}}})})}});
    auto started = std::chrono::steady_clock::now();
    auto result = run(spec());
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(std::holds_alternative<runner::outcome::Timeout>(result.outcome)) << runner::describe(result.outcome);
    // The limit of 400 ms is printed in whole minutes, hence 0.
    EXPECT_EQ(runner::describe(result.outcome), "Claude Code produced no output for 0 minutes.");
    // 1.2 s of the running tool and then 0.4 s of silence make 1.6 s. The start of the child is
    // included in the measured time and can only add to it.
    EXPECT_GE(took, 1600ms) << "the watchdog fired while the tool was running";
    EXPECT_EQ(interrupts(), 1u);
}

TEST_F(Attempts, AGrandchildHoldingThePipesDoesNotHoldTheAttempt) {
    serve();
    // The turn has a result but no finish call, and the fake then leaves with code 0. Its own
    // child still holds the output pipes, so waiting for them to close would take as long as that
    // child lives.
    scenario({{"turns", json::array({json::array({{{"grandchild", true}}, {{"text", "done"}}, {{"result", json::object()}},
                                                  {{"crash", 0}}})})}});
    auto result = run(spec());
    EXPECT_TRUE(std::holds_alternative<runner::outcome::NoFinish>(result.outcome)) << runner::describe(result.outcome);
    EXPECT_EQ(only_run().outcome, "no_finish");
    // The grandchild sleeps for an hour: the attempt ended it with the fake's group rather than waiting for it.
    pid_t grandchild = 0;
    for (auto const& record : fake_log())
        if (record.contains("grandchild")) grandchild = record["grandchild"].get<pid_t>();
    // Process id 0 would mean that the fake logged no grandchild, and the check below would then
    // prove nothing.
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(orvo::test::process_goes(grandchild));
}

TEST_F(Attempts, ResumeFailuresAndLongTexts) {
    serve();
    auto s = spec();
    // The session to continue and the prompt for it. The fake plays the on_resume part when it is
    // started to resume, and here it reports that the session is unknown.
    s.resume = std::pair<std::string, std::string>{"gone-session", "Carry on."};
    scenario({{"on_resume",
               {{"turns", json::array({json::array({{{"result", {{"is_error", true}, {"subtype", "error_during_execution"},
                                                                   {"errors", json::array({"No conversation found with session ID: gone-session"})}}}}})})}}}});
    auto result = run(s);
    EXPECT_TRUE(std::holds_alternative<runner::outcome::ResumeFailed>(result.outcome)) << runner::describe(result.outcome);
    auto row = only_run();
    EXPECT_EQ(row.outcome, "resume_failed");
    auto records = fake_log();
    // The prompt of the pair must have been sent, not the "Study the market." of the
    // specification.
    bool resumed_prompt = false;
    for (auto const& record : records)
        if (record.contains("stdin") && record["stdin"].get<std::string>().find("Carry on.") != std::string::npos)
            resumed_prompt = true;
    EXPECT_TRUE(resumed_prompt);

    std::string long_error(1500, 'e');
    scenario({{"turns", json::array({json::array({{{"result", {{"is_error", true}, {"result", long_error}}}}})})}});
    auto s2 = spec();
    // A second attempt at the same task, with a folder of its own. Its run is read by the returned
    // id because RUN-000001 is the failed resume.
    s2.attempt = 2;
    result = run(s2);
    ASSERT_TRUE(result.run_id);
    auto error = only_run(*result.run_id).error.value_or("");
    EXPECT_TRUE(error.ends_with("\u2026"));
    // The 1500 characters are cut to at most 1000 bytes, plus 3 for the ellipsis, which takes
    // three bytes in UTF-8.
    EXPECT_LE(error.size(), 1000u + 3u);
}

}  // namespace
}  // namespace orvo::lab::test
