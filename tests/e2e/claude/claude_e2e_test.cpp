// The real Claude Code program: status and readiness from its own answers, and a one-shot run against the
// loopback Messages stand-in. Nothing leaves the machine: the program gets a private home folder, a dummy key,
// the stand-in's address and non-essential traffic switched off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "automations/briefings.h"
#include "automations/runner.h"
#include "automations/store.h"
#include "chat/engine/options.h"
#include "claude_fixture.h"
#include "claude/connection.h"
#include "claude/install_manifest.h"
#include "claude/protocol.h"
#include "claude/run.h"
#include "storage/paths.h"
#include "vault/services.h"

namespace orvo::test {
namespace {

std::filesystem::path real_program() {
    auto modules = std::filesystem::path(ORVO_E2E_CLAUDE_MODULES) / "@anthropic-ai";
#if defined(__aarch64__)
    return modules / "claude-code-linux-arm64" / "claude";
#else
    return modules / "claude-code-linux-x64" / "claude";
#endif
}

// Runs the stand-in for one test; it logs every request and answers from the script given.
class MessagesStandIn : public LoopbackServer {
public:
    MessagesStandIn(TempDir const& dir, json const& script)
        : LoopbackServer(ORVO_MESSAGES_STANDIN, {"--script", written(dir / "script.json", script).string(), "--log",
                                                 (dir / "requests.jsonl").string()}),
          log_(dir / "requests.jsonl") {}
    std::vector<json> requests() const { return read_json_lines(log_); }

private:
    static std::filesystem::path written(std::filesystem::path path, json const& script) {
        write_text(path, script.dump());
        return path;
    }
    std::filesystem::path log_;
};

class RealClaude : public ClaudeFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(real_program()))
            << real_program() << " is missing: scripts/setup installs it with npm ci in tests/e2e/claude";
        // The program keeps its configuration under HOME; it must never see the owner's.
        home_ = dir_ / "home";
        std::filesystem::create_directories(home_);
        if (char const* home = std::getenv("HOME")) saved_home_ = home;
        setenv("HOME", home_.c_str(), 1);
        claude::ClaudeOptions options;
        options.locate = [] { return std::optional<std::filesystem::path>(real_program()); };
        start(std::move(options));
    }
    void TearDown() override {
        t_.reset();
        if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
        else unsetenv("HOME");
    }
    std::filesystem::path home_;
    std::optional<std::string> saved_home_;
};

TEST_F(RealClaude, StatusComesFromItsVersionAndSignInAnswers) {
    auto s = state_->last_status();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->installed);
    // The tests' own copy is the release Orvo installs.
    EXPECT_EQ(s->version, claude::install_manifest::version);
    EXPECT_FALSE(s->loggedIn);
    EXPECT_EQ(s->method, "none");
    EXPECT_FALSE(state_->last_probe()->authError) << *state_->last_probe()->authError;
    EXPECT_FALSE(s->ready);
    EXPECT_EQ(s->message, "Claude Code is not signed in — click Sign in (or add an Anthropic API key).");

    // With a key in the vault, API mode is ready without Claude Code being signed in.
    ASSERT_TRUE(vault::save_service_key(app(), "anthropic", "Anthropic API key", "sk-ant-dummy"));
    set_mode(ClaudeMode::ApiKey);
    auto ready = await(app(), claude::ensure_ready(app()));
    ASSERT_TRUE(ready) << ready.error().text();
    EXPECT_EQ(ready->usageSource, "api");

    // Signing out while signed out is a success and answers the refreshed status.
    auto signed_out = t().call("claude_logout", json::object(), "main", std::chrono::seconds(60));
    ASSERT_TRUE(signed_out.ok()) << signed_out.message();
    EXPECT_EQ(signed_out.value["auth"]["method"], "none");
}

TEST_F(RealClaude, OneShotRunTalksToTheStandIn) {
    write_text(home_ / "work" / "note.txt", "The note says: blue.\n");
    json script = {{"turns",
                    {{{"match", "What does the note say"},
                      {"blocks", {{{"text", "Let me read it."}},
                                  {{"tool_use", {{"name", "Read"}, {"input", {{"file_path", (home_ / "work" / "note.txt").string()}}}}}}}},
                      {"stop_reason", "tool_use"}},
                     {{"match", "tool_result"},
                      {"blocks", {{{"text", "The note says blue."}}}},
                      {"stop_reason", "end_turn"}}}}};
    MessagesStandIn standin(dir_, script);

    ASSERT_TRUE(vault::save_service_key(app(), "anthropic", "Anthropic API key", "sk-ant-dummy"));
    auto env = claude::child_env(app(), ClaudeMode::ApiKey);
    ASSERT_TRUE(env) << env.error().text();
    env->emplace_back("ANTHROPIC_BASE_URL", standin.base());
    env->emplace_back("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
    claude::CliRequest request{std::chrono::seconds(90), real_program(), {"-p", "--output-format", "stream-json", "--verbose"},
                               std::move(*env), home_ / "work", "What does the note say?"};
    auto out = claude::run_cli_blocking(std::move(request));
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->code, 0) << out->stderr_text;

    // Our reader understands every line the program wrote.
    std::vector<claude::protocol::StreamEvent> events;
    std::size_t start = 0;
    while (start < out->stdout_text.size()) {
        auto end = out->stdout_text.find('\n', start);
        if (end == std::string::npos) end = out->stdout_text.size();
        if (auto frame = claude::protocol::parse_frame(std::string_view(out->stdout_text).substr(start, end - start)))
            events.push_back(claude::protocol::parse_line(std::move(*frame)));
        start = end + 1;
    }
    ASSERT_FALSE(events.empty());
    auto const* init = std::get_if<claude::protocol::SystemInit>(&events.front());
    ASSERT_TRUE(init);
    EXPECT_FALSE(init->session_id.empty());
    EXPECT_EQ(init->apiKeySource, "ANTHROPIC_API_KEY");
    auto const* result = std::get_if<claude::protocol::Result>(&events.back());
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->is_error);
    EXPECT_EQ(result->subtype, "success");
    EXPECT_EQ(result->result, "The note says blue.");
    bool saw_tool_result = false;
    for (auto const& e : events)
        if (auto const* user = std::get_if<claude::protocol::User>(&e))
            saw_tool_result = saw_tool_result || user->message.dump().find("The note says: blue.") != std::string::npos;
    EXPECT_TRUE(saw_tool_result);

    auto requests = standin.requests();
    std::vector<json> messages;
    for (auto const& r : requests)
        if (r["path"].get<std::string>().starts_with("/v1/messages")) messages.push_back(r);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["headers"]["x-api-key"], "<redacted>");
    EXPECT_TRUE(messages[0]["body"]["stream"].get<bool>());
    EXPECT_NE(messages[1]["body"]["messages"].dump().find("The note says: blue."), std::string::npos);
    for (auto const& r : requests) EXPECT_TRUE(r["path"].get<std::string>().starts_with("/v1/")) << r["path"];
}

// The automations' one-shot questions go through the chat engine's connection hooks; the child's environment
// there also points the program at the stand-in.
class RealClaudeAutomation : public RealClaude {
protected:
    void before_setup() override {
        auto options = std::make_shared<chat::engine::EngineOptions>(chat::engine::default_options());
        options->claude.child_env = [this](App& app, ClaudeMode mode) -> Result<claude::ChildEnv> {
            auto env = TRY(claude::child_env(app, mode));
            env.emplace_back("ANTHROPIC_BASE_URL", base_url_);
            env.emplace_back("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
            return env;
        };
        app().state().manage(options);
    }
    std::string base_url_;
};

TEST_F(RealClaudeAutomation, AnAskAutomationLeavesABriefing) {
    json script = {{"turns",
                    {{{"match", "What is on today?"},
                      {"blocks", {{{"text", "Two meetings, then the dentist at 16:00."}}}},
                      {"stop_reason", "end_turn"}}}}};
    MessagesStandIn standin(dir_, script);
    base_url_ = standin.base();
    ASSERT_TRUE(vault::save_service_key(app(), "anthropic", "Anthropic API key", "sk-ant-dummy"));
    set_mode(ClaudeMode::ApiKey);

    automations::Automation input;
    input.name = "Morning briefing";
    input.enabled = true;
    input.trigger = automations::StartupTrigger{};
    input.actions = {automations::AskAction{"What is on today?", false}};
    auto created = automations::create(app(), input);
    ASSERT_TRUE(created) << created.error().text();

    auto ran = await(app(), automations::run_automation(app(), created->id, automations::RunOrigin::Manual));
    ASSERT_TRUE(ran) << ran.error().text();
    EXPECT_EQ(ran->status, "success") << ran->message;
    EXPECT_EQ(ran->message, "Briefing ready");
    auto briefings = automations::briefings::list(app());
    ASSERT_TRUE(briefings) << briefings.error().text();
    ASSERT_EQ(briefings->size(), 1u);
    EXPECT_EQ(briefings->front().automation_id, created->id);
    EXPECT_EQ(briefings->front().title, "Morning briefing");
    EXPECT_EQ(briefings->front().body, "Two meetings, then the dentist at 16:00.");

    // One question, with the automation's system prompt from its file and only Orvo's reading tools offered.
    std::vector<json> messages;
    for (auto const& r : standin.requests())
        if (r["path"].get<std::string>().starts_with("/v1/messages")) messages.push_back(r);
    ASSERT_EQ(messages.size(), 1u);
    auto const& body = messages[0]["body"];
    auto system = body["system"].dump();
    EXPECT_NE(system.find("You are Orvo running the scheduled automation"), std::string::npos) << system;
    EXPECT_NE(system.find("Morning briefing"), std::string::npos) << system;
    std::set<std::string> offered;
    for (auto const& tool : body.value("tools", json::array())) {
        auto name = tool.value("name", "");
        if (!tool.value("defer_loading", false)) offered.insert(name);  // Claude Code's own placeholder aside
    }
    EXPECT_EQ(offered, (std::set<std::string>{"mcp__mivor__automations_list", "mcp__mivor__email_recent",
                                              "mcp__mivor__get_context", "mcp__mivor__project_get",
                                              "mcp__mivor__projects_list"}))
        << body["tools"].dump();
    EXPECT_NE(body["messages"].dump().find("What is on today?"), std::string::npos);
    // The prompt file is gone with the run.
    auto temp = app().state().try_get<storage::AppPaths>()->temp_dir;
    EXPECT_TRUE(std::filesystem::is_empty(temp));
}

}  // namespace
}  // namespace orvo::test
