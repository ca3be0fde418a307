// A conversation with the real Claude Code program through the chat engine: the answer streams back, the next
// message resumes the same Claude session after its process ended, and tool calls wait for the owner's answer:
// an allowed command runs, a declined one does not.
#include <gtest/gtest.h>

#include "chat/engine/engine.h"
#include "chat/store/store.h"
#include "claude_fixture.h"
#include "e2e/support/real_claude_chat.h"
#include "lib/setup.h"
#include "storage/paths.h"
#include "support/harness.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

TEST(ChatWithRealClaude, AnswersStreamSessionsResumeAndToolCallsAskForPermission) {
    ASSERT_TRUE(std::filesystem::exists(real_claude_program()))
        << real_claude_program() << " is missing: scripts/setup installs it with npm ci in tests/e2e/claude";
    TestApp t(TestApp::Options{.run_setup = false});
    auto home = t.root() / "home";
    std::filesystem::create_directories(home);
    json script = {{"turns",
                    {{{"match", "Hello there"}, {"blocks", {{{"text", "Hi from the stand-in, nice to meet you."}}}},
                      {"stop_reason", "end_turn"}},
                     {{"match", "List my files"},
                      {"blocks", {{{"text", "Let me look."}}, {{"tool_use", {{"name", "Bash"}, {"input", {{"command", "touch made-by-claude.txt"}}}}}}}},
                      {"stop_reason", "tool_use"}},
                     {{"match", "tool_result"}, {"blocks", {{{"text", "The file is there now."}}}},
                      {"stop_reason", "end_turn"}},
                     {{"match", "Clean up the build"},
                      {"blocks", {{{"tool_use", {{"name", "Bash"}, {"input", {{"command", "rm -rf made-by-claude.txt"}}}}}}}},
                      {"stop_reason", "tool_use"}},
                     {{"match", "The owner declined this action."},
                      {"blocks", {{{"text", "I was not allowed to run that."}}}},
                      {"stop_reason", "end_turn"}}}}};
    write_text(t.root() / "script.json", script.dump());
    LoopbackServer standin(ORVO_MESSAGES_STANDIN, {"--script", (t.root() / "script.json").string(), "--log",
                                                   (t.root() / "requests.jsonl").string()});

    use_real_claude(t.app(), home, standin.base());
    ASSERT_TRUE(lib::setup(t.app()));

    auto made = t.call("conversation_create");
    ASSERT_TRUE(made.ok());
    auto id = made.value["id"].get<std::string>();
    // The requests the stand-in has answered so far, and what each reply cost: every answer of the stand-in
    // bills the same tokens, so a reply costs the first reply's one request times the requests it made.
    auto answered = [&] {
        std::size_t n = 0;
        for (auto const& r : read_json_lines(t.root() / "requests.jsonl"))
            if (r.value("method", "") == "POST" && r.value("path", "").starts_with("/v1/messages") &&
                r.value("path", "").find("count_tokens") == std::string::npos)
                ++n;
        return n;
    };
    auto cost_of = [](json const& message) { return message["usage"]["costUsd"].get<double>(); };
    auto done = [&](std::size_t n) {
        std::vector<json> out;
        for (auto const& e : t.events().named("chat://event"))
            if (e.payload.value("type", "") == "assistantDone" && e.payload.value("conversationId", "") == id)
                out.push_back(e.payload["message"]);
        return out.size() >= n ? std::optional<json>(out[n - 1]) : std::nullopt;
    };

    ASSERT_TRUE(t.call("chat_send", {{"input", {{"conversationId", id}, {"text", "Hello there"}}}}).ok());
    ASSERT_TRUE(eventually([&] { return done(1).has_value(); }, 120s));
    auto first = *done(1);
    EXPECT_EQ(first["status"], "complete") << first.dump();
    auto const first_requests = answered();
    ASSERT_EQ(first_requests, 1u);
    auto const per_request = cost_of(first);
    EXPECT_GT(per_request, 0.0) << first.dump();
    EXPECT_EQ(first["blocks"].back()["text"], "Hi from the stand-in, nice to meet you.");
    std::size_t deltas = 0;
    for (auto const& e : t.events().named("chat://event"))
        if (e.payload.value("type", "") == "textDelta") ++deltas;
    EXPECT_GT(deltas, 1u);
    auto stored = chat::store::load(t.app(), id);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->meta.claude_session_id);
    auto claude_session = *stored->meta.claude_session_id;

    // The process ends; the next message starts a new one on the same Claude session.
    chat::engine::stop_all_sessions(t.app());
    auto requests = [&] {
        std::vector<json> out;
        for (auto const& e : t.events().named("approval://request")) out.push_back(e.payload);
        return out;
    };
    ASSERT_TRUE(t.call("chat_send", {{"input", {{"conversationId", id}, {"text", "List my files"}}}}).ok());
    // The command waits for the owner; allowing it once lets Claude Code run it unchanged.
    ASSERT_TRUE(eventually([&] { return requests().size() == 1; }, 120s));
    auto asked = requests().front();
    EXPECT_EQ(asked["toolName"], "Bash");
    EXPECT_EQ(asked["title"], "Run a command");
    EXPECT_EQ(asked["detail"], "touch made-by-claude.txt");
    EXPECT_EQ(asked["risk"], "medium");
    EXPECT_EQ(asked["conversationId"], id);
    ASSERT_TRUE(t.call("approval_respond", {{"id", asked["id"]}, {"decision", "allow"}}).ok());
    ASSERT_TRUE(eventually([&] { return done(2).has_value(); }, 120s));
    auto second = *done(2);
    EXPECT_EQ(second["status"], "complete") << second.dump();
    // The new process goes on from the session's running total; the reply costs only its own requests.
    auto const second_requests = answered() - first_requests;
    EXPECT_NEAR(cost_of(second), per_request * static_cast<double>(second_requests), 1e-9) << second.dump();
    stored = chat::store::load(t.app(), id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->meta.claude_session_id, claude_session);

    auto const& paths = *t.app().state().try_get<storage::AppPaths>();
    auto tool_of = [](json const& message) {
        json tool;
        for (auto const& block : message["blocks"])
            if (block["type"] == "tool") tool = block;
        return tool;
    };
    auto tool = tool_of(second);
    ASSERT_FALSE(tool.is_null()) << second.dump();
    EXPECT_EQ(tool["name"], "Bash");
    EXPECT_EQ(tool["status"], "done") << second.dump();
    EXPECT_EQ(second["blocks"].back()["text"], "The file is there now.");
    EXPECT_TRUE(std::filesystem::exists(paths.workspace_dir / "made-by-claude.txt"));

    // A dangerous command is asked as high risk; declining it leaves the file alone.
    ASSERT_TRUE(t.call("chat_send", {{"input", {{"conversationId", id}, {"text", "Clean up the build"}}}}).ok());
    ASSERT_TRUE(eventually([&] { return requests().size() == 2; }, 120s));
    auto asked_again = requests().back();
    EXPECT_EQ(asked_again["risk"], "high");
    EXPECT_EQ(asked_again["detail"], "rm -rf made-by-claude.txt");
    ASSERT_TRUE(t.call("approval_respond", {{"id", asked_again["id"]}, {"decision", "deny"}}).ok());
    ASSERT_TRUE(eventually([&] { return done(3).has_value(); }, 120s));
    auto third = *done(3);
    tool = tool_of(third);
    EXPECT_EQ(tool["status"], "denied") << third.dump();
    EXPECT_EQ(tool["output"], "The owner declined this action.");
    EXPECT_EQ(third["blocks"].back()["text"], "I was not allowed to run that.");
    EXPECT_TRUE(std::filesystem::exists(paths.workspace_dir / "made-by-claude.txt"));
    EXPECT_EQ(t.events().named("approval://resolved").size(), 2u);

    // The resumed session carried the first exchange to the API.
    bool resumed = false;
    for (auto const& r : read_json_lines(t.root() / "requests.jsonl")) {
        auto body = r["body"].dump();
        if (body.find("List my files") != std::string::npos &&
            body.find("Hi from the stand-in, nice to meet you.") != std::string::npos)
            resumed = true;
    }
    EXPECT_TRUE(resumed);
    chat::engine::stop_all_sessions(t.app());
}

}  // namespace
}  // namespace orvo::test
