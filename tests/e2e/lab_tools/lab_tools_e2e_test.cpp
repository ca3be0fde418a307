// The real Claude Code program as a lab agent: it reaches "/lab/tools" through an http MCP server entry that
// carries the run's bearer header, reads lab_context and finishes its task; the report lands in the run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/support/real_claude_chat.h"
#include "e2e/support/tool_results.h"
#include "lab/agents/tools/endpoint.h"
#include "lab_found_fixture.h"
#include "mcp/run_registry.h"
#include "mcp/server.h"
#include "platform/process.h"
#include "support/loopback_server.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using orvo::test::find_tool_result;
using orvo::test::result_text;

TEST(LabToolsWithRealClaude, TheAgentReadsItsContextAndItsReportLandsInTheRun) {
    auto program = orvo::test::real_claude_program();
    ASSERT_TRUE(std::filesystem::exists(program))
        << program << " is missing: scripts/setup installs it with npm ci in tests/e2e/claude";
    RunningLab lab;
    orvo::mcp::register_state(lab.app());
    auto port = orvo::mcp::serve(lab.app());
    ASSERT_TRUE(port) << port.error().text();

    auto run = std::make_shared<LabRunContext>();
    run->agent_id = "trend";
    run->profiles = {"core", "data", "analysis", "hypothesis", "web"};
    run->budget = 40;
    std::string token = "lab-run-token-for-the-real-program";
    lab.app().state().try_get<orvo::mcp::RunRegistry>()->register_run(
        token, std::make_shared<tools::RunEndpoint>(lab.app(), run));

    orvo::test::TempDir dir;
    auto home = dir / "home";
    std::filesystem::create_directories(home);
    json script = {{"turns",
                    {{{"match", "Work on your task"},
                      {"blocks", {{{"tool_use", {{"id", "toolu_lab_ctx_01"}, {"name", "mcp__lab__lab_context"},
                                                 {"input", json::object()}}}}}},
                      {"stop_reason", "tool_use"}},
                     {{"match", "toolu_lab_ctx_01"},
                      {"blocks", {{{"tool_use", {{"id", "toolu_lab_fin_01"}, {"name", "mcp__lab__lab_finish_task"},
                                                 {"input", {{"summary", "Trend context read; nothing else to do."},
                                                            {"outcome", "completed"}}}}}}}},
                      {"stop_reason", "tool_use"}},
                     {{"match", "toolu_lab_fin_01"},
                      {"blocks", {{{"text", "Finished."}}}},
                      {"stop_reason", "end_turn"}}}}};
    orvo::test::write_text(dir / "script.json", script.dump());
    orvo::test::LoopbackServer standin(ORVO_MESSAGES_STANDIN, {"--script", (dir / "script.json").string(), "--log",
                                                               (dir / "requests.jsonl").string()});
    json config = {{"mcpServers",
                    {{"lab",
                      {{"type", "http"},
                       {"url", "http://127.0.0.1:" + std::to_string(*port) + "/lab/tools"},
                       {"headers", {{"Authorization", "Bearer " + token}}}}}}}};
    orvo::test::write_text(dir / "mcp.json", config.dump());

    process::RunSpec spec;
    spec.spawn.program = program;
    spec.spawn.args = {"-p", "Work on your task.", "--output-format", "stream-json", "--verbose", "--mcp-config",
                       (dir / "mcp.json").string(), "--strict-mcp-config", "--setting-sources", "",
                       "--allowedTools", "mcp__lab__lab_context,mcp__lab__lab_finish_task"};
    spec.spawn.env = {{"HOME", home.string()},
                      {"PATH", "/usr/bin:/bin"},
                      {"ANTHROPIC_API_KEY", "sk-ant-dummy"},
                      {"ANTHROPIC_BASE_URL", standin.base()},
                      {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
    spec.spawn.workdir = dir.path();
    spec.time_limit = 120s;
    auto ran = process::run(spec);
    ASSERT_TRUE(ran) << ran.error().text();
    auto requests = orvo::test::read_json_lines(dir / "requests.jsonl");

    auto context = find_tool_result(requests, "toolu_lab_ctx_01");
    ASSERT_FALSE(context.is_null()) << ran->stdout_bytes.substr(0, 4000) << ran->stderr_bytes.substr(0, 2000);
    EXPECT_FALSE(context.value("is_error", false)) << context.dump();
    auto brief = json::parse(result_text(context), nullptr, false);
    ASSERT_TRUE(brief.is_object()) << context.dump();
    EXPECT_EQ(brief["you"]["id"], "trend");
    EXPECT_EQ(brief["you"]["critic"], "trend-critic");

    auto finished = find_tool_result(requests, "toolu_lab_fin_01");
    ASSERT_FALSE(finished.is_null());
    EXPECT_FALSE(finished.value("is_error", false)) << finished.dump();
    auto report = run->finish_report();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->summary, "Trend context read; nothing else to do.");
    EXPECT_EQ(report->outcome, "completed");
    EXPECT_EQ(run->tool_calls, 2u);
}

}  // namespace
}  // namespace orvo::lab::test
