// The real Claude Code program run as a lab agent attempt: the runner's own command line, environment and MCP
// configuration, the loopback Messages stand-in playing a model that reads its context and finishes its task.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "claude/status.h"
#include "e2e/support/real_claude_chat.h"
#include "e2e/support/tool_results.h"
#include "lab/agents/runner/attempt.h"
#include "lab/agents/runner/env.h"
#include "lab/store/runs.h"
#include "lab_found_fixture.h"
#include "mcp/server.h"
#include "support/await.h"
#include "support/loopback_server.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(LabRunnerWithRealClaude, AnAttemptCallsTheLabToolsAndEndsFinished) {
    auto program = orvo::test::real_claude_program();
    ASSERT_TRUE(std::filesystem::exists(program))
        << program << " is missing: scripts/setup installs it with npm ci in tests/e2e/claude";
    orvo::test::TempDir dir;
    auto home = dir / "home";
    std::filesystem::create_directories(home);

    orvo::test::TestApp t({.run_setup = false});
    auto& app = t.app();
    auto state = manage_lab_in(app, dir.path());
    ASSERT_TRUE(state);
    {
        auto guard = hold_store(app, *state);
        seed::row(*guard, "tasks", {{"id", "TSK-000001"}, {"agent_id", "trend"}, {"kind", "research"}, {"title", "Study"},
                                    {"instructions", "Look"}, {"status", "running"}, {"refs", "{}"}, {"created_at", "t"},
                                    {"updated_at", "t"}});
    }
    claude::ClaudeOptions options;
    options.locate = [program]() -> std::optional<std::filesystem::path> { return program; };
    app.state().manage(std::make_shared<claude::ClaudeState>(std::move(options)));
    orvo::mcp::register_state(app);
    ASSERT_TRUE(orvo::mcp::serve(app));

    json script = {{"turns",
                    {{{"match", "Study the market"},
                      {"blocks", {{{"tool_use", {{"id", "toolu_lab_ctx_01"}, {"name", "mcp__lab__lab_context"},
                                                 {"input", json::object()}}}}}},
                      {"stop_reason", "tool_use"}},
                     {{"match", "toolu_lab_ctx_01"},
                      {"blocks", {{{"tool_use", {{"id", "toolu_lab_fin_01"}, {"name", "mcp__lab__lab_finish_task"},
                                                 {"input", {{"summary", "Context read; the trend study is done."},
                                                            {"outcome", "completed"}}}}}}}},
                      {"stop_reason", "tool_use"}},
                     {{"match", "toolu_lab_fin_01"}, {"blocks", {{{"text", "Finished."}}}}, {"stop_reason", "end_turn"}}}}};
    orvo::test::write_text(dir / "script.json", script.dump());
    orvo::test::LoopbackServer standin(ORVO_MESSAGES_STANDIN, {"--script", (dir / "script.json").string(), "--log",
                                                               (dir / "requests.jsonl").string()});
    auto base = standin.base();
    app.state().manage(std::make_shared<runner::ChildEnvSource>(runner::ChildEnvSource{
        [home, base](App&, ClaudeMode) -> Result<claude::ChildEnv> {
            return claude::ChildEnv{{"HOME", home.string()},
                                    {"PATH", "/usr/bin:/bin"},
                                    {"ANTHROPIC_API_KEY", "sk-ant-dummy"},
                                    {"ANTHROPIC_BASE_URL", base},
                                    {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
        }}));

    runner::AttemptSpec spec;
    spec.task.id = "TSK-000001";
    spec.agent.id = "trend";
    spec.agent.model = "claude-sonnet-4-5";
    spec.agent.effort = "high";
    spec.agent.profiles = {"core", "data", "analysis"};
    spec.agent.system_prompt = "You study trends.";
    spec.system_prompt = "You study trends.\n";
    spec.prompt = "Study the market and finish your task.";
    spec.wall_time_limit = 120s;
    spec.tool_budget = 10;
    spec.usage_mode = 1;
    auto result = orvo::test::await(
        app, runner::run_attempt(app, std::move(spec), std::make_shared<RunHandle>()));

    ASSERT_TRUE(std::holds_alternative<runner::outcome::Finished>(result.outcome))
        << runner::describe(result.outcome);
    EXPECT_EQ(std::get<runner::outcome::Finished>(result.outcome).summary, "Context read; the trend study is done.");
    auto guard = hold_store(app, *state);
    auto row = store::get_run(*guard, *result.run_id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "done");
    EXPECT_EQ(row->tool_calls, 2);
    EXPECT_TRUE(row->claude_session_id);
    EXPECT_EQ(row->api_key_source, "ANTHROPIC_API_KEY");

    // The lab context reached the model as the tool's result.
    auto requests = orvo::test::read_json_lines(dir / "requests.jsonl");
    auto context = orvo::test::find_tool_result(requests, "toolu_lab_ctx_01");
    ASSERT_FALSE(context.is_null());
    EXPECT_FALSE(context.value("is_error", false)) << context.dump();
    EXPECT_NE(orvo::test::result_text(context).find("\"you\""), std::string::npos);
}

}  // namespace
}  // namespace orvo::lab::test
