// The real Claude Code program, started by the chat engine, reaching Orvo's own tools on the local MCP server: the
// stand-in model asks for the context and the project list, adds a task (low risk, so nobody is asked) and deletes
// the project once the owner allowed it; what the tools answered comes back to it as tool results of the same
// conversation.
#include <gtest/gtest.h>

#include "chat/engine/engine.h"
#include "claude_fixture.h"
#include "e2e/support/real_claude_chat.h"
#include "e2e/support/tool_results.h"
#include "lib/setup.h"
#include "settings/settings.h"
#include "support/harness.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

TEST(ChatWithRealClaudeAndOwnTools, ContextAndProjectAnswersReachTheModelAsToolResults) {
    ASSERT_TRUE(std::filesystem::exists(real_claude_program()))
        << real_claude_program() << " is missing: scripts/setup installs it with npm ci in tests/e2e/claude";
    TestApp t(TestApp::Options{.run_setup = false});
    auto home = t.root() / "home";
    std::filesystem::create_directories(home);
    // After the opening message, each answer is chosen by the id of the tool call it follows, so the turns
    // cannot be taken out of order.
    json script = {{"turns",
                    {{{"match", "What is going on today"},
                      {"blocks", {{{"tool_use", {{"id", "toolu_ctx_0001"}, {"name", "mcp__mivor__get_context"},
                                                 {"input", json::object()}}}}}},
                      {"stop_reason", "tool_use"}},
                     {{"match", "toolu_ctx_0001"},
                      {"blocks", {{{"text", "Now your projects."}},
                                  {{"tool_use", {{"id", "toolu_prj_0001"}, {"name", "mcp__mivor__projects_list"},
                                                 {"input", json::object()}}}}}},
                      {"stop_reason", "tool_use"}},
                     {{"match", "toolu_prj_0001"},
                      {"blocks", {{{"text", "You have one project, the garden shed."}},
                                  {{"tool_use", {{"id", "toolu_task_0001"}, {"name", "mcp__mivor__project_add_task"},
                                                 {"input", {{"project", "Garden shed"}, {"title", "Oil the hinges"}}}}}}}},
                      {"stop_reason", "tool_use"}},
                     {{"match", "toolu_task_0001"},
                      {"blocks", {{{"tool_use", {{"id", "toolu_del_0001"}, {"name", "mcp__mivor__project_delete"},
                                                 {"input", {{"project", "Garden shed"}, {"confirm", true}}}}}}}},
                      {"stop_reason", "tool_use"}},
                     {{"match", "toolu_del_0001"},
                      {"blocks", {{{"text", "The garden shed project is gone."}}}},
                      {"stop_reason", "end_turn"}}}}};
    write_text(t.root() / "script.json", script.dump());
    LoopbackServer standin(ORVO_MESSAGES_STANDIN, {"--script", (t.root() / "script.json").string(), "--log",
                                                   (t.root() / "requests.jsonl").string()});

    use_real_claude(t.app(), home, standin.base());
    ASSERT_TRUE(lib::setup(t.app()));

    ASSERT_TRUE(settings::update(t.app(), [](Settings& s) { s.profile.name = "Robin Quill"; }));
    auto project = t.call("project_create", {{"input", {{"name", "Garden shed"}}}});
    ASSERT_TRUE(project.ok()) << project.value.dump();
    auto project_id = project.value["id"].get<std::string>();

    auto made = t.call("conversation_create");
    ASSERT_TRUE(made.ok());
    auto id = made.value["id"].get<std::string>();
    ASSERT_TRUE(t.call("chat_send", {{"input", {{"conversationId", id}, {"text", "What is going on today?"}}}}).ok());
    // The owner allows every question that comes up while the turn runs.
    std::vector<json> asked;
    std::optional<json> answer;
    ASSERT_TRUE(eventually(
        [&] {
            auto requests = t.events().named("approval://request");
            for (std::size_t i = asked.size(); i < requests.size(); ++i) {
                asked.push_back(requests[i].payload);
                EXPECT_TRUE(t.call("approval_respond", {{"id", requests[i].payload["id"]}, {"decision", "allow"}}).ok());
            }
            for (auto const& e : t.events().named("chat://event"))
                if (e.payload.value("type", "") == "assistantDone" && e.payload.value("conversationId", "") == id)
                    answer = e.payload["message"];
            return answer.has_value();
        },
        180s))
        << "no answer; requests the stand-in saw: " << read_json_lines(t.root() / "requests.jsonl").size();
    chat::engine::stop_all_sessions(t.app());

    auto requests = read_json_lines(t.root() / "requests.jsonl");
    auto context = find_tool_result(requests, "toolu_ctx_0001");
    ASSERT_FALSE(context.is_null()) << "the context call's result never reached the stand-in";
    EXPECT_FALSE(context.value("is_error", false)) << context.dump();
    auto context_value = json::parse(result_text(context), nullptr, false);
    ASSERT_TRUE(context_value.is_object()) << context.dump();
    EXPECT_EQ(context_value["owner"], "Robin Quill");
    ASSERT_EQ(context_value["projects"].size(), 1u) << context_value.dump();
    EXPECT_EQ(context_value["projects"][0]["id"], project_id);
    EXPECT_EQ(context_value["projects"][0]["name"], "Garden shed");

    auto listed = find_tool_result(requests, "toolu_prj_0001");
    ASSERT_FALSE(listed.is_null()) << "the project call's result never reached the stand-in";
    EXPECT_FALSE(listed.value("is_error", false)) << listed.dump();
    auto listed_value = json::parse(result_text(listed), nullptr, false);
    ASSERT_TRUE(listed_value.is_object() && listed_value["projects"].is_array()) << listed.dump();
    ASSERT_EQ(listed_value["projects"].size(), 1u) << listed_value.dump();
    EXPECT_EQ(listed_value["projects"][0]["id"], project_id);
    EXPECT_EQ(listed_value["projects"][0]["name"], "Garden shed");

    // The conversation shows both calls as finished tools and the model's closing words.
    EXPECT_EQ((*answer)["status"], "complete") << answer->dump();
    std::vector<std::string> tools;
    for (auto const& block : (*answer)["blocks"])
        if (block["type"] == "tool") {
            tools.push_back(block["name"]);
            EXPECT_EQ(block["status"], "done") << block.dump();
        }
    EXPECT_EQ(tools, (std::vector<std::string>{"mcp__mivor__get_context", "mcp__mivor__projects_list",
                                               "mcp__mivor__project_add_task", "mcp__mivor__project_delete"}));
    EXPECT_EQ((*answer)["blocks"].back()["text"], "The garden shed project is gone.");

    // Adding a task is low risk and went through unasked; the deletion was asked once, as high risk, and the
    // owner's answer let the tool use its one-time confirmation.
    auto task = find_tool_result(requests, "toolu_task_0001");
    ASSERT_FALSE(task.is_null());
    EXPECT_FALSE(task.value("is_error", false)) << task.dump();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["toolName"], "mcp__mivor__project_delete");
    EXPECT_EQ(asked[0]["title"], "Delete project \u201cGarden shed\u201d");
    EXPECT_EQ(asked[0]["risk"], "high");
    auto deleted = find_tool_result(requests, "toolu_del_0001");
    ASSERT_FALSE(deleted.is_null());
    EXPECT_FALSE(deleted.value("is_error", false)) << deleted.dump();
    auto remaining = t.call("projects_list");
    ASSERT_TRUE(remaining.ok());
    EXPECT_TRUE(remaining.value.empty()) << remaining.value.dump();
}

}  // namespace
}  // namespace orvo::test
