#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <fstream>

#include "automations/runner.h"
#include "automations/services.h"
#include "chat/engine/ask_once.h"
#include "chat/engine/mcp_endpoint.h"
#include "chat/engine/options.h"
#include "chat/fixture.h"
#include "claude/codes.h"
#include "platform/process.h"
#include "support/await.h"
#include "support/harness.h"

namespace orvo::chat::engine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The one-shot run against the Claude Code stand-in, which logs its command line and input.
class AskOnce : public ::testing::Test {
protected:
    void SetUp() override {
        auto options = std::make_shared<EngineOptions>(default_options());
        // Reports readiness at once, so the tests need no installed or signed-in Claude Code.
        options->claude.ensure_ready = [](App&) -> boost::asio::awaitable<Result<void>> { co_return ok(); };
        options->claude.cli_path = [](App&) { return std::optional<fs::path>(ORVO_FAKE_CLAUDE); };
        // The lambda keeps `this` and works out both paths whenever it is called, so the options
        // must not be used after the fixture is gone. The two FAKE_CLAUDE variables are how the
        // child finds its scenario and its log.
        options->claude.child_env = [this](App&, ClaudeMode) -> Result<ChildEnv> {
            return ChildEnv{{"PATH", "/usr/bin:/bin"},
                            {"FAKE_CLAUDE_SCENARIO", scenario().string()},
                            {"FAKE_CLAUDE_LOG", log().string()}};
        };
        // The options go into the app state before setup, so the chat engine finds them there when
        // it is set up.
        t.app().state().manage(options);
        auto done = lib::setup(t.app(), {lib::Subsystem::Settings, lib::Subsystem::Automations, lib::Subsystem::ChatEngine});
        ASSERT_TRUE(done) << done.error().text();
    }
    fs::path scenario() { return t.data_dir() / "scenario.json"; }
    fs::path log() { return t.data_dir() / "claude-log.jsonl"; }
    // Replaces the previous scenario, so call it before the question it is meant for. The
    // temporary stream closes at the end of the statement, which puts the whole file on disk
    // before a child can read it.
    void answer(std::string stdout_text, int exit = 0) {
        std::ofstream(scenario()) << json{{"print", {{"stdout", stdout_text}, {"exit", exit}}}}.dump();
    }
    // One JSON value per line, oldest first. Runs add to the same log, so a test that indexes from
    // the front after an earlier run has to delete the file first. With no log the result is
    // empty.
    std::vector<json> logged() {
        std::vector<json> out;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }
    Result<std::string> ask(std::string prompt, std::string system = "Be brief.") {
        return test::await(t.app(), ask_once(t.app(), std::move(prompt), std::move(system)));
    }
    // Lists whatever is in the app's temp folder, so a leftover of any name counts.
    std::vector<fs::path> temp_files() {
        std::vector<fs::path> out;
        for (auto const& e : fs::directory_iterator(t.app().state().try_get<storage::AppPaths>()->temp_dir))
            out.push_back(e.path());
        return out;
    }
    // Setup is held back here because SetUp has to register the options first and then start just
    // the subsystems it needs.
    test::TestApp t{{.run_setup = false}};
};

TEST_F(AskOnce, RunsClaudeCodeOnceWithTheExactCommandLine) {
    // A line that isn't JSON is skipped, the last result wins over the first, and its outer white
    // space is trimmed: "  Second answer \n" becomes "Second answer".
    answer(R"({"type":"system","subtype":"init","apiKeySource":"none"})"
           "\nnot json\n"
           R"({"type":"result","is_error":false,"result":"first"})"
           "\n"
           R"({"type":"result","is_error":false,"result":"  Second answer \n"})"
           "\n");
    auto answered = ask("  What is new?\n");
    ASSERT_TRUE(answered) << answered.error().text();
    EXPECT_EQ(*answered, "Second answer");
    auto records = logged();
    ASSERT_GE(records.size(), 2u);
    auto argv = records[0]["argv"].get<std::vector<std::string>>();
    // Eleven fixed arguments plus the path of the prompt file. The empty strings after --tools and
    // --setting-sources are arguments of their own; dropping one would make the next flag its
    // value.
    ASSERT_EQ(argv.size(), 12u);
    std::vector<std::string> expected{"-p", "--output-format", "stream-json", "--verbose", "--tools", "",
                                      "--no-session-persistence", "--setting-sources", "", "--strict-mcp-config",
                                      "--append-system-prompt-file"};
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 11), expected);
    EXPECT_TRUE(fs::path(argv[11]).filename().string().starts_with("ask-"));
    EXPECT_FALSE(fs::exists(argv[11])) << "the system-prompt file is gone after the call";
    // The prompt reaches the child through its input with its white space intact; trimming applies
    // to the answer.
    EXPECT_EQ(records[1]["stdin"], "  What is new?\n");
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(AskOnce, WhileTheLocalServerRunsTheRunGetsItWithTheReadingToolsOnly) {
    auto holder = std::make_shared<McpEndpointHolder>();
    // The port and the last token return below in the server's address and Authorization header.
    holder->set(McpEndpoint{4711, "s3cret", "re4ding"});
    t.app().state().manage(holder);
    // A server of the owner's own is for conversations, not for runs nobody watches.
    ASSERT_TRUE(t.call("settings_set", {{"settings", {{"mcpServers", json::array({{{"id", "u1"}, {"name", "Mine"},
        {"transport", "http"}, {"url", "http://127.0.0.1:9/mcp"}, {"enabled", true}}})}}}}).ok());
    std::string const own = "mcp__mivor__get_context,mcp__mivor__projects_list,mcp__mivor__project_get,"
                            "mcp__mivor__automations_list";
    struct Case {
        bool email;
        std::string allowed;
    };
    for (auto const& [email, allowed] : {Case{true, own + ",mcp__mivor__email_recent"}, Case{false, own}}) {
        ASSERT_TRUE(t.call("settings_set", {{"settings", {{"permissions", {{"email", email}}}}}}).ok());
        // Without this, records[0] in the second round would still be the first round's command
        // line.
        fs::remove(log());
        answer(R"({"type":"result","is_error":false,"result":"Digest."})" "\n");
        auto answered = ask("Give me a digest of my projects.");
        ASSERT_TRUE(answered) << answered.error().text();
        auto records = logged();
        ASSERT_GE(records.size(), 2u);
        auto argv = records[0]["argv"].get<std::vector<std::string>>();
        // Four more than the twelve of a run without a server: --mcp-config with its file, and
        // --allowedTools with its list.
        ASSERT_EQ(argv.size(), 16u);
        std::vector<std::string> head{"-p", "--output-format", "stream-json", "--verbose", "--tools", "",
                                      "--no-session-persistence", "--setting-sources", "", "--mcp-config"};
        EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 10), head);
        EXPECT_TRUE(fs::path(argv[10]).filename().string().starts_with("ask-"));
        EXPECT_EQ(argv[11], "--allowedTools");
        EXPECT_EQ(argv[12], allowed) << "email " << email;
        EXPECT_EQ(argv[13], "--strict-mcp-config");
        EXPECT_EQ(argv[14], "--append-system-prompt-file");
        // The whole object is compared, so the owner's server "Mine" turning up next to the local
        // one would fail here.
        EXPECT_EQ(records[1]["mcp_servers"],
                  json::parse(R"({"mivor": {"alwaysLoad": true, "headers": {"Authorization": "Bearer re4ding"},
                                  "timeout": 600000, "type": "http", "url": "http://127.0.0.1:4711/tools"}})"));
        // The run holds the reading token only: the server, not just Claude Code, keeps it to those tools.
        EXPECT_EQ(records[1].dump().find("s3cret"), std::string::npos);
        EXPECT_TRUE(temp_files().empty()) << "both files are gone after the call";
    }
}

TEST_F(AskOnce, Failures) {
    // This has to come first: the check below relies on no earlier run having created the log.
    EXPECT_EQ(ask(" \n").error().code(), "empty");
    EXPECT_FALSE(fs::exists(log())) << "no child for an empty prompt";
    // The child exits with 0 but prints no result line, so a clean exit code alone doesn't count
    // as an answer.
    answer("");
    auto unreadable = ask("Hi");
    EXPECT_EQ(unreadable.error().code(), "claude_error");
    EXPECT_EQ(unreadable.error().text(), "Claude Code returned an unreadable answer.");
    // The reverse case: a result line is there, but exit code 1 still makes the run an error.
    answer(R"({"type":"result","result":"boom"})" "\n", 1);
    EXPECT_EQ(ask("Hi").error().code(), "claude_error");
    ASSERT_TRUE(t.call("settings_set", {{"settings", {{"claude", {{"mode", "subscription"}, {"model", "sonnet"}}}}}}).ok());
    // In subscription mode a run that reports an API key as its source is refused, although its
    // result is fine. The first test's "none" is accepted.
    answer(R"({"type":"system","subtype":"init","apiKeySource":"ANTHROPIC_API_KEY"})" "\n"
           R"({"type":"result","is_error":false,"result":"fine"})" "\n");
    auto wrong = ask("Hi");
    EXPECT_EQ(wrong.error().code(), "wrong_auth");
    json argv;
    // The log holds several runs by now, and the loop keeps the last command line, the one with
    // the model: twelve arguments plus --model and its value.
    for (auto const& record : logged())
        if (record.contains("argv")) argv = record["argv"];
    ASSERT_EQ(argv.size(), 14u);
    EXPECT_EQ(argv[12], "--model");
    EXPECT_EQ(argv[13], "sonnet");
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(AskOnce, TheAutomationsAnswerThroughIt) {
    // White space trims down to nothing, which ask_claude reports as its own error. The blank
    // prompt below fails earlier, inside ask_once, and that message is passed on behind a prefix.
    answer(R"({"type":"result","is_error":false,"result":"   "})" "\n");
    auto empty = test::await(t.app(), automations::ask_claude(t.app(), "Hi", "sys"));
    EXPECT_EQ(empty.error().text(), "Claude returned an empty answer");
    auto blank = test::await(t.app(), automations::ask_claude(t.app(), " ", "sys"));
    EXPECT_EQ(blank.error().text(), "Claude couldn't answer: ask_once needs a prompt.");
    answer(R"({"type":"result","is_error":false,"result":"Done."})" "\n");
    EXPECT_EQ(*test::await(t.app(), automations::ask_claude(t.app(), "Hi", "sys")), "Done.");
}

// No process is left in a group.
bool group_gone(pid_t group) { return ::kill(-group, 0) == -1 && errno == ESRCH; }

TEST_F(AskOnce, AQuestionPastItsLimitLeavesNoChildAndNoFile) {
    // Claude Code takes the question and never answers. The limit leaves it time to start and log itself.
    std::ofstream(scenario()) << json{{"print", {{"hang", true}}}}.dump();
    // The child hangs by design, so the two-second limit is what ends this wait.
    auto late = test::await(t.app(), automations::ask_claude(t.app(), "Hi", "sys", std::chrono::seconds(2)));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(), "Claude didn't answer within 5 minutes");
    auto records = logged();
    ASSERT_FALSE(records.empty());
    // The child's pid serves as its group id, which relies on the child leading a group of its
    // own. Signal 0 delivers nothing; ESRCH means that no process of the group remains, so
    // children it started are covered too.
    auto pid = records[0]["pid"].get<pid_t>();
    EXPECT_TRUE(group_gone(pid)) << "Claude Code's process group is still there";
    EXPECT_TRUE(temp_files().empty());

    // A stop given before Claude Code starts keeps it from starting at all.
    auto cancel = std::make_shared<process::CancelSignal>();
    // Fired before the call, so the run must notice a signal that is already set and not just one
    // that arrives later.
    cancel->fire();
    // The timed-out run above left a log, and the absence of that file is the proof that no child
    // started this time.
    fs::remove(log());
    auto stopped = test::await(t.app(), ask_once(t.app(), "Hi", "sys", cancel));
    ASSERT_FALSE(stopped);
    // Cancelling has its own code, so a caller can tell a requested stop from a failed run.
    EXPECT_EQ(stopped.error().code(), claude::codes::cli_cancelled);
    EXPECT_FALSE(fs::exists(log()));
    EXPECT_TRUE(temp_files().empty());
}

}  // namespace
}  // namespace orvo::chat::engine
